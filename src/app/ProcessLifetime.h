#pragma once

class QProcess;

// Children that must not outlive the program that started them: a program killed outright
// (kill -9, a crash) runs no clean-up, so an ffmpeg, a recogniser or a stand-in service it started
// would go on alone. On Linux the kernel ends such a child itself (SIGKILL when its parent dies);
// elsewhere these calls do nothing. Every place that starts a child process goes through here.
class ProcessLifetime final
{
public:
    ProcessLifetime() = delete;

    // The child this process object starts is killed when the thread that starts it ends (the
    // kernel watches the forking thread, not the whole program): start it from a thread that
    // outlives it, the event loop's or the one that waits for it.
    static void endWithParent(QProcess *process);

    // The same for the calling program itself, towards whoever started it (a script that ran it in
    // the background).
    static void endWithOwnParent();
};
