#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include "app/MediaProbeInfo.h"

// An exact cut at nearly the speed of a stream copy, for a clip that does not start on a keyframe:
// the frames from the clip's first one up to the next keyframe are encoded with the source's own
// codec settings, the rest of the picture is copied from that keyframe on, and the sound is copied
// once for the whole clip. Two ffmpeg runs make it: the head, then the join (the concat demuxer
// puts the head and the copied rest one after the other; the copied rest carries its own
// parameter sets, so the head's encoder settings need not match them bit for bit).
//
// The reading functions open the file themselves, are reentrant and may run on any thread.
class SmartCut final
{
    Q_DECLARE_TR_FUNCTIONS(SmartCut)

public:
    SmartCut() = delete;

    // The facts of the source's first video stream a head encode has to match.
    struct StreamFacts
    {
        bool read = false;
        QString codec;       // libav's codec name: "h264", "hevc", ...
        int profile = -99;   // libav's profile number
        int level = -99;     // libav's level number (41 for 4.1)
        QString pixelFormat; // "yuv420p", ...
        int width = 0;
        int height = 0;
        int sarNum = 0;      // 0:1 when the stream does not say
        int sarDen = 1;
        int timeBaseNum = 0;
        int timeBaseDen = 0;
        int reorderDepth = 0; // frames a decoder holds back (B-frames)
        bool videoIsFirstStream = false;
        QString colorPrimaries; // names as ffmpeg's options take them; empty when unspecified
        QString colorTransfer;
        QString colorSpace;
        QString colorRange;
    };
    static StreamFacts readStreamFacts(const QString &path, QString *error = nullptr);

    // Where the encoded head of a clip ends: the first keyframe after the clip's start and the
    // number of frames shown from the start up to it. Times are the file's own timestamps.
    struct Head
    {
        bool read = false;
        bool found = false;     // a keyframe after the start, within the look-ahead
        double keyframe = 0.0;  // its time
        int frames = 0;         // frames shown at or after the start and before the keyframe
        double firstFrame = 0.0; // time of the first of them
        bool openGop = false;   // frames after the keyframe in decode order are shown before it
    };
    static Head findHead(const QString &path, double fileTime, QString *error = nullptr);

    // Why a head encode cannot match the source, empty when it can. The probe's record adds the
    // facts the stream record does not hold (rotation, frame rate regularity).
    static QString unmatchedReason(const StreamFacts &facts, const MediaProbeInfo &source);

    // Everything the two runs of one clip need.
    struct Plan
    {
        bool active = false;
        int step = 0;         // 0: the head is being encoded; 1: the join
        double keyframe = 0.0; // file time where the copy starts
        double firstFrame = 0.0; // file time of the clip's first frame
        int headFrames = 0;
        double headSeconds = 0.0;
        QString headPath;     // the encoded head (a private temporary file)
        QString listPath;     // the concat list of the join
        QStringList encoder;  // the head encoder's arguments that match the source
    };
    // The encoder arguments that give a head the source's codec, profile, level, pixel format,
    // size, sample aspect, colour tags and time base.
    static QStringList encoderArgs(const StreamFacts &facts);
    // The head run: start is seconds on the source's timeline (the "-ss" of the clip).
    static QStringList headArgs(const Plan &plan, double start, const QString &videoPath);
    // The join run: the head and the copy from the keyframe, the source's sound from start for
    // duration seconds (copied, or made again through audioFilter when it is not empty).
    static QStringList joinArgs(const Plan &plan, double start, double duration, const QString &videoPath,
                                const QString &audioFilter, const QString &outputPath);
    // The concat list text; empty when a path cannot be written into one (a line break in it).
    static QByteArray concatList(const Plan &plan, const QString &videoPath);

    // Mean absolute difference (0 ... 255) of the luma of two small grey thumbnails: the first
    // picture of output, and the picture of source shown at fileTime (the first frame at or after
    // it). Negative when either cannot be decoded (*error says why).
    static double firstFrameDifference(const QString &source, double fileTime, const QString &output,
                                       QString *error = nullptr);
    // Differences above this mean the first frame is not the asked-for one.
    static constexpr double kFirstFrameThreshold = 6.0;
};
