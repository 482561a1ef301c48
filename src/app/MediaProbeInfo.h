#pragma once

#include <QByteArray>
#include <QStringList>
#include <QSize>
#include <QString>

// What one ffprobe run ("-show_format -show_streams") says about a media file: the first video
// stream's stored and displayed geometry, its pixel format and transfer, its frame rates, the
// first audio stream, and the container's start and duration. Import, the source report and the
// check of exported files all read the same fields.
struct MediaProbeInfo
{
    bool valid = false; // the JSON was read

    double formatDuration = 0.0; // as the container declares it
    double startTime = 0.0;      // first timestamp, seconds
    double duration = 0.0;       // content length from the first timestamp, seconds

    bool hasVideo = false;
    int storedWidth = 0;
    int storedHeight = 0;
    int rotation = 0; // degrees a player turns the stored picture: 0, 90, 180 or 270
    int sarNum = 1;   // sample (pixel) aspect ratio; 1:1 when unknown
    int sarDen = 1;
    QString codecName;
    QString codecLongName;
    QString pixelFormat;
    int bitDepth = 8;
    QString colorTransfer;
    double fps = 0.0;        // r_frame_rate, else avg_frame_rate; 0 when unusable
    double averageFps = 0.0; // avg_frame_rate
    double videoDuration = 0.0;

    bool hasAudio = false;
    QString audioCodec;
    int sampleRate = 0;
    int channels = 0;
    QString channelLayout;

    bool squarePixels() const { return qint64(sarNum) == qint64(sarDen); }
    bool quarterTurn() const { return rotation == 90 || rotation == 270; }
    // The picture as a player shows it: stored width times the pixel aspect, turned by the rotation.
    QSize displaySize() const;
    bool hdrTransfer() const;
    // Frame timing that is not constant: the nominal and the average rate differ by more than 5 %.
    bool variableFrameRate() const;

    // Reads ffprobe's JSON; on a parse error returns an invalid record and sets *error.
    static MediaProbeInfo fromJson(const QByteArray &json, QString *error = nullptr);
    // Sets duration from the container's and the stream's lengths and the first timestamp.
    void finishDuration();
    // A rate as ffprobe writes it ("30000/1001" or "25"); 0 when unusable.
    static double rateFromText(const QString &text);
    // The ffprobe arguments that produce that JSON for a file.
    static QStringList probeArguments(const QString &path);
};
