/*
 * Tells whether a lock holder is still alive, either by sending signal 0 to a local process id or
 * by asking squeue about a scheduler job.
 */
#include "TaskLiveness.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#endif

#include <QProcess>
#include <QStringList>

bool TaskLiveness::processAlive(qint64 pid)
{
#ifdef Q_OS_UNIX
    // Signal 0 only probes; EPERM means the process exists but belongs to another user, so it
    // still counts as alive.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#else
    // Off Unix a process cannot be probed this way and is taken as alive.
    Q_UNUSED(pid)
    return true;
#endif
}

int TaskLiveness::schedulerJobAlive(const QString &job)
{
    QProcess squeue;
    squeue.start(QStringLiteral("squeue"), {QStringLiteral("-h"), QStringLiteral("-j"), job, QStringLiteral("-o"),
                                            QStringLiteral("%T")});
    // A squeue that cannot start or gives no answer within 15 s reads as "cannot tell".
    if (!squeue.waitForFinished(15000))
        return -1;
    const QString out = QString::fromUtf8(squeue.readAllStandardOutput()).trimmed();
    if (squeue.exitStatus() == QProcess::NormalExit && squeue.exitCode() == 0)
        return out.isEmpty() ? 0 : 1;
    const QString err = QString::fromUtf8(squeue.readAllStandardError());
    // Only squeue's "Invalid job id" error means the job is gone; any other failure stays -1.
    return err.contains(QLatin1String("Invalid job id"), Qt::CaseInsensitive) ? 0 : -1;
}
