/*
 * Turns ffprobe's JSON answer into a MediaProbeInfo. fromJson reads the container's duration and
 * start time. It takes the first video stream for geometry, rotation, pixel aspect, pixel format,
 * bit depth, transfer and frame rates, and the first audio stream for codec, sample rate and
 * channels. finishDuration then settles the content length. Numeric text goes through
 * numberFromText, which turns anything unreadable or infinite into 0, so missing data shows up as
 * zeros rather than as errors.
 */
#include "MediaProbeInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <numeric>

namespace {

// Gives 0 for empty, non-numeric, infinite or NaN text. For example, " 29.97 " gives 29.97 and
// "N/A" gives 0.
double numberFromText(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

int normalisedDegrees(double degrees)
{
    // Rounds, then wraps into 0..359. For example, -90 stays -90 after % 360 and becomes 270 after
    // adding 360; 450 gives 90; 45 is not a quarter turn and gives 0.
    int turned = int(std::lround(degrees)) % 360;
    if (turned < 0)
        turned += 360;
    // Only quarter turns occur in practice; anything else is shown unturned.
    return turned % 90 == 0 ? turned : 0;
}

int rotationOf(const QJsonObject &stream)
{
    // A rotation in the side data is preferred. The "rotate" tag is read only when no side-data
    // entry carries one.
    const QJsonArray sideData = stream.value(QStringLiteral("side_data_list")).toArray();
    for (const QJsonValue &value : sideData) {
        const QJsonObject entry = value.toObject();
        if (entry.contains(QStringLiteral("rotation"))) {
            // Only whether it is a quarter turn matters to the geometry; the angle is kept as
            // ffprobe reports it (normalised to 0..359) for the log and the report.
            return normalisedDegrees(entry.value(QStringLiteral("rotation")).toDouble());
        }
    }
    const QString tag =
        stream.value(QStringLiteral("tags")).toObject().value(QStringLiteral("rotate")).toString();
    return tag.isEmpty() ? 0 : normalisedDegrees(numberFromText(tag));
}

int bitDepthOf(const QJsonObject &stream, const QString &pixelFormat)
{
    // bits_per_raw_sample is read as text. When it is absent or 0, the depth is taken from the
    // pixel format's name instead.
    const int raw = int(numberFromText(stream.value(QStringLiteral("bits_per_raw_sample")).toString()));
    if (raw > 0)
        return raw;
    // For example, yuv420p10le contains "p10" and gives 10, while a name with none of these, such
    // as yuv420p, falls back to 8.
    for (const int depth : {16, 14, 12, 10, 9}) {
        if (pixelFormat.contains(QStringLiteral("p%1").arg(depth)))
            return depth;
    }
    return 8;
}

} // namespace

double MediaProbeInfo::rateFromText(const QString &text)
{
    // For example, "30000/1001" divides to about 29.97. A zero or unreadable denominator, as in
    // "0/0", gives 0 instead of dividing.
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() == 2) {
        const double denominator = numberFromText(parts.at(1));
        return denominator > 0 ? numberFromText(parts.at(0)) / denominator : 0.0;
    }
    return numberFromText(text);
}

QSize MediaProbeInfo::displaySize() const
{
    if (storedWidth <= 0 || storedHeight <= 0)
        return {storedWidth, storedHeight};
    int width = storedWidth;
    if (!squarePixels() && sarNum > 0 && sarDen > 0)
        width = int(std::lround(double(storedWidth) * sarNum / sarDen));
    return quarterTurn() ? QSize(storedHeight, width) : QSize(width, storedHeight);
}

bool MediaProbeInfo::hdrTransfer() const
{
    // The PQ (smpte2084) and HLG (arib-std-b67) transfers count as HDR; any other value, empty
    // included, does not.
    return colorTransfer == QLatin1String("smpte2084") || colorTransfer == QLatin1String("arib-std-b67");
}

bool MediaProbeInfo::variableFrameRate() const
{
    if (!(fps > 0) || !(averageFps > 0))
        return false;
    // For example, fps 30 and an average of 28 differ by 2, which is above 0.05*30 = 1.5, so the
    // rate is variable. If either rate is 0 it is unknown, and the result is false.
    return std::abs(fps - averageFps) > 0.05 * std::max(fps, averageFps);
}

QStringList MediaProbeInfo::probeArguments(const QString &path)
{
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
            QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
            path};
}

MediaProbeInfo MediaProbeInfo::fromJson(const QByteArray &json, QString *error)
{
    MediaProbeInfo info;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull()) {
        if (error)
            *error = parseError.errorString();
        return info;
    }
    // Valid means only that the JSON parsed: a document with no streams stays valid, with hasVideo
    // and hasAudio false.
    info.valid = true;
    const QJsonObject root = document.object();
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    info.formatDuration = numberFromText(format.value(QStringLiteral("duration")).toString());
    info.startTime = numberFromText(format.value(QStringLiteral("start_time")).toString());

    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    for (const QJsonValue &value : streams) {
        const QJsonObject stream = value.toObject();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        // Older answers selected with "v:0" carry no codec_type: they are the video stream.
        const bool video = type == QLatin1String("video") || (type.isEmpty() && !info.hasVideo);
        if (video && !info.hasVideo) {
            info.hasVideo = true;
            info.storedWidth = std::max(0, stream.value(QStringLiteral("width")).toInt());
            info.storedHeight = std::max(0, stream.value(QStringLiteral("height")).toInt());
            info.rotation = rotationOf(stream);
            const QStringList sar =
                stream.value(QStringLiteral("sample_aspect_ratio")).toString().split(QLatin1Char(':'));
            if (sar.size() == 2) {
                const int num = sar.at(0).toInt();
                const int den = sar.at(1).toInt();
                if (num > 0 && den > 0) {
                    // The ratio is reduced, e.g. 32:30 becomes 16:15. A zero or unreadable part,
                    // as in 0:1, leaves the default 1:1.
                    const int divisor = std::gcd(num, den);
                    info.sarNum = num / divisor;
                    info.sarDen = den / divisor;
                }
            }
            info.codecName = stream.value(QStringLiteral("codec_name")).toString();
            info.codecLongName = stream.value(QStringLiteral("codec_long_name")).toString();
            info.pixelFormat = stream.value(QStringLiteral("pix_fmt")).toString();
            info.bitDepth = bitDepthOf(stream, info.pixelFormat);
            info.colorTransfer = stream.value(QStringLiteral("color_transfer")).toString();
            info.averageFps = rateFromText(stream.value(QStringLiteral("avg_frame_rate")).toString());
            info.fps = rateFromText(stream.value(QStringLiteral("r_frame_rate")).toString());
            // When r_frame_rate is unusable the average rate stands in, so fps is 0 only when both
            // rates are unusable.
            if (info.fps <= 0)
                info.fps = info.averageFps;
            info.videoDuration = numberFromText(stream.value(QStringLiteral("duration")).toString());
        } else if (type == QLatin1String("audio") && !info.hasAudio) {
            info.hasAudio = true;
            info.audioCodec = stream.value(QStringLiteral("codec_name")).toString();
            info.sampleRate = int(numberFromText(stream.value(QStringLiteral("sample_rate")).toString()));
            info.channels = stream.value(QStringLiteral("channels")).toInt();
            info.channelLayout = stream.value(QStringLiteral("channel_layout")).toString();
        }
    }

    info.finishDuration();
    return info;
}

void MediaProbeInfo::finishDuration()
{
    duration = formatDuration;
    if (duration <= 0)
        duration = videoDuration;
    // A container whose timestamps start late declares its length from zero (an MP4 with an empty
    // edit, a remuxed broadcast recording): the content is what follows the first timestamp.
    if (startTime > 0.1 && duration > startTime) {
        // For example, with start 10, container 70 and stream 59.8: 59.8 < 70-10+0.5, so the
        // stream's 59.8 is kept. With a stream length of 0 or 65, the result is 70-10 = 60.
        duration = videoDuration > 0 && videoDuration < duration - startTime + 0.5 ? videoDuration
                                                                                   : duration - startTime;
    }
}
