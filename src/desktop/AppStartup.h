#pragma once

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
};
