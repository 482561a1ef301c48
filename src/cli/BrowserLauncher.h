#pragma once

#include <QObject>
#include <QUrl>

class ProgressPrinter;

// Takes the place of the desktop's URL opening for the command-line program (which has no
// window system to ask): prints the address to open and starts a browser where there is one —
// the program named by BROWSER, else the desktop's opener when a display is present.
class BrowserLauncher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BrowserLauncher)

public:
    explicit BrowserLauncher(ProgressPrinter *printer, QObject *parent = nullptr);
    ~BrowserLauncher() override;

    // The program and arguments that open url here; empty program when none is available.
    static QStringList browserCommand(const QUrl &url);

public slots:
    void openUrl(const QUrl &url);

private:
    ProgressPrinter *m_printer;
};
