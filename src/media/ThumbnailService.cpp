/*
 * Builds a strip of thumbnails for a video by running ffmpeg once into a temporary folder, then
 * loading and scaling the JPEGs it writes. When a cache folder is set, the strip is also kept in a
 * per-video cache file. generateThumbnails reads the cache off the window's thread first and
 * starts ffmpeg only on a miss. onProcessFinished collects the pictures and writes the cache, then
 * cleanUp drops the process and removes the folder. m_running blocks overlapping runs, and
 * m_serial lets cancel() or a newer request discard a late cache result; outcomes arrive as
 * progressMessage and finished(bool).
 */
#include "ThumbnailService.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>

#include "app/ProcessLifetime.h"
#include "app/ProjectStore.h"
#include "app/RunLeftovers.h"
#include "diagnostics/AppLogger.h"
#include "media/MediaTools.h"
#include "media/OffThread.h"

namespace {

const QString kCategory = QStringLiteral("Thumbnail");
// Shared by all instances and read from any thread, hence atomic; it limits the blocking cover
// run.
std::atomic<int> coverTimeoutMs{15000};

void logLine(const QString &message)
{
    AppLogger::instance()->log(kCategory, message);
}

// Aspect ratio is kept, so one side can come out smaller than requested.
QImage scaledToFit(const QImage &image, int width, int height)
{
    return image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

ThumbnailService::ThumbnailService(QObject *parent)
    : QObject(parent)
{
}

ThumbnailService::~ThumbnailService()
{
    // Stops a running ffmpeg and removes its folder.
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

QStringList ThumbnailService::stripArguments(const QString &videoPath, int intervalSec, int width,
                                             int height, const QString &directory)
{
    // One frame every intervalSec seconds, with intervals under 1 counted as 1: 5 gives a rate of
    // 0.200000.
    const double rate = 1.0 / std::max(intervalSec, 1);
    // The pad after scale makes every picture exactly width × height with black bars, and -vsync
    // vfr stops ffmpeg from duplicating frames. The four-digit names sort in frame order.
    return {QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-i"), videoPath,
            QStringLiteral("-vf"),
            // round=up puts each output frame on its own label time instead of half an interval
            // later, and keeps a video shorter than half an interval from giving no picture;
            // start_time=0 anchors the labels at 0 when the video stream starts a little later.
            // Non-square pixels are made square first, so the pictures show the displayed shape.
            QStringLiteral("fps=%1:round=up:start_time=0,%4,"
                           "scale=%2:%3:force_original_aspect_ratio=decrease,"
                           "pad=%2:%3:(ow-iw)/2:(oh-ih)/2:color=black")
                .arg(QString::number(rate, 'f', 6), QString::number(width), QString::number(height),
                     MediaTools::squarePixelsFilter()),
            QStringLiteral("-q:v"), QStringLiteral("5"), QStringLiteral("-vsync"), QStringLiteral("vfr"),
            QDir(directory).filePath(QStringLiteral("thumb_%04d.jpg"))};
}

QStringList ThumbnailService::coverArguments(const QString &videoPath, int width, int height,
                                             const QString &outputPath)
{
    // -ss 0 and -vframes 1 take the first frame, through the same square-pixel, fit and pad chain
    // as the strip.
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
    // A request during a run is ignored, not queued.
    if (m_running)
        return;
    m_running = true;
    m_thumbnails.clear();
    m_thumbWidth = width;
    m_thumbHeight = height;
    m_cacheFile.clear();
    m_cacheStamp.clear();
    // The serial taken here tells the cache callback whether its request is still the latest.
    const quint64 serial = ++m_serial;

    if (m_cacheDirectory.isEmpty()) {
        startProcess(videoPath, durationSec, intervalSec);
        return;
    }
    // The fingerprint reads two MiB of the video: off the window's thread.
    runOffThread(
        this,
        [videoPath, directory = m_cacheDirectory, intervalSec, width, height] {
            // Runs off the window's thread, so it touches no member, only the copied values.
            return readStripCache(videoPath, directory, intervalSec, width, height);
        },
        [this, serial, videoPath, durationSec, intervalSec](const CachedStrip &cached) {
            if (serial != m_serial || !m_running)
                return; // cancelled, or another video asked for since
            m_cacheFile = cached.file;
            m_cacheStamp = cached.stamp;
            if (cached.images.isEmpty()) {
                startProcess(videoPath, durationSec, intervalSec);
                return;
            }
            // Cached images are scaled again to the current size.
            for (const QImage &image : cached.images)
                m_thumbnails.append(scaledToFit(image, m_thumbWidth, m_thumbHeight));
            const int count = int(m_thumbnails.size());
            logLine(QStringLiteral("thumbnail strip reused: %1 frames from %2").arg(QString::number(count), cached.file));
            // m_running is cleared before the signals, so a receiver can start a new run at once.
            m_running = false;
            emit progressMessage(tr("缩略图就绪（%1 帧）").arg(count));
            emit finished(true);
        });
}

void ThumbnailService::startProcess(const QString &videoPath, int durationSec, int intervalSec)
{
    const int width = m_thumbWidth;
    const int height = m_thumbHeight;
    const QString ffmpeg = MediaTools::ffmpegProgram();
    if (ffmpeg.isEmpty()) {
        logLine(tr("未配置 FFmpeg，无法生成缩略图"));
        m_running = false;
        emit finished(false);
        return;
    }
    QTemporaryDir tempDir;
    // The folder must outlive this QTemporaryDir so ffmpeg can write to it. It is recorded with
    // RunLeftovers and removed in cleanUp.
    tempDir.setAutoRemove(false);
    if (!tempDir.isValid()) {
        m_running = false;
        emit finished(false);
        return;
    }
    m_tempDirPath = tempDir.path();
    RunLeftovers::recordFolder(m_tempDirPath);

    const QStringList args = stripArguments(videoPath, intervalSec, width, height, m_tempDirPath);
    logLine(tr("生成缩略图: 间隔=%1s, 尺寸=%2x%3, 预计=%4帧")
                .arg(QString::number(intervalSec), QString::number(width), QString::number(height),
                     QString::number(std::max(intervalSec > 0 ? durationSec / intervalSec : 0, 1))));
    emit progressMessage(tr("正在生成缩略图时间轴…"));
    // A progressMessage receiver may have called cancel(), which clears m_running; then no process
    // is started.
    if (!m_running)
        return; // a receiver cancelled

    auto *process = new QProcess(this);
    ProcessLifetime::endWithParent(process);
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                // Only the current process is handled; one already replaced or discarded is
                // ignored.
                if (process == m_process)
                    onProcessFinished(exitCode, status);
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // A crash is reported through the finished handler, which logs the failed exit.
        if (m_running && process == m_process && error != QProcess::Crashed)
            logLine(tr("FFmpeg 进程错误: %1").arg(int(error)));
    });
    // The strip run's console output is not needed; let it go nowhere instead of filling a buffer.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    m_process = process;
    process->start(ffmpeg, args);
    // waitForStarted blocks the calling thread for up to m_startTimeoutMs.
    if (!process->waitForStarted(m_startTimeoutMs)) {
        logLine(tr("无法启动 ffmpeg"));
        cleanUp();
        m_running = false;
        emit finished(false);
    }
}

void ThumbnailService::onProcessFinished(int exitCode, QProcess::ExitStatus status)
{
    if (!m_running)
        return;
    QProcess *process = m_process;
    m_process = nullptr;
    if (process) {
        // This runs inside the process's own signal, so the process is deleted later, not at once.
        // m_process is cleared first, so cleanUp does not discard it again.
        process->disconnect(this);
        process->deleteLater();
    }
    if (exitCode != 0 || status != QProcess::NormalExit) {
        logLine(tr("FFmpeg 缩略图生成失败 (exit=%1)").arg(exitCode));
        cleanUp();
        m_running = false;
        emit finished(false);
        return;
    }
    const QDir dir(m_tempDirPath);
    const QStringList files =
        dir.entryList({QStringLiteral("thumb_*.jpg")}, QDir::Files, QDir::Name);
    // Sorted by name, which with four-digit numbering is frame order; files that do not load are
    // skipped.
    for (const QString &file : files) {
        const QImage image(dir.filePath(file));
        if (!image.isNull())
            m_thumbnails.append(scaledToFit(image, m_thumbWidth, m_thumbHeight));
    }
    const int count = int(m_thumbnails.size());
    logLine(tr("缩略图生成完成: %1 帧").arg(count));
    // writeCache must run before cleanUp, which deletes the JPEGs it copies.
    writeCache();
    cleanUp();
    m_running = false;
    emit progressMessage(tr("缩略图就绪（%1 帧）").arg(count));
    emit finished(true);
}

void ThumbnailService::cleanUp()
{
    QProcess *process = m_process;
    // Cleared before discarding, so a late finished signal fails the process == m_process check.
    m_process = nullptr;
    MediaTools::discardProcess(process, m_stopWaitMs);
    if (!m_tempDirPath.isEmpty()) {
        QDir(m_tempDirPath).removeRecursively();
        RunLeftovers::release(m_tempDirPath);
        m_tempDirPath.clear();
    }
}

void ThumbnailService::writeCache()
{
    // This runs only when the cache read set a file and a stamp and at least one frame loaded.
    if (m_cacheFile.isEmpty() || m_cacheStamp.isEmpty() || m_thumbnails.isEmpty())
        return;
    // The pictures as ffmpeg wrote them: already small JPEGs, kept byte for byte.
    QList<QByteArray> pictures;
    const QDir dir(m_tempDirPath);
    for (const QString &file : dir.entryList({QStringLiteral("thumb_*.jpg")}, QDir::Files, QDir::Name)) {
        QFile picture(dir.filePath(file));
        if (picture.open(QIODevice::ReadOnly))
            pictures.append(picture.readAll());
    }
    if (!writeStripCache(m_cacheFile, m_cacheStamp, pictures))
        logLine(QStringLiteral("thumbnail strip not kept: %1").arg(m_cacheFile));
}

ThumbnailService::CachedStrip ThumbnailService::readStripCache(const QString &videoPath,
                                                               const QString &directory,
                                                               int intervalSec, int width, int height)
{
    CachedStrip cached;
    const ProjectStore::Fingerprint fingerprint = ProjectStore::fingerprintOf(videoPath);
    if (fingerprint.isNull())
        return cached;
    // Named by the fingerprint key, so each video has one strip whatever its settings, and the
    // stamp decides whether the strip still fits.
    cached.file = QDir(directory).filePath(fingerprint.key() + QStringLiteral(".strip"));
    // The modification time counts here too: a strip is cheap to make again, a wrong one misleads.
    cached.stamp = QByteArray::number(kCacheFormat) + '|' + QByteArray::number(fingerprint.size) + '|'
                   + QByteArray::number(fingerprint.modifiedMs) + '|' + fingerprint.headTailSha256
                   + '|' + QByteArray::number(intervalSec) + '|' + QByteArray::number(width) + 'x'
                   + QByteArray::number(height);
    QFile file(cached.file);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxCacheBytes)
        return cached;
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    QByteArray stamp;
    qint32 count = 0;
    in >> magic >> stamp >> count;
    // A mismatch returns file and stamp set but no images, which the caller treats as a miss; the
    // new strip later replaces this file.
    if (in.status() != QDataStream::Ok || magic != kCacheMagic || stamp != cached.stamp || count <= 0
        || count > kMaxCachedFrames)
        return cached;
    QList<QImage> images;
    for (qint32 i = 0; i < count; ++i) {
        QByteArray bytes;
        in >> bytes;
        QImage image;
        // One unreadable picture discards the whole strip.
        if (in.status() != QDataStream::Ok || !image.loadFromData(bytes, "JPG"))
            return cached;
        images.append(image);
    }
    cached.images = images;
    // Used: the last to be pruned.
    file.close();
    QFile touched(cached.file);
    // Touching the modification time ranks this strip as newest when writeStripCache prunes by
    // time.
    if (touched.open(QIODevice::ReadWrite))
        touched.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    return cached;
}

bool ThumbnailService::writeStripCache(const QString &path, const QByteArray &stamp,
                                       const QList<QByteArray> &pictures)
{
    if (pictures.isEmpty() || pictures.size() > kMaxCachedFrames)
        return false;
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // QSaveFile replaces the target only on commit, so a failed write leaves any older strip in
    // place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_6_4);
    // The layout readStripCache expects, with the same stream version: magic, stamp, count, then
    // each JPEG as a byte array.
    out << kCacheMagic << stamp << qint32(pictures.size());
    for (const QByteArray &picture : pictures)
        out << picture;
    if (out.status() != QDataStream::Ok || !file.commit())
        return false;
    // Keep the folder small: the strips used longest ago go first.
    const QFileInfoList strips = QDir(info.absolutePath())
                                     .entryInfoList({QStringLiteral("*.strip")}, QDir::Files, QDir::Time);
    // QDir::Time lists the newest first, so the strip just written stays and every one past
    // kMaxCachedStrips is removed.
    for (qsizetype i = kMaxCachedStrips; i < strips.size(); ++i)
        QFile::remove(strips.at(i).absoluteFilePath());
    return true;
}

void ThumbnailService::cancel()
{
    // The serial rises even when idle, so a pending cache read's result is dropped.
    ++m_serial;
    if (!m_running)
        return;
    cleanUp();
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
    // Blocks the caller for up to coverFrameTimeoutMs. The temporary folder and cover.jpg are
    // removed when tempDir goes out of scope.
    const MediaTools::RunResult run = MediaTools::runBlocking(
        ffmpeg, coverArguments(videoPath, width, height, output), coverFrameTimeoutMs());
    // A timeout, crash, non-zero exit or unreadable picture each give a null image.
    if (!run.finished || run.crashed || run.exitCode != 0)
        return {};
    const QImage image(output);
    if (image.isNull())
        return {};
    return scaledToFit(image, width, height);
}
