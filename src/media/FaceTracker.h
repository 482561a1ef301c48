#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

#include "media/FramingPlanner.h"

// Finds faces in a clip range: ffmpeg decodes a few grey frames per second at a reduced size onto
// a pipe, and the frontal and profile (both directions) Haar cascades of OpenCV look at each:
// large faces on a 320-wide copy, faces down to about a thirtieth of the width (a wide shot of two
// people) at the full analysis size. Also records each frame's grey histogram for cut detection.
// Synchronous: run it off the GUI thread (FramingAnalyzer does).
class FaceTracker final
{
public:
    struct Request
    {
        QString program;             // ffmpeg
        QString videoPath;
        double start = 0.0;          // seconds
        double duration = 0.0;       // seconds
        int displayWidth = 0;        // the picture as a player shows it
        int displayHeight = 0;
        double samplesPerSecond = 5.0;
        int analysisWidth = 640;     // a 4 %-wide face is 26 px here, over the cascades' 20-px window
    };

    FaceTracker();
    ~FaceTracker();
    FaceTracker(const FaceTracker &) = delete;
    FaceTracker &operator=(const FaceTracker &) = delete;

    // Where the cascades are read from (the opencv-data package's folder unless built otherwise).
    static QString cascadeDirectory();
    // Loads the cascades; false with the reason when they are missing or unreadable.
    bool load(QString *error);

    // The analysed frame size: analysisWidth wide at the displayed aspect, both even.
    static QSize analysisSize(const Request &request);
    // ffmpeg's arguments for the analysis frames (grey rawvideo on standard output).
    static QStringList decodeArgs(const Request &request);
    // ffmpeg's arguments that decode every frame of [from, to] (clip seconds) as small grey
    // pictures, with each frame's time reported on standard error (showinfo).
    static QStringList cutSearchArgs(const Request &request, double from, double to);
    // The time halfway between the two frames (times `pts`, clip seconds) whose histograms differ
    // most, when they differ by more than `threshold`; -1 otherwise.
    static double cutBetweenFrames(const QList<QVector<float>> &histograms, const QList<double> &pts, double threshold);

    // 32-bin normalised grey histogram.
    static QVector<float> histogram(const unsigned char *grey, int width, int height, int stride);

    // Faces in one grey frame (shares of the frame), the whole frame searched; overlapping finds of
    // the detectors are merged.
    QList<FaceBox> detect(const unsigned char *grey, int width, int height, int stride) const;

    // Runs the analysis. progress gets 0..99; cancel (may be null) stops it. Not ok, with the
    // reason in *error, when ffmpeg fails or nothing could be decoded.
    FramingAnalysis analyse(const Request &request, const std::function<void(int)> &progress,
                            const std::atomic_bool *cancel, QString *error) const;

private:
    // Places each cut found between two analysed frames to the frame (FramingAnalysis::cuts).
    static void placeCuts(const Request &request, FramingAnalysis *analysis, const std::atomic_bool *cancel);

    struct Cascades;
    std::unique_ptr<Cascades> m_cascades;
};
