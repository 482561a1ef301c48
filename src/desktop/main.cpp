#include <QApplication>
#include <QDir>
#include <QTimer>

#include "desktop/AppStartup.h"
#include "app/TerminationSignals.h"
#include "cloud/AuthService.h"
#include "cloud/LocalStandIn.h"
#include "diagnostics/AppLogger.h"
#include "mainwindow/MainWindow.h"

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    // Read by the multimedia layer when it loads, so it must be in place before the application.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "windows");
#endif

    // Outlives the application object and the connection below that sets it.
    bool terminationRequested = false;
    QApplication app(argc, argv);
    AppStartup::applyIdentity();
    // With no endpoints configured, the stand-in installed beside the program is the default
    // (joined when tovaly already runs it); its address must be in place before any service reads it.
    QString standInError;
    const bool standInStarted = LocalStandIn::startIfUnconfigured(&standInError);
    AppStartup::initializeServices();
    if (!standInStarted)
        AppLogger::instance()->warn(QStringLiteral("Startup"), standInError);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, &AppStartup::shutdownServices);

    // A termination request from the session (log-out, kill) ends the run the way the user would:
    // open dialogs are turned down, the window closes (an export still asks first), the layout is
    // saved and the end of the run is logged. A box that start-up opens before the main loop (a
    // project that cannot be opened, a video to locate) waits in a loop of its own, where the
    // request arrives too.
    auto *terminationSignals = new TerminationSignals(&app);
    QObject::connect(terminationSignals, &TerminationSignals::received, &app, [&terminationRequested] {
        terminationRequested = true;
        AppStartup::closeForTermination();
    });

    MainWindow window;
    window.enableProjectAutosave(true);
    // The stand-in's sign-in asks nobody: a window on it is signed in from the start.
    if (LocalStandIn::isActive() && !window.authService()->isLoggedIn())
        window.authService()->startGoogleLogin();
    if (!terminationRequested) {
        window.show();
        // A project file given on the command line opens, a video is imported; otherwise the last
        // project comes back.
        const AppStartup::StartupFiles files =
            AppStartup::startupFiles(app.arguments().mid(1), QDir::currentPath());
        if (!files.project.isEmpty())
            window.openProjectFile(files.project);
        else if (!files.video.isEmpty())
            window.importVideoFile(files.video);
        else
            window.reopenLastProject();
    }
    // The request came while start-up was still running: the main loop only ends the run (closing
    // the last window before the loop runs does not end it).
    if (terminationRequested) {
        if (window.isVisible())
            window.close();
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    }
    return app.exec();
}
