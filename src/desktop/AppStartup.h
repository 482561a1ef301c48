#pragma once

#include <QString>
#include <QStringList>

// The steps every start of the application takes, in order, shared by the program and by the
// tools that measure or picture it.
class AppStartup final
{
public:
    AppStartup() = delete;

    // Name, organisation, version and icon: the settings file and the log folder follow from them.
    static void applyIdentity();
    // Crash reporting first, then the interface language, then the log session, then the secrets.
    static void initializeServices();
    // The log's session header names the interface language the language manager has loaded.
    static void reportLanguageInLog();
    // Reads every secret from the credential store before any window exists; when none works,
    // says so once in the log.
    static void loadSecrets();
    // The end of a run, when the event loop has finished: pending settings and secrets are
    // written, the end is logged and crash reporting is shut down.
    static void shutdownServices();

    // The files the program was started with (a file manager or the desktop entry hands one
    // over, as a path or a file URL). The last project file named is opened; otherwise the first
    // other file is imported as if it had been dropped. Relative paths are taken from the working
    // directory; options and addresses that are no local file are left out.
    struct StartupFiles
    {
        QString project;
        QString video;
    };
    static StartupFiles startupFiles(const QStringList &arguments, const QString &workingDirectory);

    // What a termination request (SIGTERM, log-out) does: every open dialog is turned down, then
    // every window is closed the way the user would close it. A dialog waits in an event loop of
    // its own; left open, it would keep the process alive after its window has gone.
    static void closeForTermination();
};
