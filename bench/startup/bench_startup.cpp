// Measures, on a fresh home, how long the program takes from the start of its process to the
// first paint of the main window, and how much memory the idle window then holds.
// It goes through the same start-up steps as the program itself. Run it with a display
// (xvfb-run) or with QT_QPA_PLATFORM=offscreen; it prints both figures and exits.
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "desktop/AppStartup.h"
#include "mainwindow/MainWindow.h"

namespace {

double secondsSinceBoot()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// When the kernel started this process, in seconds since boot (field 22 of /proc/self/stat).
double processStartSinceBoot()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name may contain spaces; the fields after it are counted from its ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(19).toDouble() / double(sysconf(_SC_CLK_TCK));
}

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

class FirstPaint final : public QObject
{
public:
    double at = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && at < 0)
            at = secondsSinceBoot();
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    const double processStart = processStartSinceBoot();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());

    QApplication app(argc, argv);
    AppStartup::applyIdentity();
    AppStartup::initializeServices();

    MainWindow window;
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    window.show();

    // Idle for two seconds after the first paint, past the first-show timers, then measure.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (firstPaint.at > 0 && secondsSinceBoot() - firstPaint.at > 2.0)
            app.quit();
    });
    poll.start(50);
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    app.exec();

    if (firstPaint.at < 0) {
        std::printf("main window never painted\n");
        return 1;
    }
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("process start to main window shown: %.0f ms\n", (firstPaint.at - processStart) * 1000.0);
    std::printf("idle resident memory: %.1f MB\n", residentMegabytes());
    return 0;
}
