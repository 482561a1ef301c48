#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <atomic>

// Pictures of single frames of a video, decoded inside the process with FFmpeg's libraries and
// shaped the way the strip's ffmpeg filters shape them: turned upright as a player turns them,
// pixels made square, fitted into a box with the aspect kept and padded with black. Each frame is
// reached by seeking to the keyframe before it, so a picture costs at most one group of pictures
// of decoding rather than the whole file. Reentrant: each call opens its own file and decoder.
class FrameGrabber final
{
public:
    FrameGrabber() = delete;

    struct Result
    {
        QList<QImage> images; // one per answered time, in the order asked
        bool ended = false;   // a time lay at or past the end of the last frame: no picture for it
                              // nor for any later time
        bool cancelled = false;
        int errorCode = 0;    // the library's error number when the file could not be read
        QString error;
        bool ok() const { return error.isEmpty() && !cancelled; }
    };

    // For the times first × step, (first + 1) × step, ... (count of them, or up to the end of the
    // video when count is negative), in seconds from the start of the file: the frame on screen at
    // each time, i.e. the last frame starting at or before it, or the first frame for a time
    // before the video starts. cancelled is polled between frames.
    static Result framesEvery(const QString &path, int first, double step, int count, QSize box,
                              const std::atomic<bool> *cancelled = nullptr);

    // The first frame of the video (a null image when there is none).
    static QImage firstFrame(const QString &path, QSize box, QString *error = nullptr);

    // Where a picture of sourceSize (already upright, square pixels) lands inside box: the fitted
    // size, rounded like the scale filter rounds it, and centred with even offsets like the pad
    // filter places it.
    static QRect fittedRect(QSize sourceSize, QSize box);
    // The width of a picture once its pixels are made square (an even number, as the filter
    // rounds it).
    static int squareWidth(int storedWidth, int sarNum, int sarDen);
};
