// Crash-reporting helper for tests, linked with the application's core library.
//   crash: initialise, set a user, log an event, then write through a null pointer (in
//          tovaly_helper_crashes_here).
//   send:  initialise and run until the pending reports are answered (or 10 s).
// The first line on standard output is the crash database directory.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include "diagnostics/AppLogger.h"
#include "diagnostics/CrashReporting.h"
#include "startup/CoreStartup.h"

// The crash happens here, so a test can find this name in the report's frames.
extern "C" __attribute__((noinline)) void tovaly_helper_crashes_here(volatile int *where)
{
    *where = 42;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TovalySoft"));
    QCoreApplication::setApplicationName(QStringLiteral("TovalySoft"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOVALY_VERSION));
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    CoreStartup::initializeCrashReporting();
    std::printf("%s\n", qPrintable(CrashReporting::databasePath()));
    std::fflush(stdout);
    AppLogger::instance()->setEnabled(true); // WARN lines echo to standard error

    if (mode == QLatin1String("crash")) {
        CrashReporting::setUser(QStringLiteral("uid-crash-7"), QStringLiteral("crash@example.com"),
                                QStringLiteral("Crash Tester"));
        AppLogger::instance()->event(QStringLiteral("helper_event"), QStringLiteral("{\"step\":1}"));
        volatile int *volatile nowhere = nullptr;
        tovaly_helper_crashes_here(nowhere);
        return 1;
    }
    if (mode != QLatin1String("send"))
        return 64;
    if (!CrashReporting::isEnabled())
        return 3;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (CrashReportingTestAccess::uploadsInFlight() == 0)
            QCoreApplication::exit(0);
        else if (clock.elapsed() > 10000)
            QCoreApplication::exit(2);
    });
    poll.start(50);
    const int code = QCoreApplication::exec();
    CrashReporting::shutdown();
    return code;
}
