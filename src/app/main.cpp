#include <QApplication>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "app/AppStartup.h"
#include "mainwindow/MainWindow.h"

namespace {

#ifdef Q_OS_UNIX
int g_signalSockets[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[0], &byte, 1);
}

// A termination request from the session (log-out, kill) closes the window the way the user
// would: an export still asks first, the layout is saved and the end of the run is logged.
void closeWindowsOnTerminationRequest(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalSockets) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalSockets[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(g_signalSockets[1], &byte, 1);
        QApplication::closeAllWindows();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}
#endif

} // namespace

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
#ifdef Q_OS_UNIX
    closeWindowsOnTerminationRequest(app);
#endif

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
