#pragma once

#include <QString>

// The rule that keeps a made file from replacing what it is made from: the command line's export
// and the window's export both ask it before anything is written.
class OutputGuard final
{
public:
    OutputGuard() = delete;

    // Whether two paths name one file. When both exist they are compared as the system sees them
    // (device and inode: another spelling, a symbolic link or a hard link is the same file); when
    // one does not exist yet, by their absolute paths with every existing folder resolved.
    static bool sameFile(const QString &a, const QString &b);
};
