/*
 * Runs the ffprobe found on PATH on one file, with JSON output, and turns the reply into
 * MediaFacts. Sizes, rate, codec and rotation come from the first video stream only, while any
 * audio stream sets hasAudio. When ffprobe is missing, times out or fails, the default facts come
 * back with valid false.
 */
#include "MediaProbe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

namespace tovaly::test {

namespace {

double rate(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() == 2 && parts.at(1).toDouble() > 0)
        return parts.at(0).toDouble() / parts.at(1).toDouble();
    return text.toDouble();
}

} // namespace

QString realFfmpeg()
{
    // Empty when the program is not on PATH.
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

QString realFfprobe()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
}

MediaFacts probeMedia(const QString &path)
{
    MediaFacts facts;
    QProcess ffprobe;
    ffprobe.start(realFfprobe(),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                   QStringLiteral("json"), QStringLiteral("-show_format"),
                   QStringLiteral("-show_streams"), path});
    // With an empty program path, start fails and waitForFinished returns false, so the same
    // default facts result.
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return facts;
    const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    // valid only says ffprobe printed a non-empty JSON object; the streams may still be absent.
    facts.valid = !root.isEmpty();
    facts.formatDuration =
        root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    for (const QJsonValue &value : streams) {
        const QJsonObject stream = value.toObject();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        if (type == QLatin1String("audio")) {
            facts.hasAudio = true;
        } else if (type == QLatin1String("video") && !facts.hasVideo) {
            facts.hasVideo = true;
            facts.width = stream.value(QStringLiteral("width")).toInt();
            facts.height = stream.value(QStringLiteral("height")).toInt();
            facts.frameRate = rate(stream.value(QStringLiteral("avg_frame_rate")).toString());
            facts.videoDuration = stream.value(QStringLiteral("duration")).toString().toDouble();
            facts.videoCodec = stream.value(QStringLiteral("codec_name")).toString();
            facts.pixelFormat = stream.value(QStringLiteral("pix_fmt")).toString();
            facts.sampleAspectRatio = stream.value(QStringLiteral("sample_aspect_ratio")).toString();
            const QJsonArray sideData = stream.value(QStringLiteral("side_data_list")).toArray();
            // When several side-data entries carry a rotation, the last one wins.
            for (const QJsonValue &entry : sideData) {
                if (entry.toObject().contains(QStringLiteral("rotation")))
                    facts.rotation = entry.toObject().value(QStringLiteral("rotation")).toInt();
            }
        }
    }
    return facts;
}

} // namespace tovaly::test
