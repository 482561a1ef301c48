#pragma once

class StandInService;

// The analysis proxy ("api/ai/analyze", "healthz", "api/ai/models") and the chat completions
// route, both answered by the built-in recommender.
class AnalysisRoutes final
{
public:
    AnalysisRoutes() = delete;
    static void install(StandInService &service);
};
