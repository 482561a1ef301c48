#pragma once

class StandInService;

// Where reports end up: the feedback route and the crash-report sink (the envelope endpoint of
// the crash-reporting DSN).
class ReportRoutes final
{
public:
    ReportRoutes() = delete;
    static void install(StandInService &service);
};
