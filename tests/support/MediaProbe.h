#pragma once

#include <QString>

namespace tovaly::test {

// What ffprobe says about a media file, for checking generated outputs.
struct MediaFacts
{
    bool valid = false; // ffprobe read the file
    int width = 0;
    int height = 0;
    double frameRate = 0.0;
    double videoDuration = 0.0; // seconds of the first video stream, 0 without one
    double formatDuration = 0.0;
    bool hasVideo = false;
    bool hasAudio = false;
    QString videoCodec;
    QString pixelFormat;
    QString sampleAspectRatio; // as ffprobe prints it, e.g. "1:1"; empty when not given
    int rotation = 0;          // display matrix rotation in degrees, as ffprobe prints it
};

// The Debian ffmpeg and ffprobe the media tests run against (absolute paths, empty when missing).
QString realFfmpeg();
QString realFfprobe();

MediaFacts probeMedia(const QString &path);

} // namespace tovaly::test
