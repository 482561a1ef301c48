#include "VideoImporter.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "diagnostics/AppLogger.h"
#include "app/MediaProbeInfo.h"
#include "media/MediaReader.h"
#include "media/MediaTools.h"
#include "media/OffThread.h"

namespace {

const QString kCategory = QStringLiteral("Import");

void logLine(const QString &message)
{
    AppLogger::instance()->log(kCategory, message);
}

} // namespace

struct VideoImporter::PreviousVideo
{
    QString videoPath;
    QString fileName;
    qint64 fileSize = 0;
    int durationSec = 0;
    int width = 0;
    int height = 0;
    double fps = 0.0;
    QString codecName;
    QString codecLongName;
    MediaProbeInfo source;
    QString transcript;
    QList<TimedWord> transcriptWords;
    QList<ClipInfo> clips;
    ProjectContext::Stage stage = ProjectContext::Stage::Idle;
};

VideoImporter::VideoImporter(ProjectContext *context, QObject *parent)
    : QObject(parent)
    , m_context(context)
{
}

VideoImporter::~VideoImporter() = default;

QStringList VideoImporter::supportedExtensions()
{
    return {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("mkv"),
            QStringLiteral("avi"), QStringLiteral("webm")};
}

bool VideoImporter::isSupportedFormat(const QString &path)
{
    return supportedExtensions().contains(QFileInfo(path).suffix().toLower());
}

double VideoImporter::parseFrameRate(const QString &text)
{
    return MediaProbeInfo::rateFromText(text);
}

int VideoImporter::roundUpSeconds(double seconds)
{
    if (!(seconds > 0))
        return 0;
    const double up = std::ceil(seconds);
    if (up >= 2147483647.0)
        return 2147483647;
    return std::max(1, static_cast<int>(up));
}

int VideoImporter::estimateDurationFromSize(qint64 bytes)
{
    const double seconds = std::floor(static_cast<double>(bytes) * 8.0 / 5242880.0);
    if (seconds >= 2147483647.0)
        return 2147483647;
    return std::max(1, static_cast<int>(seconds));
}

int VideoImporter::durationFromBanner(const QString &standardError)
{
    static const QRegularExpression durationLine(
        QStringLiteral("Duration:\\s*(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)"));
    const QRegularExpressionMatch match = durationLine.match(standardError);
    if (!match.hasMatch())
        return 0;
    const double seconds = match.captured(1).toLongLong() * 3600.0
                           + match.captured(2).toLongLong() * 60.0
                           + match.captured(3).toDouble();
    return roundUpSeconds(seconds);
}

bool VideoImporter::applyProbeJson(const QByteArray &json, ProjectContext *project,
                                   QString *message)
{
    QString parseError;
    const MediaProbeInfo info = MediaProbeInfo::fromJson(json, &parseError);
    if (!info.valid) {
        *message = tr("JSON 解析失败: %1").arg(parseError);
        return false;
    }
    return applyProbeInfo(info, project, message);
}

bool VideoImporter::applyProbeInfo(const MediaProbeInfo &info, ProjectContext *project, QString *message)
{
    project->source = info;
    const double duration = info.duration;
    if (info.hasVideo) {
        // Everything downstream works with the picture as it is shown: turned upright and with
        // square pixels. The stored size stays in the source record and in the log line.
        const QSize shown = info.displaySize();
        if (shown.width() > 0)
            project->width = shown.width();
        if (shown.height() > 0)
            project->height = shown.height();
        project->codecName = info.codecName;
        project->codecLongName = info.codecLongName;
        if (info.fps > 0 && info.fps < 300)
            project->fps = info.fps;
    }
    if (duration > 0)
        project->durationSec = roundUpSeconds(duration);

    *message = QStringLiteral("ffprobe JSON: %1x%2, %3, %4 fps, %5s")
                   .arg(QString::number(project->width), QString::number(project->height),
                        project->codecName, QString::number(project->fps, 'f', 2),
                        QString::number(project->durationSec));
    if (info.hasVideo && (info.rotation != 0 || !info.squarePixels())) {
        *message += QStringLiteral(" (stored %1x%2, rotation %3, SAR %4:%5)")
                        .arg(QString::number(info.storedWidth), QString::number(info.storedHeight),
                             QString::number(info.rotation), QString::number(info.sarNum),
                             QString::number(info.sarDen));
    }
    if (info.startTime > 0.1)
        *message += QStringLiteral(" (start %1s)").arg(QString::number(info.startTime, 'f', 3));
    return project->durationSec > 0;
}

// What the thread pool's measurement found: the video fields as the measurement left them on a
// project of its own, and how it went.
struct VideoImporter::Measurement
{
    QString path;
    bool measured = false;   // read in the process or by ffprobe, with a duration
    int bannerSeconds = 0;   // else: ffmpeg's banner, 0 when it gave none
    // Every reader that got to look at the file refused it: no guess is made for it.
    bool unreadable = false;
    QString refusal; // what the last reader said
    QString message;
    MediaProbeInfo source;
    int durationSec = 0;
    int width = 0;
    int height = 0;
    double fps = 0.0;
    QString codecName;
    QString codecLongName;
};

namespace {

// *read: the libraries opened the file (a program would say no more about it).
bool probeInProcess(const QString &path, ProjectContext *project, QString *message, bool *read)
{
    QString error;
    const MediaProbeInfo info = MediaReader::probe(path, &error);
    *read = info.valid;
    if (!info.valid) {
        *message = error;
        return false;
    }
    return VideoImporter::applyProbeInfo(info, project, message);
}

// *refused: ffprobe ran to its end and said it cannot read the file (unlike a missing, hanging or
// crashing ffprobe, which says nothing about the file).
bool probeWithFfprobe(const QString &ffprobe, const QString &path, int timeoutMs, ProjectContext *project,
                      QString *message, bool *refused)
{
    if (ffprobe.isEmpty()) {
        *message = VideoImporter::tr("未找到 ffprobe");
        return false;
    }
    // All streams, not only the first video stream: the audio track and the container's start
    // feed the source report from this same run.
    const MediaTools::RunResult run = MediaTools::runBlocking(ffprobe, MediaProbeInfo::probeArguments(path), timeoutMs);
    if (!run.finished) {
        *message = VideoImporter::tr("ffprobe 超时");
        return false;
    }
    if (run.crashed || run.exitCode != 0) {
        *refused = !run.crashed;
        *message = VideoImporter::tr("ffprobe 退出码=%1: %2")
                       .arg(QString::number(run.exitCode), QString::fromUtf8(run.standardError).left(300));
        return false;
    }
    return VideoImporter::applyProbeJson(run.standardOutput, project, message);
}

// *answered: ffmpeg ran to its end (with or without a duration in its banner).
int probeWithFfmpegBanner(const QString &ffmpeg, const QString &path, int timeoutMs, QString *message,
                          bool *answered)
{
    if (ffmpeg.isEmpty())
        return 0;
    const MediaTools::RunResult run = MediaTools::runBlocking(
        ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-i"), path}, timeoutMs);
    if (!run.finished) {
        *message = VideoImporter::tr("ffmpeg 探测超时");
        return 0;
    }
    *answered = true;
    const int seconds = VideoImporter::durationFromBanner(QString::fromUtf8(run.standardError));
    if (seconds <= 0)
        *message = VideoImporter::tr("ffmpeg stderr 无 Duration");
    return seconds;
}

} // namespace

VideoImporter::Request VideoImporter::requestFor(const QString &path) const
{
    Request request;
    request.path = path;
    request.ffmpeg = MediaTools::ffmpegProgram();
    request.ffprobe = MediaTools::ffprobeProgram(request.ffmpeg);
    request.timeoutMs = m_probeTimeoutMs;
    request.inProcess = m_inProcessReading;
    return request;
}

VideoImporter::Measurement VideoImporter::measure(const Request &request)
{
    // The file is read in the process first (the same facts and summary as the probe program's
    // JSON, without starting a program); a file the libraries cannot open goes the program road.
    ProjectContext scratch;
    Measurement result;
    result.path = request.path;
    bool read = false;
    bool readerRefused = false;
    if (request.inProcess) {
        result.measured = probeInProcess(request.path, &scratch, &result.message, &read);
        readerRefused = !read;
    }
    bool ffprobeRefused = false;
    if (!result.measured && !read)
        result.measured = probeWithFfprobe(request.ffprobe, request.path, request.timeoutMs, &scratch,
                                           &result.message, &ffprobeRefused);
    if (!result.measured) {
        result.refusal = result.message;
        bool bannerAnswered = false;
        result.bannerSeconds = probeWithFfmpegBanner(request.ffmpeg, request.path, request.timeoutMs,
                                                     &result.message, &bannerAnswered);
        // A guessed 1920x1080 only stands in for tools that could not say anything (missing,
        // hanging, crashing). A file the readers opened and refused, and in whose banner ffmpeg
        // finds no duration either, is no video: a guess would only fail later, at the audio.
        result.unreadable = !read && (readerRefused || ffprobeRefused) && bannerAnswered
                            && result.bannerSeconds <= 0;
    }
    result.source = scratch.source;
    result.durationSec = scratch.durationSec;
    result.width = scratch.width;
    result.height = scratch.height;
    result.fps = scratch.fps;
    result.codecName = scratch.codecName;
    result.codecLongName = scratch.codecLongName;
    return result;
}

bool VideoImporter::beginImport(const QString &path)
{
    // An answer still on its way belongs to the file chosen before this one.
    ++m_importSerial;
    const QFileInfo info(path);
    logLine(tr("开始导入: %1").arg(path));

    // A directory is not a video file, whatever its name ends with.
    if (!info.exists() || info.isDir()) {
        logLine(tr("失败：文件不存在"));
        emit importFinished(false, tr("文件不存在: %1").arg(path));
        return false;
    }
    if (!isSupportedFormat(path)) {
        logLine(tr("失败：扩展名不支持 .%1").arg(info.suffix()));
        emit importFinished(false,
                            tr("不支持的格式: .%1\n支持的格式: MP4, MOV, MKV, AVI, WebM").arg(info.suffix()));
        return false;
    }
    if (info.size() == 0) {
        logLine(tr("失败：文件大小为 0"));
        emit importFinished(false, tr("文件为空: %1").arg(info.fileName()));
        return false;
    }

    ProjectContext *project = m_context;
    m_previous = std::make_unique<PreviousVideo>(PreviousVideo{
        project->videoPath, project->fileName, project->fileSize, project->durationSec, project->width,
        project->height, project->fps, project->codecName, project->codecLongName, project->source,
        project->transcript, project->transcriptWords, project->clips, project->stage()});
    project->setStage(ProjectContext::Stage::Importing);
    logLine(tr("写入上下文，阶段=Importing"));

    project->clips.clear();
    emit project->clipsUpdated();
    project->setTranscript(QString());

    project->videoPath = info.absoluteFilePath();
    project->fileName = info.fileName();
    project->fileSize = info.size();
    project->durationSec = 0;
    project->width = 0;
    project->height = 0;
    project->fps = 0.0;
    project->codecName.clear();
    project->codecLongName.clear();
    project->source = MediaProbeInfo();
    return true;
}

void VideoImporter::importFile(const QString &path)
{
    if (!beginImport(path))
        return;
    const quint64 serial = m_importSerial;
    runOffThread(this, [request = requestFor(m_context->videoPath)] { return measure(request); },
                 [this, serial](const Measurement &measurement) {
                     if (serial == m_importSerial)
                         finishImport(measurement);
                 });
}

void VideoImporter::importFileBlocking(const QString &path)
{
    if (!beginImport(path))
        return;
    finishImport(measure(requestFor(m_context->videoPath)));
}

void VideoImporter::finishImport(const Measurement &measurement)
{
    ProjectContext *project = m_context;
    // The project may have been given another video meanwhile (a project opened): leave it be.
    if (project->videoPath != measurement.path)
        return;
    if (measurement.unreadable) {
        // Refused like a file that fails the first checks: the project gets back the video it
        // held before (cleared while the file was read).
        logLine(tr("失败：无法读取视频流（%1）").arg(measurement.refusal.trimmed()));
        const QString fileName = project->fileName;
        if (const std::unique_ptr<PreviousVideo> previous = std::move(m_previous)) {
            project->videoPath = previous->videoPath;
            project->fileName = previous->fileName;
            project->fileSize = previous->fileSize;
            project->durationSec = previous->durationSec;
            project->width = previous->width;
            project->height = previous->height;
            project->fps = previous->fps;
            project->codecName = previous->codecName;
            project->codecLongName = previous->codecLongName;
            project->source = previous->source;
            project->transcriptWords = previous->transcriptWords;
            project->clips = previous->clips;
            emit project->clipsUpdated();
            project->setTranscript(previous->transcript);
            // An import overtaken by this one has no stage of its own to go back to.
            project->setStage(previous->stage == ProjectContext::Stage::Importing ? ProjectContext::Stage::Idle
                                                                                  : previous->stage);
        } else {
            project->videoPath.clear();
            project->fileName.clear();
            project->fileSize = 0;
            project->setStage(ProjectContext::Stage::Idle);
        }
        emit importFinished(false, tr("无法读取视频: %1\n文件中找不到可读的视频流（文件可能已损坏，或并不是视频）")
                                       .arg(fileName));
        return;
    }
    project->source = measurement.source;
    project->durationSec = measurement.durationSec;
    project->width = measurement.width;
    project->height = measurement.height;
    project->fps = measurement.fps;
    project->codecName = measurement.codecName;
    project->codecLongName = measurement.codecLongName;
    if (measurement.measured) {
        logLine(tr("导入成功(ffprobe): %1，%2").arg(project->fileName, measurement.message));
    } else {
        int seconds = measurement.bannerSeconds;
        if (seconds <= 0)
            seconds = estimateDurationFromSize(project->fileSize);
        project->durationSec = seconds;
        if (project->width < 1)
            project->width = 1920;
        if (project->height < 1)
            project->height = 1080;
        if (project->codecName.isEmpty())
            project->codecName = QStringLiteral("unknown");
        logLine(tr("导入成功(回退): %1，大小=%2 字节，时长=%3 秒（%4）")
                    .arg(project->fileName, QString::number(project->fileSize),
                         QString::number(project->durationSec),
                         measurement.message.isEmpty() ? tr("无精确探测") : measurement.message));
    }

    m_previous.reset();
    emit project->videoInfoReady();
    project->setStage(ProjectContext::Stage::Idle);
    emit importFinished(true, tr("导入成功: %1 (%2 MB)")
                                  .arg(project->fileName,
                                       QString::number(project->fileSize / 1048576)));
}
