#include <QApplication>
#include <QIcon>
#include <QMainWindow>

#include "diagnostics/AppLogger.h"
#include "diagnostics/CrashReporting.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TovalySoft"));
    QApplication::setOrganizationName(QStringLiteral("TovalySoft"));
    QApplication::setApplicationVersion(QStringLiteral(TOVALY_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tovaly-app-icon.png")));

    CrashReporting::initialize();
    AppLogger::instance()->initializeSession();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("TovalySoft"));
    window.resize(1280, 942);
    window.show();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] {
        AppLogger::instance()->event(QStringLiteral("app_exit"));
        CrashReporting::shutdown();
    });
    return app.exec();
}
