#pragma once

// The start-up and shut-down steps that need no window, shared by the desktop program and the
// command-line program: both read the same settings file, credential store and log.
class CoreStartup final
{
public:
    CoreStartup() = delete;

    // Name, organisation and version: the settings file and the log folder follow from them.
    static void applyIdentity();
    // Crash reporting with the address of the endpoint configuration (off without one).
    static void initializeCrashReporting();
    // Reads every secret from the credential store before any work starts; when none works,
    // says so once in the log.
    static void loadSecrets();
    // The end of a run: pending settings and secrets are written, the end is logged and crash
    // reporting is shut down.
    static void shutdownServices();
};
