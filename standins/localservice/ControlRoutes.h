#pragma once

class StandInService;

// Test controls under "/_control/" (faults, sessions, the consent outcome, the offered update,
// what was received) and "/_echo", which answers with the request it got.
class ControlRoutes final
{
public:
    ControlRoutes() = delete;
    static void install(StandInService &service);
};
