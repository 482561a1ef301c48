// Renders the empty main window at its first-start size into a PNG:
//   shell_screenshot <language code> <output.png>
// It runs on a fresh temporary home, so no stored layout or language gets in the way.
#include <cstdio>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include "desktop/AppStartup.h"
#include "app/LanguageManager.h"
#include "mainwindow/MainWindow.h"

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <zh|en> <output.png>\n", argv[0]);
        return 2;
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());

    QApplication app(argc, argv);
    AppStartup::applyIdentity();
    LanguageManager::instance()->loadTranslator(QString::fromLocal8Bit(argv[1]));

    MainWindow window;
    window.show();
    const QString output = QString::fromLocal8Bit(argv[2]);
    int status = 1;
    // Long enough for the first-show layout pass and the splitter restore.
    QTimer::singleShot(500, &window, [&] {
        status = window.grab().save(output, "PNG") ? 0 : 1;
        app.quit();
    });
    app.exec();
    return status;
}
