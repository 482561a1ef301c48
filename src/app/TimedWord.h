#pragma once

#include <QList>
#include <QString>

// One spoken word (or, in scripts written without spaces, one character) with the time it is
// heard, in seconds on the source video's timeline.
struct TimedWord
{
    double start = 0.0;
    double end = 0.0;
    QString text;

    bool operator==(const TimedWord &) const = default;
};
