#pragma once

#include <QString>

// What is said in a range of the source video, read from the timestamped transcript.
class TranscriptExcerpt final
{
public:
    TranscriptExcerpt() = delete;

    // The texts of the transcript segments whose middle lies in [start, end] (seconds), in order,
    // joined by single spaces (none next to a Chinese character). Empty when none does.
    static QString textInRange(const QString &transcript, double start, double end);
};
