/*
 * Converts between the program's in-memory results and the JSON documents that the command-line
 * commands print, write and read back. transcript and clips build documents from a timestamped
 * transcript text, which parseTranscript splits into segments. transcriptText goes the other way:
 * it rebuilds one "[start --> end] text" line per segment, so a saved document can feed a later
 * run. probe flattens a project's media probe and its preflight facts into one object. readObject
 * loads a JSON object file for callers such as transcriptText to parse.
 */
#include "CliJson.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "media/PreflightReport.h"
#include "media/SubtitleGenerator.h"
#include "transcription/TranscriptionService.h"

namespace {

// Copies each string into the array in order; an empty list gives an empty array, not null.
QJsonArray strings(const QStringList &list)
{
    QJsonArray array;
    for (const QString &item : list)
        array.append(item);
    return array;
}

} // namespace

// Each parsed segment becomes one object with its start, end and text. The "words" key is added
// only when words is non-empty, so a document without word times has no "words" field at all.
QJsonObject CliJson::transcript(const QString &language, const QString &timestampedText,
                                const QList<TimedWord> &words)
{
    QJsonArray segments;
    for (const SubtitleSegment &segment : SubtitleGenerator::parseTranscript(timestampedText)) {
        segments.append(QJsonObject{{QStringLiteral("start"), segment.start},
                                    {QStringLiteral("end"), segment.end},
                                    {QStringLiteral("text"), segment.text}});
    }
    QJsonObject document{{QStringLiteral("language"), language}, {QStringLiteral("segments"), segments}};
    if (!words.isEmpty()) {
        QJsonArray timed;
        for (const TimedWord &word : words)
            timed.append(QJsonObject{{QStringLiteral("start"), word.start},
                                     {QStringLiteral("end"), word.end},
                                     {QStringLiteral("word"), word.text}});
        document.insert(QStringLiteral("words"), timed);
    }
    return document;
}

bool CliJson::transcriptText(const QJsonObject &document, QString *text, QString *error,
                             QList<TimedWord> *words)
{
    // A "transcript" key whose value is not an object gives an empty object here. That object has
    // no segments, so the call ends in the error below.
    const QJsonObject transcript = document.contains(QStringLiteral("transcript"))
                                       ? document.value(QStringLiteral("transcript")).toObject()
                                       : document;
    QString result;
    const QJsonArray segments = transcript.value(QStringLiteral("segments")).toArray();
    for (const QJsonValue &value : segments) {
        const QJsonObject segment = value.toObject();
        // A missing or non-numeric time reads as -1, which the check below rejects.
        const double start = segment.value(QStringLiteral("start")).toDouble(-1.0);
        const double end = segment.value(QStringLiteral("end")).toDouble(-1.0);
        // One line per segment: a line break inside the text would start a line of its own.
        const QString line = segment.value(QStringLiteral("text")).toString().simplified();
        // A bad segment is skipped rather than failing the call: for example start 2.0 with end
        // 2.0, a missing start, or text that is only whitespace. The call fails only when every
        // segment was skipped.
        if (start < 0.0 || end <= start || line.isEmpty())
            continue;
        // Each kept segment adds one newline-terminated line, so a non-empty result always ends
        // with a line break.
        result += QStringLiteral("[%1 --> %2] %3\n")
                      .arg(TranscriptionService::formatCloudTime(start), TranscriptionService::formatCloudTime(end),
                           line);
    }
    // On failure only error is set; text and words keep whatever they held before.
    if (result.isEmpty()) {
        *error = tr("文字稿中没有可用的片段（需要 segments 数组，每项含 start、end、text）");
        return false;
    }
    *text = result;
    // Words are read only when the caller asks for them, and the list is cleared first so no
    // earlier entries remain. Unlike a segment, a word may end where it starts: start 1.5 with end
    // 1.5 is kept. Word text is trimmed but not simplified.
    if (words) {
        words->clear();
        for (const QJsonValue &value : transcript.value(QStringLiteral("words")).toArray()) {
            const QJsonObject word = value.toObject();
            const TimedWord timed{word.value(QStringLiteral("start")).toDouble(-1.0),
                                  word.value(QStringLiteral("end")).toDouble(-1.0),
                                  word.value(QStringLiteral("word")).toString().trimmed()};
            if (timed.start >= 0.0 && timed.end >= timed.start && !timed.text.isEmpty())
                words->append(timed);
        }
    }
    return true;
}

// Two fields take shorter JSON names: viralityScore becomes "score" and bestPlatforms becomes
// "platforms".
QJsonObject CliJson::clip(const ClipInfo &clip)
{
    return {{QStringLiteral("start"), clip.startTime},
            {QStringLiteral("end"), clip.endTime},
            {QStringLiteral("title"), clip.title},
            {QStringLiteral("description"), clip.description},
            {QStringLiteral("score"), clip.viralityScore},
            {QStringLiteral("category"), clip.category},
            {QStringLiteral("hashtags"), strings(clip.hashtags)},
            {QStringLiteral("platforms"), strings(clip.bestPlatforms)}};
}

// The transcript is nested under "transcript" without word times. This is the shape transcriptText
// unwraps when it reads a clips document back.
QJsonObject CliJson::clips(const QString &language, const QString &timestampedText, const QList<ClipInfo> &clips)
{
    QJsonArray array;
    for (const ClipInfo &item : clips)
        array.append(clip(item));
    return {{QStringLiteral("transcript"), transcript(language, timestampedText)}, {QStringLiteral("clips"), array}};
}

QJsonObject CliJson::probe(const ProjectContext &project)
{
    const MediaProbeInfo &info = project.source;
    // Duration uses the probed value when the probe is valid and positive; otherwise it falls back
    // to the project's durationSec. The file size is converted to double for the JSON number.
    QJsonObject result{{QStringLiteral("file"), project.videoPath},
                       {QStringLiteral("size"), double(project.fileSize)},
                       {QStringLiteral("duration"), info.valid && info.duration > 0.0 ? info.duration
                                                                                      : double(project.durationSec)},
                       {QStringLiteral("width"), project.width},
                       {QStringLiteral("height"), project.height}};
    if (info.hasVideo) {
        result.insert(QStringLiteral("video"),
                      QJsonObject{{QStringLiteral("codec"), info.codecName},
                                  {QStringLiteral("stored_width"), info.storedWidth},
                                  {QStringLiteral("stored_height"), info.storedHeight},
                                  {QStringLiteral("rotation"), info.rotation},
                                  {QStringLiteral("sample_aspect_ratio"),
                                   QStringLiteral("%1:%2").arg(info.sarNum).arg(info.sarDen)},
                                  {QStringLiteral("pixel_format"), info.pixelFormat},
                                  {QStringLiteral("bit_depth"), info.bitDepth},
                                  {QStringLiteral("color_transfer"), info.colorTransfer},
                                  {QStringLiteral("fps"), info.fps},
                                  {QStringLiteral("average_fps"), info.averageFps},
                                  {QStringLiteral("variable_frame_rate"), info.variableFrameRate()},
                                  {QStringLiteral("hdr"), info.hdrTransfer()}});
    } else {
        // A missing stream is written as an explicit null, so readers always find both the "video"
        // and the "audio" key.
        result.insert(QStringLiteral("video"), QJsonValue::Null);
    }
    if (info.hasAudio) {
        result.insert(QStringLiteral("audio"), QJsonObject{{QStringLiteral("codec"), info.audioCodec},
                                                           {QStringLiteral("sample_rate"), info.sampleRate},
                                                           {QStringLiteral("channels"), info.channels},
                                                           {QStringLiteral("channel_layout"), info.channelLayout}});
    } else {
        result.insert(QStringLiteral("audio"), QJsonValue::Null);
    }
    // Each fact the preflight report lists becomes one entry, holding its key, summary and detail.
    const PreflightReport report(info, project.durationSec);
    QJsonArray facts;
    for (const PreflightReport::Fact fact : report.facts()) {
        facts.append(QJsonObject{{QStringLiteral("fact"), PreflightReport::key(fact)},
                                 {QStringLiteral("summary"), report.summary(fact)},
                                 {QStringLiteral("detail"), report.detail(fact)}});
    }
    result.insert(QStringLiteral("source_report"), facts);
    return result;
}

bool CliJson::readObject(const QString &path, QJsonObject *object, QString *error)
{
    QFile file(path);
    // An open failure and a parse failure produce different messages, and both name the path.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = tr("无法读取文件：%1").arg(path);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Valid JSON whose top level is an array is rejected as well. The details in parseError are
    // not passed on to the caller.
    if (!document.isObject()) {
        *error = tr("不是有效的 JSON 文件：%1").arg(path);
        return false;
    }
    *object = document.object();
    return true;
}
