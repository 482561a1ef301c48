#pragma once

#include <QList>
#include <QString>

#include "app/MediaProbeInfo.h"

// Reads media files inside the process with FFmpeg's own libraries, so the facts of a file cost
// a file open rather than a child process: the same record the probe program's JSON gives, the
// keyframes around a time, and single decoded frames. Every function is reentrant and may run on
// any thread (never the window's: a file on a stalled network share can hold the calling thread
// until its deadline); each call opens and closes the file itself (MediaInput: local regular files
// only, each step with a deadline).
class MediaReader final
{
public:
    MediaReader() = delete;

    // How long one step of a read (the open with its header, one look-up, one decoded picture)
    // may take before it is given up: the probe program's time limit.
    static constexpr int kDefaultTimeoutMs = 20000;
    static int timeoutMs();
    // For every read from now on, on every thread; a value that is not positive restores the
    // default.
    static void setTimeoutMs(int ms);

    // The facts the probe program prints with "-show_format -show_streams", read the way it reads
    // them (numbers rounded to its six decimals). A file that cannot be opened or read gives an
    // invalid record and sets *error.
    static MediaProbeInfo probe(const QString &path, QString *error = nullptr);
    // The same record, and from the same open whether the picture decodes at the start, the
    // middle and the end (checkTimes): *decodeError stays empty when it does, else says where it
    // does not. The check of a made file.
    static MediaProbeInfo probeAndDecode(const QString &path, QString *error, QString *decodeError);
    // Where that check decodes a picture (seconds from the start) in a video of this length: the
    // keyframe at or before each place is decoded.
    static QList<double> checkTimes(double length);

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
