#pragma once

// The steps every start of the application takes, in order, shared by the program and by the
// tools that measure or picture it.
class AppStartup final
{
public:
    AppStartup() = delete;

    // Name, organisation, version and icon: the settings file and the log folder follow from them.
    static void applyIdentity();
    // Crash reporting first, then the interface language, then the log session.
    static void initializeServices();
};
