#pragma once

#include <QString>

// Sends one feedback report (description, steps, version, system, optional log zip) to the
// service's "api/feedback" route under the user's ID token. The call blocks in a local event loop
// until the reply is complete.
class FeedbackService final
{
public:
    static constexpr int kRequestTimeoutMs = 120000;
    static constexpr qint64 kMaxArchiveBytes = 8388608;
    static constexpr qsizetype kDetailExcerptBytes = 500;

    struct SubmitResult
    {
        bool ok = false;
        QString error;
        QString detail;
        QString requestId;
    };

    static SubmitResult submit(const QString &idToken, const QString &description, const QString &steps,
                               const QString &logArchivePath);
};
