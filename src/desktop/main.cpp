#include <QApplication>

#include "desktop/AppStartup.h"
#include "app/TerminationSignals.h"
#include "mainwindow/MainWindow.h"

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    // Read by the multimedia layer when it loads, so it must be in place before the application.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "windows");
#endif

    QApplication app(argc, argv);
    AppStartup::applyIdentity();
    AppStartup::initializeServices();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, &AppStartup::shutdownServices);
    // A termination request from the session (log-out, kill) closes the window the way the user
    // would: an export still asks first, the layout is saved and the end of the run is logged.
    auto *terminationSignals = new TerminationSignals(&app);
    QObject::connect(terminationSignals, &TerminationSignals::received, &app,
                     [] { QApplication::closeAllWindows(); });

    MainWindow window;
    window.enableProjectAutosave(true);
    window.show();
    // A project file given on the command line opens; otherwise the last project comes back.
    QString projectArgument;
    for (const QString &argument : app.arguments().mid(1)) {
        if (argument.endsWith(QStringLiteral(".tovaly"), Qt::CaseInsensitive))
            projectArgument = argument;
    }
    if (projectArgument.isEmpty())
        window.reopenLastProject();
    else
        window.openProjectFile(projectArgument);
    return app.exec();
}
