#include "ThumbnailService.h"

#include <QDir>
#include <QThreadPool>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>

#include "diagnostics/AppLogger.h"
#include "media/FrameGrabber.h"
#include "media/MediaTools.h"
#include "media/OffThread.h"

namespace {

const QString kCategory = QStringLiteral("Thumbnail");
std::atomic<int> coverTimeoutMs{15000};
std::atomic<int> activeWorkerCount{0};

void logLine(const QString &message)
{
    AppLogger::instance()->log(kCategory, message);
}

QImage scaledToFit(const QImage &image, int width, int height)
{
    return image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// One strip run: its cancel flag, shared with the workers, and their answers.
struct ThumbnailService::Run
{
    std::atomic<bool> cancelled{false};
    int pending = 0;
    QList<FrameGrabber::Result> parts;
};

ThumbnailService::ThumbnailService(QObject *parent)
    : QObject(parent)
    , m_pool(new QThreadPool(this))
{
    m_pool->setMaxThreadCount(2);
}

ThumbnailService::~ThumbnailService()
{
    cancel();
}

int ThumbnailService::coverFrameTimeoutMs()
{
    return coverTimeoutMs.load();
}

void ThumbnailService::setCoverFrameTimeoutMs(int ms)
{
    coverTimeoutMs.store(ms);
}

QStringList ThumbnailService::coverArguments(const QString &videoPath, int width, int height,
                                             const QString &outputPath)
{
    return {QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-ss"),
            QStringLiteral("0"), QStringLiteral("-i"), videoPath, QStringLiteral("-vframes"),
            QStringLiteral("1"), QStringLiteral("-vf"),
            QStringLiteral("%3,scale=%1:%2:force_original_aspect_ratio=decrease,"
                           "pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=black")
                .arg(QString::number(width), QString::number(height), MediaTools::squarePixelsFilter()),
            QStringLiteral("-q:v"), QStringLiteral("5"), outputPath};
}

void ThumbnailService::generateThumbnails(const QString &videoPath, int durationSec,
                                          int intervalSec, int width, int height)
{
    if (m_running)
        return;
    m_running = true;
    m_thumbnails.clear();
    m_thumbWidth = width;
    m_thumbHeight = height;

    if (MediaTools::ffmpegProgram().isEmpty()) {
        logLine(tr("未配置 FFmpeg，无法生成缩略图"));
        m_running = false;
        emit finished(false);
        return;
    }

    const int estimate = std::max(intervalSec > 0 ? durationSec / intervalSec : 0, 1);
    logLine(tr("生成缩略图: 间隔=%1s, 尺寸=%2x%3, 预计=%4帧")
                .arg(QString::number(intervalSec), QString::number(width), QString::number(height),
                     QString::number(estimate)));
    emit progressMessage(tr("正在生成缩略图时间轴…"));
    if (!m_running)
        return; // a receiver cancelled

    // A thumbnail every interval from 0 up to the end of the last frame, as a frame-rate filter
    // picks them: the frame on screen at each label time. The first worker takes the first half
    // of the expected labels, the second the rest up to the real end of the video, whatever
    // length the caller expected.
    auto run = std::make_shared<Run>();
    m_run = run;
    const double step = std::max(intervalSec, 1);
    const QSize box(width, height);
    int labels = 0;
    while (labels * step < durationSec)
        ++labels;
    const int firstHalf = labels >= 2 ? labels / 2 : 0;
    run->pending = firstHalf > 0 ? 2 : 1;
    run->parts.resize(run->pending);
    const auto start = [this, run, videoPath, step, box](int part, int first, int count) {
        activeWorkerCount.fetch_add(1);
        runOffThread(
            m_pool, this,
            [run, videoPath, step, box, first, count] {
                FrameGrabber::Result result =
                    FrameGrabber::framesEvery(videoPath, first, step, count, box, &run->cancelled);
                activeWorkerCount.fetch_sub(1);
                return result;
            },
            [this, run, part](FrameGrabber::Result result) {
                run->parts[part] = std::move(result);
                --run->pending;
                onWorkerDone(run);
            });
    };
    if (firstHalf > 0) {
        start(0, 0, firstHalf);
        start(1, firstHalf, -1);
    } else {
        start(0, 0, -1);
    }
}

void ThumbnailService::onWorkerDone(const std::shared_ptr<Run> &run)
{
    if (!m_running || run != m_run || run->pending > 0)
        return;
    m_run.reset();
    for (const FrameGrabber::Result &part : std::as_const(run->parts)) {
        if (!part.error.isEmpty()) {
            logLine(tr("FFmpeg 缩略图生成失败 (exit=%1)").arg(part.errorCode));
            logLine(part.error);
            m_running = false;
            emit finished(false);
            return;
        }
    }
    // The labels run on from one part into the next unless a part met the end of the video.
    for (const FrameGrabber::Result &part : std::as_const(run->parts)) {
        for (const QImage &image : part.images)
            m_thumbnails.append(scaledToFit(image, m_thumbWidth, m_thumbHeight));
        if (part.ended)
            break;
    }
    const int count = int(m_thumbnails.size());
    logLine(tr("缩略图生成完成: %1 帧").arg(count));
    m_running = false;
    emit progressMessage(tr("缩略图就绪（%1 帧）").arg(count));
    emit finished(true);
}

int ThumbnailService::activeWorkers()
{
    return activeWorkerCount.load();
}

void ThumbnailService::cancel()
{
    if (!m_running)
        return;
    // The workers see the flag between two frames and end; their answers are dropped.
    if (m_run)
        m_run->cancelled.store(true);
    m_run.reset();
    m_running = false;
}

QImage ThumbnailService::extractCoverFrame(const QString &videoPath, int width, int height)
{
    const QString ffmpeg = MediaTools::ffmpegProgram();
    if (ffmpeg.isEmpty())
        return {};
    QTemporaryDir tempDir;
    if (!tempDir.isValid())
        return {};
    const QString output = tempDir.filePath(QStringLiteral("cover.jpg"));
    const MediaTools::RunResult run = MediaTools::runBlocking(
        ffmpeg, coverArguments(videoPath, width, height, output), coverFrameTimeoutMs());
    if (!run.finished || run.crashed || run.exitCode != 0)
        return {};
    const QImage image(output);
    if (image.isNull())
        return {};
    return scaledToFit(image, width, height);
}
