#pragma once

#include <functional>

#include <QDialog>

#include "update/AppUpdateInfo.h"

class QLabel;
class QProgressBar;
class QPushButton;
class UpdateCheckService;

// Offers a found update, drives its download and installation and shows their progress and
// failures. A mandatory update leaves only two ways out: update or quit the application.
class UpdateDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateDialog)

public:
    enum class Mode { Prompt = 0, Downloading = 1, Installing = 2, Failed = 3 };
    Q_ENUM(Mode)

    UpdateDialog(UpdateCheckService *service, QWidget *parent = nullptr);

    void present(const AppUpdateInfo &info);
    void setMode(Mode mode);
    Mode mode() const { return m_mode; }
    const AppUpdateInfo &update() const { return m_update; }
    void retranslate();
    void rebuildPrompt() { retranslate(); }
    QString notesText() const;

    // How the dialog ends the application (a mandatory update the user declines); tests replace it.
    void setQuitHandler(std::function<void()> quit) { m_quit = std::move(quit); }

public slots:
    void onPrimary();
    void onSecondary();
    void handleDownloadFailed(const QString &message);
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class UpdateDialogTestAccess;

    void onDownloadProgress(qint64 received, qint64 total);
    void onInstallStatus(const QString &text);
    void onApplyStarted();
    void quitApplication();
    // The close button and Escape: true when the dialog may close now.
    bool handleCloseRequest(bool fromCloseEvent);

    UpdateCheckService *m_service = nullptr;
    AppUpdateInfo m_update;
    Mode m_mode = Mode::Prompt;
    bool m_closeAllowed = false;
    std::function<void()> m_quit;

    QLabel *m_titleLabel = nullptr;
    QLabel *m_bodyLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_secondaryButton = nullptr;
    QPushButton *m_primaryButton = nullptr;
};
