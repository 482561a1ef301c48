#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#endif

// Whether the process with this id still runs. Header-only, so the stand-in service, which links
// none of the application's libraries, asks the same question the same way.
inline bool processAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
#ifdef Q_OS_LINUX
    // A process that has ended but is not yet collected by its parent (a detached one waits for
    // the system's first process) still answers kill(); its state letter says Z.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close < 0 || text.mid(close + 2, 1) != "Z";
    }
#endif
#ifdef Q_OS_UNIX
    // EPERM: alive, only not ours to signal.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#else
    return true;
#endif
}
