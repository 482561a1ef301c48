#pragma once

#include <QList>
#include <QString>

#include "app/MediaProbeInfo.h"

// Reads media files inside the process with FFmpeg's own libraries, so the facts of a file cost
// a file open rather than a child process: the same record the probe program's JSON gives, the
// keyframes around a time, and single decoded frames. Every function is reentrant and may run on
// any thread; each call opens and closes the file itself.
class MediaReader final
{
public:
    MediaReader() = delete;

    // The facts the probe program prints with "-show_format -show_streams", read the way it reads
    // them (numbers rounded to its six decimals). A file that cannot be opened or read gives an
    // invalid record and sets *error.
    static MediaProbeInfo probe(const QString &path, QString *error = nullptr);

    // Where the keyframes are around one time of the first video stream (file timestamps,
    // seconds).
    struct KeyframesAround
    {
        bool read = false;
        bool hasPrevious = false;
        double previous = 0.0; // last keyframe at or before the time
        bool hasNext = false;
        double next = 0.0;     // first keyframe after it (within 30 s)
    };
    // One file open for all the times; a millisecond of slack for rounded timestamps. Reads
    // packets only, nothing is decoded.
    static QList<KeyframesAround> keyframesAround(const QString &path, const QList<double> &times,
                                                  QString *error = nullptr);
};
