#pragma once

#include <QString>

#include "ClipRecommender.h"

// Reads the clip limits and the transcript back out of the analysis prompt the application sends
// to a chat model (the media length, "up to N clips", "roughly A-B seconds", then "TRANSCRIPT:").
class AnalysisPromptReader final
{
public:
    AnalysisPromptReader() = delete;

    struct Result
    {
        bool hasTranscript = false;
        QString transcript;
        RecommendOptions options;
    };

    static Result read(const QString &prompt);
};
