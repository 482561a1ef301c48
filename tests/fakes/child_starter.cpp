// Starts the program named by its arguments and prints the child's process id (the child's own
// output follows), then waits until it is killed. "tied CHILD ARGS...": the child is started through ProcessLifetime; "plain CHILD
// ARGS...": as a bare QProcess would start it.
#include <cstdio>

#include <QCoreApplication>
#include <QProcess>

#include "app/ProcessLifetime.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 2)
        return 64;
    QProcess child;
    if (args.at(0) == QLatin1String("tied"))
        ProcessLifetime::endWithParent(&child);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(args.at(1), args.mid(2));
    if (!child.waitForStarted(5000))
        return 1;
    std::printf("%lld\n", static_cast<long long>(child.processId()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
