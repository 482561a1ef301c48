/*
 * Reads and writes project files as indented JSON, and keeps the autosave folder where each
 * video's project is found again by a content key. Saving turns ProjectData into a JSON object and
 * adds the video's fingerprint: its size, its modification time and a SHA-256 of its first and
 * last mebibyte. The bytes are then written through QSaveFile. Loading opens only regular files
 * and caps the file size and the counts of clips, segments and words. It rejects bad clips, and
 * assign runs only after everything has parsed. The autosave folder keeps a JSON index from key to
 * file name under one mutex; each lookup reads the index again, checks it against the files and
 * writes it back only when it changed.
 */
#include "ProjectStore.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Bytes hashed at each end of the video. A 5 MiB file hashes bytes 0 to 1 MiB and 4 to 5 MiB.
constexpr qint64 kFingerprintSpan = 1024 * 1024;
const QString kFormatName = QStringLiteral("tovaly-project");

// A local tr, so that messages translate under the "ProjectStore" context without a QObject.
QString tr(const char *text)
{
    return QCoreApplication::translate("ProjectStore", text);
}

// Opens a regular file for reading, or nothing (with the reason). The open itself never waits:
// opening a FIFO for reading blocks until a writer comes, so the file is opened without blocking
// and its type is checked on the open descriptor before anything reads.
bool openRegularFile(QFile &file, const QString &path, QString *reason = nullptr)
{
    const auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
#ifdef Q_OS_UNIX
    // O_NONBLOCK here only keeps the open from waiting; it is cleared again once the type is
    // known.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(qt_error_string(errno));
    struct stat status = {};
    // fstat works on the descriptor, not the path, so the file that was checked is the same one
    // that gets read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return fail(tr("这不是普通文件"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // With AutoCloseHandle the QFile owns the descriptor after a successful open; on failure the
    // descriptor is closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file.errorString());
    }
    return true;
#else
    // Here the type is checked by path. A path that does not exist falls through to open, which
    // reports its own error.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return fail(tr("这不是普通文件"));
    file.setFileName(path);
    // fail returns false, so the expression is true when the open succeeds, and otherwise records
    // the reason and gives false.
    return file.open(QIODevice::ReadOnly) || fail(file.errorString());
#endif
}

QJsonArray toArray(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

QJsonObject probeToJson(const MediaProbeInfo &p)
{
    return {
        {QStringLiteral("valid"), p.valid},
        {QStringLiteral("format_duration"), p.formatDuration},
        {QStringLiteral("start_time"), p.startTime},
        {QStringLiteral("duration"), p.duration},
        {QStringLiteral("has_video"), p.hasVideo},
        {QStringLiteral("stored_width"), p.storedWidth},
        {QStringLiteral("stored_height"), p.storedHeight},
        {QStringLiteral("rotation"), p.rotation},
        {QStringLiteral("sar_num"), p.sarNum},
        {QStringLiteral("sar_den"), p.sarDen},
        {QStringLiteral("codec_name"), p.codecName},
        {QStringLiteral("codec_long_name"), p.codecLongName},
        {QStringLiteral("pixel_format"), p.pixelFormat},
        {QStringLiteral("bit_depth"), p.bitDepth},
        {QStringLiteral("color_transfer"), p.colorTransfer},
        {QStringLiteral("fps"), p.fps},
        {QStringLiteral("average_fps"), p.averageFps},
        {QStringLiteral("video_duration"), p.videoDuration},
        {QStringLiteral("has_audio"), p.hasAudio},
        {QStringLiteral("audio_codec"), p.audioCodec},
        {QStringLiteral("sample_rate"), p.sampleRate},
        {QStringLiteral("channels"), p.channels},
        {QStringLiteral("channel_layout"), p.channelLayout},
    };
}

// Absent keys fall back to defaults: sar_num and sar_den become 1, bit_depth becomes 8, and every
// other field is zero, false or empty.
MediaProbeInfo probeFromJson(const QJsonObject &o)
{
    MediaProbeInfo p;
    p.valid = o.value(QStringLiteral("valid")).toBool();
    p.formatDuration = o.value(QStringLiteral("format_duration")).toDouble();
    p.startTime = o.value(QStringLiteral("start_time")).toDouble();
    p.duration = o.value(QStringLiteral("duration")).toDouble();
    p.hasVideo = o.value(QStringLiteral("has_video")).toBool();
    p.storedWidth = o.value(QStringLiteral("stored_width")).toInt();
    p.storedHeight = o.value(QStringLiteral("stored_height")).toInt();
    p.rotation = o.value(QStringLiteral("rotation")).toInt();
    p.sarNum = o.value(QStringLiteral("sar_num")).toInt(1);
    p.sarDen = o.value(QStringLiteral("sar_den")).toInt(1);
    p.codecName = o.value(QStringLiteral("codec_name")).toString();
    p.codecLongName = o.value(QStringLiteral("codec_long_name")).toString();
    p.pixelFormat = o.value(QStringLiteral("pixel_format")).toString();
    p.bitDepth = o.value(QStringLiteral("bit_depth")).toInt(8);
    p.colorTransfer = o.value(QStringLiteral("color_transfer")).toString();
    p.fps = o.value(QStringLiteral("fps")).toDouble();
    p.averageFps = o.value(QStringLiteral("average_fps")).toDouble();
    p.videoDuration = o.value(QStringLiteral("video_duration")).toDouble();
    p.hasAudio = o.value(QStringLiteral("has_audio")).toBool();
    p.audioCodec = o.value(QStringLiteral("audio_codec")).toString();
    p.sampleRate = o.value(QStringLiteral("sample_rate")).toInt();
    p.channels = o.value(QStringLiteral("channels")).toInt();
    p.channelLayout = o.value(QStringLiteral("channel_layout")).toString();
    return p;
}

// Optional: a clip without hand corrections of its follow-speaker framing has no such key.
QJsonArray correctionsToJson(const QList<FramingCorrection> &corrections)
{
    QJsonArray out;
    for (const FramingCorrection &c : corrections) {
        // Only a non-default layout is written, so an AsFound correction holds just time and
        // centre.
        QJsonObject o{{QStringLiteral("time"), c.time}, {QStringLiteral("centre"), c.centre}};
        if (c.layout != FramingCorrection::Layout::AsFound)
            o.insert(QStringLiteral("layout"), c.layout == FramingCorrection::Layout::Split ? QStringLiteral("split")
                                                                                          : QStringLiteral("one"));
        out.append(o);
    }
    return out;
}

QList<FramingCorrection> correctionsFromJson(const QJsonValue &value)
{
    QList<FramingCorrection> out;
    for (const QJsonValue &item : value.toArray()) {
        const QJsonObject o = item.toObject();
        const QJsonValue time = o.value(QStringLiteral("time"));
        const QJsonValue centre = o.value(QStringLiteral("centre"));
        // A correction with a missing or non-finite time or centre is dropped on its own; the load
        // does not fail.
        if (!time.isDouble() || !centre.isDouble() || !std::isfinite(time.toDouble())
            || !std::isfinite(centre.toDouble()))
            continue;
        const QString layout = o.value(QStringLiteral("layout")).toString();
        // Centre is clamped into 0..1, so 1.4 reads back as 1.0. An absent or unknown layout
        // string reads as AsFound.
        out.append({time.toDouble(), std::clamp(centre.toDouble(), 0.0, 1.0),
                    layout == QLatin1String("split") ? FramingCorrection::Layout::Split
                    : layout == QLatin1String("one") ? FramingCorrection::Layout::OneFace
                                                     : FramingCorrection::Layout::AsFound});
    }
    return out;
}

QJsonObject clipToJson(const ClipInfo &c)
{
    QJsonObject o{
        {QStringLiteral("clip_id"), c.clipId},
        {QStringLiteral("start"), c.startTime},
        {QStringLiteral("end"), c.endTime},
        {QStringLiteral("recommended_start"), c.aiStartTime},
        {QStringLiteral("recommended_end"), c.aiEndTime},
        {QStringLiteral("user_trimmed"), c.userTrimmed},
        {QStringLiteral("title"), c.title},
        {QStringLiteral("description"), c.description},
        {QStringLiteral("virality_score"), c.viralityScore},
        {QStringLiteral("category"), c.category},
        {QStringLiteral("hashtags"), toArray(c.hashtags)},
        {QStringLiteral("best_platforms"), toArray(c.bestPlatforms)},
        {QStringLiteral("selected"), c.selected},
        {QStringLiteral("export_verified"), c.exportVerified},
    };
    // The key is left out when there are no corrections; correctionsFromJson reads an absent key
    // as an empty list.
    if (!c.framingCorrections.isEmpty())
        o.insert(QStringLiteral("framing_corrections"), correctionsToJson(c.framingCorrections));
    return o;
}

QStringList stringList(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out << item.toString();
    return out;
}

// A number that must be there and finite; sets *ok to false otherwise.
double requiredTime(const QJsonObject &o, const QString &key, bool *ok)
{
    const QJsonValue value = o.value(key);
    // An absent, non-numeric, infinite or negative value clears *ok but still returns. The caller
    // can therefore read all four times and test ok once.
    if (!value.isDouble() || !std::isfinite(value.toDouble()) || value.toDouble() < 0)
        *ok = false;
    return value.toDouble();
}

bool clipFromJson(const QJsonValue &value, ClipInfo *clip)
{
    if (!value.isObject())
        return false;
    const QJsonObject o = value.toObject();
    bool ok = true;
    // Only the four times are required; every other field falls back to empty, zero or false.
    clip->clipId = o.value(QStringLiteral("clip_id")).toString();
    clip->startTime = requiredTime(o, QStringLiteral("start"), &ok);
    clip->endTime = requiredTime(o, QStringLiteral("end"), &ok);
    clip->aiStartTime = requiredTime(o, QStringLiteral("recommended_start"), &ok);
    clip->aiEndTime = requiredTime(o, QStringLiteral("recommended_end"), &ok);
    clip->userTrimmed = o.value(QStringLiteral("user_trimmed")).toBool();
    clip->title = o.value(QStringLiteral("title")).toString();
    clip->description = o.value(QStringLiteral("description")).toString();
    clip->viralityScore = o.value(QStringLiteral("virality_score")).toInt();
    clip->category = o.value(QStringLiteral("category")).toString();
    clip->hashtags = stringList(o.value(QStringLiteral("hashtags")));
    clip->bestPlatforms = stringList(o.value(QStringLiteral("best_platforms")));
    clip->selected = o.value(QStringLiteral("selected")).toBool();
    clip->exportVerified = o.value(QStringLiteral("export_verified")).toBool();
    clip->framingCorrections = correctionsFromJson(o.value(QStringLiteral("framing_corrections")));
    // End may equal start but not precede it: start 12.0 with end 10.0 rejects the clip.
    return ok && clip->endTime >= clip->startTime;
}

QJsonObject fingerprintToJson(const ProjectStore::Fingerprint &f)
{
    // Size and time are stored as JSON doubles, which hold integers exactly up to 2^53.
    return {{QStringLiteral("size"), double(f.size)},
            {QStringLiteral("modified_ms"), double(f.modifiedMs)},
            {QStringLiteral("head_tail_sha256"), QString::fromLatin1(f.headTailSha256)}};
}

ProjectStore::Fingerprint fingerprintFromJson(const QJsonObject &o)
{
    ProjectStore::Fingerprint f;
    // An absent size reads as -1 rather than 0, so it does not look like a zero-byte file.
    f.size = qint64(o.value(QStringLiteral("size")).toDouble(-1));
    f.modifiedMs = qint64(o.value(QStringLiteral("modified_ms")).toDouble());
    f.headTailSha256 = o.value(QStringLiteral("head_tail_sha256")).toString().toLatin1();
    return f;
}

} // namespace

bool ProjectStore::Fingerprint::sameContent(const Fingerprint &other) const
{
    // Modification time is ignored, so a copy of the same bytes still matches. A null fingerprint
    // matches nothing, not even itself.
    return !isNull() && size == other.size && headTailSha256 == other.headTailSha256;
}

QString ProjectStore::Fingerprint::key() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The key is the first 16 hex digits of SHA-256 over "size:hash". That is the same form
    // isKeyName expects for key-named files.
    hash.addData(QByteArray::number(size));
    hash.addData(":");
    hash.addData(headTailSha256);
    return QString::fromLatin1(hash.result().toHex().left(16));
}

ProjectStore::Fingerprint ProjectStore::fingerprintOf(const QString &videoPath)
{
    Fingerprint f;
    QFile file;
    // A missing or non-regular video yields a default-constructed Fingerprint.
    if (!openRegularFile(file, videoPath))
        return f;
    const QFileInfo info(videoPath);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const qint64 size = file.size();
    hash.addData(file.read(kFingerprintSpan));
    if (size > kFingerprintSpan) {
        // The tail never starts before the head ends, so the spans never overlap: a 1.5 MiB file
        // gives tailStart 1 MiB and reads the last 0.5 MiB.
        const qint64 tailStart = std::max(kFingerprintSpan, size - kFingerprintSpan);
        // A failed seek returns the default fingerprint rather than one made from the head alone.
        if (!file.seek(tailStart))
            return f;
        hash.addData(file.read(size - tailStart));
    }
    f.size = size;
    // Size comes from the open file, while the time comes from the path.
    f.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    f.headTailSha256 = hash.result().toHex();
    return f;
}

namespace {

// A transcript has one bracketed line per segment.
qsizetype transcriptSegmentCount(const QString &transcript)
{
    qsizetype count = 0;
    qsizetype at = 0;
    // Counts the lines whose first character is '['. For example, "[0:00] a\nb\n[0:05] c" counts
    // 2, and an empty line counts nothing.
    while (at < transcript.size()) {
        qsizetype end = transcript.indexOf(QLatin1Char('\n'), at);
        if (end < 0)
            end = transcript.size();
        if (transcript.at(at) == QLatin1Char('['))
            ++count;
        at = end + 1;
    }
    return count;
}

// Each word as [start, end, text], times in milliseconds: compact for a long talk.
QJsonArray wordsToJson(const QList<TimedWord> &words)
{
    QJsonArray array;
    // A word from 1.25 s to 1.5 s is stored as [1250, 1500, text].
    for (const TimedWord &word : words)
        array.append(QJsonArray{qint64(std::llround(word.start * 1000.0)),
                                qint64(std::llround(word.end * 1000.0)), word.text});
    return array;
}

QList<TimedWord> wordsFromJson(const QJsonArray &array)
{
    QList<TimedWord> words;
    for (const QJsonValue &value : array) {
        const QJsonArray item = value.toArray();
        // A malformed entry is skipped on its own rather than failing the load.
        if (item.size() != 3 || !item.at(0).isDouble() || !item.at(1).isDouble() || !item.at(2).isString())
            continue;
        const TimedWord word{item.at(0).toDouble() / 1000.0, item.at(1).toDouble() / 1000.0,
                             item.at(2).toString()};
        // Drops words whose end precedes their start, whose start is negative or whose text is
        // empty.
        if (word.end >= word.start && word.start >= 0 && !word.text.isEmpty())
            words.append(word);
    }
    return words;
}

} // namespace

QByteArray ProjectStore::toJson(const ProjectData &project, const Fingerprint &fingerprint)
{
    return toJson(toJsonObject(project), fingerprint);
}

// root is taken by value so the fingerprint can be added to a copy; the other overload passes
// toJsonObject's result here.
QByteArray ProjectStore::toJson(QJsonObject root, const Fingerprint &fingerprint)
{
    QJsonObject video = root.value(QStringLiteral("video")).toObject();
    // QJsonObject hands out copies, so the edited video object has to be inserted back into root.
    video.insert(QStringLiteral("fingerprint"), fingerprintToJson(fingerprint));
    root.insert(QStringLiteral("video"), video);
    // The file is named after the video; the key is what finds it again for the same content.
    if (!fingerprint.isNull())
        root.insert(QStringLiteral("content_key"), fingerprint.key());
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QJsonObject ProjectStore::toJsonObject(const ProjectData &project)
{
    QJsonArray clips;
    for (const ClipInfo &clip : project.clips)
        clips.append(clipToJson(clip));
    const ExportChoices &choices = project.exportChoices;
    const QJsonObject video{
        {QStringLiteral("path"), project.videoPath},
        {QStringLiteral("file_name"), project.fileName},
        {QStringLiteral("file_size"), double(project.fileSize)},
        {QStringLiteral("duration_sec"), project.durationSec},
        {QStringLiteral("width"), project.width},
        {QStringLiteral("height"), project.height},
        {QStringLiteral("fps"), project.fps},
        {QStringLiteral("codec_name"), project.codecName},
        {QStringLiteral("codec_long_name"), project.codecLongName},
        {QStringLiteral("probe"), probeToJson(project.source)},
    };
    const QJsonObject exportObject{
        {QStringLiteral("aspect_ratio"), choices.aspectRatio},
        {QStringLiteral("subtitle_style"), choices.subtitleStyle},
        {QStringLiteral("blur_fill"), choices.blurFill},
        {QStringLiteral("subtitles"), choices.subtitles},
        {QStringLiteral("watermark"), choices.watermark},
        {QStringLiteral("loudness"), choices.loudness},
    };
    // saved_at is stored as UTC with milliseconds; parse never reads it back.
    QJsonObject root{
        {QStringLiteral("format"), kFormatName},
        {QStringLiteral("version"), kFormatVersion},
        {QStringLiteral("saved_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("video"), video},
        {QStringLiteral("transcript"), project.transcript},
        {QStringLiteral("clips"), clips},
        {QStringLiteral("export"), exportObject},
    };
    // Optional: a project without word times reads as before, and older versions ignore the key.
    if (!project.transcriptWords.isEmpty())
        root.insert(QStringLiteral("words"), wordsToJson(project.transcriptWords));
    return root;
}

bool ProjectStore::writeAtomically(const QByteArray &bytes, const QString &path, QString *error)
{
    const QFileInfo info(path);
    // A folder that cannot be created fails before any file is opened, and the message names that
    // folder.
    if (!QDir().mkpath(info.absolutePath())) {
        if (error)
            *error = tr("无法保存项目：%1").arg(info.absolutePath());
        return false;
    }
    // QSaveFile writes to a temporary file and replaces path only on commit. A failed open, a
    // short write or a failed commit therefore leaves any earlier file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = tr("无法保存项目：%1").arg(file.errorString());
        return false;
    }
    return true;
}

bool ProjectStore::save(const ProjectData &project, const QString &path, QString *error)
{
    // The fingerprint is computed on the calling thread, which reads up to 2 MiB of the video.
    return writeAtomically(toJson(project, fingerprintOf(project.videoPath)), path, error);
}

bool ProjectStore::load(const QString &path, ProjectContext *project, QString *error)
{
    return load(path, project, error, nullptr);
}

bool ProjectStore::load(const QString &path, ProjectContext *project, QString *error,
                        Fingerprint *savedFingerprint)
{
    // read also applies the size limit, and it leaves the project untouched on any failure.
    const Loaded loaded = read(path);
    if (!loaded.ok()) {
        if (error)
            *error = loaded.error;
        return false;
    }
    // Everything was read: only now does the project change.
    project->assign(loaded.data);
    if (savedFingerprint)
        *savedFingerprint = loaded.savedFingerprint;
    return true;
}

ProjectStore::Loaded ProjectStore::read(const QString &path)
{
    Loaded loaded;
    QFile file;
    QString reason;
    if (!openRegularFile(file, path, &reason)) {
        loaded.error = tr("无法读取项目文件：%1").arg(reason);
        return loaded;
    }
    // A first check against the size the file reports, made before anything is read.
    if (file.size() > kMaxFileBytes) {
        loaded.failure = LoadFailure::Refused;
        loaded.error = tr("项目文件太大（%1 MB），上限为 %2 MB。")
                           .arg(QString::number(file.size() / (1024 * 1024)),
                                QString::number(kMaxFileBytes / (1024 * 1024)));
        return loaded;
    }
    // Read no more than the limit, whatever the file grows to meanwhile.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    // Reading one byte past the limit catches a file that grew beyond it after the size check.
    if (bytes.size() > kMaxFileBytes) {
        loaded.failure = LoadFailure::Refused;
        loaded.error = tr("项目文件太大（%1 MB），上限为 %2 MB。")
                           .arg(QString::number(bytes.size() / (1024 * 1024)),
                                QString::number(kMaxFileBytes / (1024 * 1024)));
        return loaded;
    }
    return parse(bytes);
}

ProjectStore::Loaded ProjectStore::parse(const QByteArray &bytes)
{
    Loaded loaded;
    const auto fail = [&loaded](LoadFailure failure, const QString &message) {
        loaded.failure = failure;
        loaded.error = message;
        return loaded;
    };
    const auto damaged = [&fail](const QString &detail) {
        return fail(LoadFailure::Damaged, tr("项目文件已损坏或不完整：%1").arg(detail));
    };
    // Empty or whitespace-only bytes count as Damaged with their own message, not as a JSON parse
    // error.
    if (bytes.trimmed().isEmpty())
        return fail(LoadFailure::Damaged, tr("项目文件为空。"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return damaged(parseError.errorString());
    const QJsonObject root = document.object();
    // Checked before the version, so any foreign JSON reports NotAProject rather than damage.
    if (!document.isObject() || root.value(QStringLiteral("format")).toString() != kFormatName)
        return fail(LoadFailure::NotAProject, tr("这不是 TovalySoft 项目文件。"));
    // A newer format is refused before the other checks, so its layout is not misread as damage.
    // An absent version reads as 0 and fails as damaged just below.
    const int version = root.value(QStringLiteral("version")).toInt(0);
    if (version > kFormatVersion)
        return fail(LoadFailure::NewerFormat,
                    tr("该项目由较新版本的 TovalySoft 保存（格式 %1），请更新程序后再打开。")
                        .arg(QString::number(version)));
    const QJsonObject video = root.value(QStringLiteral("video")).toObject();
    const QString videoPath = video.value(QStringLiteral("path")).toString();
    const QJsonValue clipsValue = root.value(QStringLiteral("clips"));
    if (version < 1 || videoPath.isEmpty() || !clipsValue.isArray())
        return damaged(tr("缺少视频或片段信息"));
    // A path that is not an absolute local path is Refused rather than Damaged, and no field is
    // read.
    if (!isAcceptedVideoPath(videoPath))
        return fail(LoadFailure::Refused,
                    tr("项目中的视频路径不是本机文件的绝对路径，项目未打开：\n%1").arg(videoPath));

    // Limits before the work: a file within the size limit can still list more than a window
    // can show.
    const QJsonArray clipArray = clipsValue.toArray();
    // All three limits are checked before any clip is parsed, so an oversized list costs no
    // parsing.
    if (clipArray.size() > kMaxClips)
        return fail(LoadFailure::Refused, tr("项目包含 %1 个片段，超过上限 %2 个，项目未打开。")
                                              .arg(QString::number(clipArray.size()),
                                                   QString::number(kMaxClips)));
    const QString transcript = root.value(QStringLiteral("transcript")).toString();
    const qsizetype segments = transcriptSegmentCount(transcript);
    if (segments > kMaxTranscriptSegments)
        return fail(LoadFailure::Refused, tr("项目的转写稿有 %1 段，超过上限 %2 段，项目未打开。")
                                              .arg(QString::number(segments),
                                                   QString::number(kMaxTranscriptSegments)));
    const QJsonArray wordArray = root.value(QStringLiteral("words")).toArray();
    if (wordArray.size() > kMaxWords)
        return fail(LoadFailure::Refused, tr("项目的转写稿有 %1 个词，超过上限 %2 个，项目未打开。")
                                              .arg(QString::number(wordArray.size()),
                                                   QString::number(kMaxWords)));

    ProjectData &data = loaded.data;
    // Clips are parsed before the other fields. The first invalid clip stops the load, and the
    // message carries its 1-based position.
    data.clips.reserve(clipArray.size());
    for (const QJsonValue &value : clipArray) {
        ClipInfo clip;
        if (!clipFromJson(value, &clip))
            return damaged(tr("片段 %1 无效").arg(QString::number(data.clips.size() + 1)));
        data.clips.append(clip);
    }
    data.videoPath = videoPath;
    data.fileName = video.value(QStringLiteral("file_name")).toString();
    data.fileSize = qint64(video.value(QStringLiteral("file_size")).toDouble());
    data.durationSec = video.value(QStringLiteral("duration_sec")).toInt();
    data.width = video.value(QStringLiteral("width")).toInt();
    data.height = video.value(QStringLiteral("height")).toInt();
    data.fps = video.value(QStringLiteral("fps")).toDouble();
    data.codecName = video.value(QStringLiteral("codec_name")).toString();
    data.codecLongName = video.value(QStringLiteral("codec_long_name")).toString();
    data.source = probeFromJson(video.value(QStringLiteral("probe")).toObject());
    const QJsonObject exportObject = root.value(QStringLiteral("export")).toObject();
    ExportChoices &choices = data.exportChoices;
    choices.aspectRatio = exportObject.value(QStringLiteral("aspect_ratio")).toString();
    choices.subtitleStyle = exportObject.value(QStringLiteral("subtitle_style")).toString();
    choices.blurFill = exportObject.value(QStringLiteral("blur_fill")).toBool();
    // subtitles defaults to true when absent, matching ExportChoices.
    choices.subtitles = exportObject.value(QStringLiteral("subtitles")).toBool(true);
    choices.watermark = exportObject.value(QStringLiteral("watermark")).toBool();
    choices.loudness = exportObject.value(QStringLiteral("loudness")).toBool();
    data.transcript = transcript;
    data.transcriptWords = wordsFromJson(wordArray);
    loaded.savedFingerprint = fingerprintFromJson(video.value(QStringLiteral("fingerprint")).toObject());
    // The content key written by toJson is taken as it stands; only when it is absent is it
    // rebuilt from the fingerprint.
    loaded.contentKey = root.value(QStringLiteral("content_key")).toString();
    // Files from before the key was written carry the fingerprint it is made from.
    if (loaded.contentKey.isEmpty() && !loaded.savedFingerprint.isNull())
        loaded.contentKey = loaded.savedFingerprint.key();
    // Only a parse that passed every check reaches this point.
    loaded.failure = LoadFailure::None;
    return loaded;
}

ProjectStore::VideoFile ProjectStore::videoFileState(const QString &videoPath)
{
    // Follows links: a link to a regular file is one.
    const QFileInfo info(videoPath);
    // exists follows links, so a broken link counts as Missing.
    if (!info.exists())
        return VideoFile::Missing;
    return info.isFile() ? VideoFile::Regular : VideoFile::NotRegular;
}

bool ProjectStore::isAcceptedVideoPath(const QString &videoPath)
{
    if (videoPath.isEmpty())
        return false;
    // Any control character, newline included, or DEL rejects the path.
    for (const QChar c : videoPath) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    // Two leading separators name a network share (or a device on Windows), never this machine.
    const auto separator = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); };
    // Rejects both "//server/share" and "\\server\share" before the absolute-path test.
    if (videoPath.size() >= 2 && separator(videoPath.at(0)) && separator(videoPath.at(1)))
        return false;
    // "http://host/x", "file:///x" and "~/x" are not absolute paths; "C:x" is relative to a drive.
    return QDir::isAbsolutePath(videoPath);
}

QString ProjectStore::projectsDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("projects"));
}

namespace {

// Which content each autosaved project belongs to ("key" → file name in the projects folder). A
// cache only: every answer is checked against the file itself, and files it does not know are
// read once and added.
const QString kIndexName = QStringLiteral(".keys.json");
const QString kStripFolder = QStringLiteral(".strips");
// Counted in UTF-16 units, the units QString::size uses.
constexpr int kMaxBaseNameLength = 100;

// One lock for the index and the names: the autosaver's worker and the window both reserve names.
QMutex &indexMutex()
{
    // A function-local static: built on first use and shared by every thread.
    static QMutex mutex;
    return mutex;
}

QString projectSuffix()
{
    return QLatin1Char('.') + QLatin1String(ProjectStore::kFileSuffix);
}

bool isKeyName(const QString &fileName)
{
    // Matches exactly 16 lowercase hex digits plus the suffix, the form Fingerprint::key produces.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{16}\\.tovaly$"));
    return pattern.match(fileName).hasMatch();
}

QHash<QString, QString> readIndex(const QDir &dir)
{
    QHash<QString, QString> index;
    QFile file(dir.filePath(kIndexName));
    // A missing index reads as empty; findLocked then rebuilds entries from the files.
    if (!file.open(QIODevice::ReadOnly))
        return index;
    // At most 4 MiB is read, and invalid JSON gives an empty object and so an empty index.
    const QJsonObject object = QJsonDocument::fromJson(file.read(4 * 1024 * 1024)).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString name = it.value().toString();
        // Only plain names inside the folder.
        if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')))
            index.insert(it.key(), name);
    }
    return index;
}

void writeIndex(const QDir &dir, const QHash<QString, QString> &index)
{
    QJsonObject object;
    for (auto it = index.begin(); it != index.end(); ++it)
        object.insert(it.key(), it.value());
    // The write result is ignored because the index is only a cache; the next lookup checks the
    // files again.
    ProjectStore::writeAtomically(QJsonDocument(object).toJson(QJsonDocument::Compact),
                                  dir.filePath(kIndexName), nullptr);
}

QString keyOfFile(const QString &path)
{
    // The whole file is parsed to learn its key, so a damaged, refused or newer file yields an
    // empty key.
    const ProjectStore::Loaded loaded = ProjectStore::read(path);
    return loaded.ok() ? loaded.contentKey : QString();
}

// The project file of a key, with the index brought up to date; empty when none. Caller holds
// the lock.
QString findLocked(const QDir &dir, const QString &key, QHash<QString, QString> *index, bool *changed)
{
    // An entry whose file exists is trusted only after the file's own key is read and matches.
    const QString known = index->value(key);
    // A name reserved for the key whose file is not written yet (or was deleted) stays reserved.
    if (!known.isEmpty() && QFileInfo::exists(dir.filePath(known))) {
        if (keyOfFile(dir.filePath(known)) == key)
            return dir.filePath(known);
        // The indexed file holds another key, so the entry is dropped and the search continues.
        index->remove(key);
        *changed = true;
    }
    const QString keyNamed = key + projectSuffix();
    // A key-named file is returned without being read.
    if (QFileInfo(dir.filePath(keyNamed)).isFile())
        return dir.filePath(keyNamed);
    // Files the index does not know yet (saved by an older version, copied in by hand).
    QSet<QString> indexed;
    // Names already in the index, and key-named files, are skipped in the scan below.
    for (const QString &name : std::as_const(*index))
        indexed.insert(name);
    QString found;
    const QStringList names =
        dir.entryList({QLatin1Char('*') + projectSuffix()}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (indexed.contains(name) || isKeyName(name))
            continue;
        const QString fileKey = keyOfFile(dir.filePath(name));
        // A file whose key already has an entry is skipped. Among unindexed files with the same
        // key, the first in name order wins.
        if (fileKey.isEmpty() || index->contains(fileKey))
            continue;
        index->insert(fileKey, name);
        *changed = true;
        // The scan goes on after a match, so every unknown file is indexed in one pass.
        if (fileKey == key)
            found = dir.filePath(name);
    }
    return found;
}

// A name for the project of this video that no file and no other content has.
QString freeNameLocked(const QDir &dir, const QString &videoFileName, const QHash<QString, QString> &index)
{
    // Names reserved in the index count as taken even when their file does not exist yet.
    QSet<QString> taken;
    for (const QString &name : index)
        taken.insert(name);
    const QString base = ProjectStore::projectBaseName(videoFileName);
    // Tries "base", "base (2)", "base (3)" and so on, until a name is neither reserved nor on
    // disk.
    for (int n = 1;; ++n) {
        const QString name = ProjectStore::numberedName(base, n) + projectSuffix();
        if (!taken.contains(name) && !QFileInfo::exists(dir.filePath(name)))
            return name;
    }
}

// Renames a key-named file after its video; the new path, or empty when it stays.
QString renameKeyNamedLocked(const QDir &dir, const QString &keyNamedPath, QHash<QString, QString> *index)
{
    const ProjectStore::Loaded loaded = ProjectStore::read(keyNamedPath);
    // completeBaseName removes the suffix, leaving the 16-digit key.
    const QString key = QFileInfo(keyNamedPath).completeBaseName();
    // A file that does not read (damaged, newer) or that is not what its name says stays as it is.
    if (!loaded.ok() || loaded.contentKey != key)
        return {};
    QString videoName = loaded.data.fileName;
    // Falls back to the file name in the stored video path when the stored file name is empty.
    if (videoName.isEmpty())
        videoName = QFileInfo(loaded.data.videoPath).fileName();
    const QString name = freeNameLocked(dir, videoName, *index);
    // rename never replaces an existing file.
    if (!QFile::rename(keyNamedPath, dir.filePath(name)))
        return {};
    // The key now maps to the new name; the caller writes the index.
    index->insert(key, name);
    return dir.filePath(name);
}

} // namespace

QString ProjectStore::projectBaseName(const QString &videoFileName)
{
    // completeBaseName drops only the last extension, so "talk.final.mp4" gives "talk.final". For
    // ".mp4" it is empty, so the whole name is used, and stripping the leading dot leaves "mp4".
    QString base = QFileInfo(videoFileName).completeBaseName();
    if (base.isEmpty())
        base = QFileInfo(videoFileName).fileName();
    static const QString refused = QStringLiteral("<>:\"/\\|?*");
    // Control characters and characters Windows forbids become '_', so "a:b?" becomes "a_b_".
    for (QChar &c : base) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || refused.contains(c))
            c = QLatin1Char('_');
    }
    // Leading dots hide a file; trailing dots and spaces are dropped by some systems.
    while (!base.isEmpty() && (base.front() == QLatin1Char('.') || base.front().isSpace()))
        base.remove(0, 1);
    while (!base.isEmpty() && (base.back() == QLatin1Char('.') || base.back().isSpace()))
        base.chop(1);
    if (base.size() > kMaxBaseNameLength) {
        // If the 100th unit is a high surrogate, the cut moves to 99 so that a surrogate pair is
        // never split.
        int cut = kMaxBaseNameLength;
        if (base.at(cut - 1).isHighSurrogate())
            --cut; // never half a character
        base.truncate(cut);
    }
    // A name left empty after stripping becomes "project".
    if (base.isEmpty())
        return QStringLiteral("project");
    // Names a Windows file system keeps for devices, whatever the extension.
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])$"),
                                           QRegularExpression::CaseInsensitiveOption);
    // "con" becomes "con_" and "COM1" becomes "COM1_". A base of 16 lowercase hex digits likewise
    // gains '_' below.
    if (device.match(base).hasMatch())
        base += QLatin1Char('_');
    // A video named like a content key would be taken for a project from before names.
    if (isKeyName(base + projectSuffix()))
        base += QLatin1Char('_');
    return base;
}

QString ProjectStore::numberedName(const QString &base, int n)
{
    // n of 1 or less leaves the base unchanged; 3 gives "base (3)".
    return n <= 1 ? base : QStringLiteral("%1 (%2)").arg(base, QString::number(n));
}

QString ProjectStore::findAutosaved(const Fingerprint &fingerprint)
{
    if (fingerprint.isNull())
        return {};
    const QDir dir(projectsDirectory());
    // The lock covers reading, searching and writing the index, so two threads never overwrite
    // each other's entries.
    QMutexLocker lock(&indexMutex());
    QHash<QString, QString> index = readIndex(dir);
    bool changed = false;
    const QString found = findLocked(dir, fingerprint.key(), &index, &changed);
    if (changed)
        writeIndex(dir, index);
    return found;
}

QString ProjectStore::autosavePath(const Fingerprint &fingerprint, const QString &videoFileName)
{
    const QDir dir(projectsDirectory());
    QDir().mkpath(dir.path());
    QMutexLocker lock(&indexMutex());
    QHash<QString, QString> index = readIndex(dir);
    bool changed = false;
    const QString key = fingerprint.key();
    QString path = findLocked(dir, key, &index, &changed);
    // A key-named file found for this key is renamed after its video here, as it is found.
    if (!path.isEmpty() && isKeyName(QFileInfo(path).fileName())) {
        const QString renamed = renameKeyNamedLocked(dir, path, &index);
        if (!renamed.isEmpty()) {
            path = renamed;
            changed = true;
        }
    }
    // A name reserved for the key whose file is not written yet is reused, so saves before the
    // first write keep one path.
    if (path.isEmpty() && !index.value(key).isEmpty()
        && !QFileInfo::exists(dir.filePath(index.value(key))))
        path = dir.filePath(index.value(key));
    // For a first save, a fresh name is reserved in the index before returning, so it stays with
    // this key before the file exists.
    if (path.isEmpty()) {
        const QString name = freeNameLocked(dir, videoFileName, index);
        index.insert(key, name);
        changed = true;
        path = dir.filePath(name);
    }
    if (changed)
        writeIndex(dir, index);
    return path;
}

QString ProjectStore::resolveRenamed(const QString &path)
{
    // Names and folders first: a path elsewhere (a stalled mount) is never touched here.
    const QFileInfo info(path);
    // Because of the short-circuit order, exists runs only for key-named paths directly in the
    // projects folder; any other path returns at once.
    if (!isKeyName(info.fileName())
        || QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(projectsDirectory())
        || info.exists())
        return path;
    const QDir dir(projectsDirectory());
    QMutexLocker lock(&indexMutex());
    QHash<QString, QString> index = readIndex(dir);
    bool changed = false;
    // The file name matched isKeyName, so its base name is the key.
    const QString found = findLocked(dir, info.completeBaseName(), &index, &changed);
    if (changed)
        writeIndex(dir, index);
    // When no file holds the key, the given path comes back unchanged.
    return found.isEmpty() ? path : found;
}

QList<QPair<QString, QString>> ProjectStore::renameKeyNamedProjects()
{
    QList<QPair<QString, QString>> renamed;
    const QDir dir(projectsDirectory());
    QMutexLocker lock(&indexMutex());
    QHash<QString, QString> index = readIndex(dir);
    const QStringList names = dir.entryList({QLatin1Char('*') + projectSuffix()}, QDir::Files, QDir::Name);
    // Each key-named file that renames is reported as an (old path, new path) pair.
    for (const QString &name : names) {
        if (!isKeyName(name))
            continue;
        const QString now = renameKeyNamedLocked(dir, dir.filePath(name), &index);
        if (!now.isEmpty())
            renamed.append({dir.filePath(name), now});
    }
    // The index is written only when at least one file moved.
    if (!renamed.isEmpty())
        writeIndex(dir, index);
    return renamed;
}

QString ProjectStore::stripCacheDirectory()
{
    return QDir(projectsDirectory()).filePath(kStripFolder);
}
