/*
 * Drives an ffmpeg child process that renders part of a clip with the export's own filter chain
 * and streams raw RGBA frames over standard output. Frames arrive either paced in real time for
 * playback or as one still. start and grabFrame each stop any previous run, fix the frame size,
 * build the arguments (which may write a caption file into a private temporary folder) and launch.
 * onReadyRead cuts the byte stream into frames: in playback they are queued and the display timer
 * emits one per tick; otherwise each is emitted at once. m_process is the single current run, and
 * every signal handler checks its sender against it.
 */
#include "PreviewPipeline.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "app/ProcessLifetime.h"
#include "app/RunLeftovers.h"
#include "diagnostics/AppLogger.h"
#include "media/FrameLook.h"
#include "media/MediaTools.h"
#include "media/SubtitleGenerator.h"
#include "media/VideoExportService.h"

namespace {

const QString kCategory = QStringLiteral("preview");

QString threeDecimals(double value)
{
    return QString::number(value, 'f', 3);
}

int evenAtLeastTwo(int value)
{
    // Rounds down to even and never goes below two: 7 gives 6, while 1 and 0 give 2.
    return std::max(2, value - value % 2);
}

} // namespace

PreviewPipeline::PreviewPipeline(QObject *parent)
    : QObject(parent)
    , m_displayTimer(new QTimer(this))
{
    m_displayTimer->setInterval(kDisplayIntervalMs);
    connect(m_displayTimer, &QTimer::timeout, this, &PreviewPipeline::onDisplayTick);
}

PreviewPipeline::~PreviewPipeline()
{
    stop();
}

bool PreviewPipeline::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

QString PreviewPipeline::processWorkingDirectory() const
{
    return m_process ? m_process->workingDirectory() : QString();
}

QSize PreviewPipeline::previewSizeFor(const Options &options)
{
    // An explicit preview size wins over the export size. The size is then scaled down only when
    // its long side passes kMaxPreviewSide, keeping the shape. For example, a long side twice the
    // limit halves both sides.
    const QSize exportSize = VideoExportService::resolveOutputSize(
        options.aspectRatio, options.sourceWidth, options.sourceHeight);
    double w = options.previewWidth >= 1 ? options.previewWidth : exportSize.width();
    double h = options.previewHeight >= 1 ? options.previewHeight : exportSize.height();
    const double longSide = std::max(w, h);
    if (longSide > kMaxPreviewSide) {
        const double factor = kMaxPreviewSide / longSide;
        w = std::round(w * factor);
        h = std::round(h * factor);
    }
    return {evenAtLeastTwo(int(w)), evenAtLeastTwo(int(h))};
}

int PreviewPipeline::resolvePreviewSize(const Options &options)
{
    const QSize size = previewSizeFor(options);
    m_frameWidth = size.width();
    m_frameHeight = size.height();
    // Four bytes per pixel because the output format is rgba. onReadyRead cuts the stream at
    // exactly this many bytes, so this must match the scale that buildVideoFilter appends.
    m_frameBytes = m_frameWidth * m_frameHeight * 4;
    return m_frameBytes;
}

QString PreviewPipeline::prepareSubtitleFile(const Options &options)
{
    // Without burnt subtitles or a transcript no file is written, and buildArgs then removes any
    // earlier one.
    if (!options.burnSubtitles || options.transcript.isEmpty())
        return {};
    // A private directory rather than one fixed name in the shared temporary folder, which any
    // other user of the machine could have planted or could read.
    if (!m_subtitleDir || !m_subtitleDir->isValid()) {
        // The directory is created once and reused by later runs of this pipeline; only the file
        // inside is removed between runs.
        m_subtitleDir = std::make_unique<QTemporaryDir>();
        if (!m_subtitleDir->isValid())
            return {};
        // Removed at the next start if the run is killed; gone with the pipeline otherwise.
        RunLeftovers::recordFolder(m_subtitleDir->path());
    }
    const QString path = QDir(m_subtitleDir->path()).filePath(kSubtitleFileName);
    const QSize exportSize = VideoExportService::resolveOutputSize(
        options.aspectRatio, options.sourceWidth, options.sourceHeight);
    // The export's own caption file for the clip and style.
    const bool wholeClip = options.captionEnd > options.captionStart;
    // A caption range, when given, is captioned whole rather than just the clip. Without one, a
    // clip at 12 s lasting 5 s gives captions for 12 to 17 s.
    const double start = wholeClip ? options.captionStart : options.clipStart;
    const double end = wholeClip ? options.captionEnd : options.clipStart + options.clipDuration;
    // If either the caption writing or the framing placement fails, the path is empty, so the
    // preview runs without subtitles rather than with a half-made file.
    if (SubtitleGenerator::writeClipCaptions(path, options.transcript, options.words, start, end,
                                             options.subtitleStyle, exportSize.width(), exportSize.height(),
                                             options.captionLook)
            != SubtitleGenerator::CaptionFile::Written
        || !options.framing.placeCaptionsInFile(path, exportSize.width(), exportSize.height(),
                                                start - options.framingOrigin))
        return {};
    return path;
}

QString PreviewPipeline::buildVideoFilter(const Options &options) const
{
    // The export's own description of the picture: the same colour steps, crop or fill,
    // subtitles and watermark, composed at export size and scaled down last.
    const QSize exportSize = VideoExportService::resolveOutputSize(
        options.aspectRatio, options.sourceWidth, options.sourceHeight);
    FrameLook look;
    look.width = exportSize.width();
    look.height = exportSize.height();
    look.blurFill = options.blurFill;
    look.watermark = options.watermark;
    look.framing = options.framing;
    // -ss before -i makes filter time start at zero at clipStart, so framing timed from
    // framingOrigin is shifted by the difference.
    look.framingTimeShift = options.clipStart - options.framingOrigin;
    // Named without a directory: ffmpeg runs in the subtitle file's directory.
    if (!m_subtitlePath.isEmpty()) {
        look.subtitleFileName = QFileInfo(m_subtitlePath).fileName();
        if (options.captionEnd > options.captionStart)
            look.subtitleTimeShift = std::max(options.clipStart - options.captionStart, 0.0);
    }
    look.squarePixels = options.squarePixels;
    look.eightBit420 = options.eightBit420;
    look.hdr = options.hdr;
    QString filter = look.filterChain();
    // The scale comes last so the look is composed at export size. It is skipped while no frame
    // size has been resolved.
    if (m_frameWidth > 0 && m_frameHeight > 0)
        filter += QStringLiteral(",scale=%1:%2").arg(m_frameWidth).arg(m_frameHeight);
    return filter;
}

QStringList PreviewPipeline::buildArgs(const Options &options, int frameCount, bool realtime)
{
    // -loglevel error keeps standard error to real errors, which onProcessFinished logs after a
    // failed run.
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-ss"), threeDecimals(options.clipStart)};
    // -re paces reading at the source's own rate for playback; a single grab reads as fast as it
    // can.
    if (realtime)
        args << QStringLiteral("-re");
    args << QStringLiteral("-i") << options.videoPath << QStringLiteral("-t")
         << threeDecimals(options.clipDuration);

    // This must come before buildVideoFilter, which names the caption file from m_subtitlePath.
    const QString subtitlePath = prepareSubtitleFile(options);
    if (subtitlePath.isEmpty())
        removeSubtitleFile();
    m_subtitlePath = subtitlePath;

    const QString filter = buildVideoFilter(options);
    if (!filter.isEmpty()) {
        // -vf takes one linear chain; a description holding ';' joins several chains and needs
        // -filter_complex.
        args << (filter.contains(QLatin1Char(';')) ? QStringLiteral("-filter_complex")
                                                   : QStringLiteral("-vf"))
             << filter;
    }
    if (frameCount > 0)
        args << QStringLiteral("-frames:v") << QString::number(frameCount);
    // Raw RGBA frames on standard output with audio dropped: the byte layout onReadyRead expects.
    args << QStringLiteral("-f") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt")
         << QStringLiteral("rgba") << QStringLiteral("-an") << QStringLiteral("pipe:1");
    return args;
}

void PreviewPipeline::start(const Options &options)
{
    // The previous run and its caption file are cleared before the new size and subtitle are set.
    stop();
    m_playbackMode = true;
    resolvePreviewSize(options);
    m_buffer.clear();
    m_queue.clear();
    const QStringList args = buildArgs(options, 0, true);
    launch(args, QStringLiteral("PreviewPipeline: %1 %2"),
           QT_TR_NOOP("Failed to start FFmpeg for preview"), true);
}

void PreviewPipeline::grabFrame(const Options &options, double offset)
{
    stop();
    m_playbackMode = false;
    Options single = options;
    // offset is measured from clipStart. The one-second duration bounds what is read, and
    // -frames:v 1 stops after the first picture.
    single.clipStart = options.clipStart + offset;
    single.clipDuration = 1.0;
    resolvePreviewSize(single);
    m_buffer.clear();
    m_queue.clear();
    const QStringList args = buildArgs(single, 1, false);
    launch(args, QStringLiteral("PreviewPipeline grabFrame: %1 %2"),
           QT_TR_NOOP("Failed to start FFmpeg for frame grab"), false);
}

void PreviewPipeline::launch(const QStringList &args, const QString &logPrefix,
                             const char *failureText, bool startTimer)
{
    const QString program = MediaTools::ffmpegProgram();
    AppLogger::instance()->debug(kCategory, logPrefix.arg(program, args.join(QLatin1Char(' '))));

    // Each handler compares its process with m_process, so signals from a run that stop or a newer
    // launch has replaced are ignored.
    auto *process = new QProcess(this);
    ProcessLifetime::endWithParent(process);
    process->setReadChannel(QProcess::StandardOutput);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process == m_process)
            onReadyRead();
    });
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                if (process == m_process)
                    onProcessFinished(exitCode, status);
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process == m_process)
            onProcessError(error);
    });
    if (!m_subtitlePath.isEmpty())
        process->setWorkingDirectory(QFileInfo(m_subtitlePath).absolutePath());

    m_process = process;
    // m_starting marks the blocking wait so onProcessError leaves a FailedToStart to the message
    // emitted below.
    m_starting = true;
    process->start(program, args);
    // This blocks the calling thread for up to m_startTimeoutMs.
    const bool started = process->waitForStarted(m_startTimeoutMs);
    m_starting = false;
    if (started) {
        if (startTimer)
            m_displayTimer->start();
        return;
    }
    emit errorOccurred(tr(failureText));
    // m_process is cleared before discarding, so late signals from the failed process are dropped;
    // its caption file goes too.
    m_process = nullptr;
    MediaTools::discardProcess(process, m_stopWaitMs);
    removeSubtitleFile();
}

void PreviewPipeline::onReadyRead()
{
    if (!m_process)
        return;
    // Reads accumulate, and a partial frame waits in m_buffer until the rest arrives.
    m_buffer += m_process->readAllStandardOutput();
    if (m_frameBytes <= 0)
        return;
    while (m_buffer.size() >= m_frameBytes) {
        // The image wraps the buffer's bytes without owning them, so the copy must be taken before
        // remove shifts the buffer.
        const QImage wrapped(reinterpret_cast<const uchar *>(m_buffer.constData()), m_frameWidth,
                             m_frameHeight, m_frameWidth * 4, QImage::Format_RGBA8888);
        const QImage frame = wrapped.copy();
        m_buffer.remove(0, m_frameBytes);
        if (m_playbackMode) {
            // The queue is capped at kMaxQueuedFrames by dropping the oldest, so a slow display
            // skips frames instead of falling ever further behind the process.
            if (m_queue.size() > kMaxQueuedFrames - 1)
                m_queue.removeFirst();
            m_queue.append(frame);
        } else {
            emit frameReady(frame);
            // A receiver may call stop, start or grabFrame here, which clears or replaces
            // m_process and m_buffer, so the loop must end.
            if (!m_process)
                return; // a receiver started something else
        }
    }
}

void PreviewPipeline::onDisplayTick()
{
    // One queued frame per tick. The timer stops only when the queue is empty and the process has
    // ended, so frames read just before the exit are still shown.
    if (!m_queue.isEmpty()) {
        emit frameReady(m_queue.takeFirst());
        return;
    }
    if (isRunning())
        return;
    m_displayTimer->stop();
}

void PreviewPipeline::onProcessFinished(int exitCode, QProcess::ExitStatus status)
{
    // A local copy, because onReadyRead may emit frameReady and a receiver may replace m_process.
    QProcess *process = m_process;
    if (!process)
        return;
    // Frames written just before the exit may not have been read yet.
    onReadyRead();
    if (process != m_process)
        return;
    // A nonzero exit or a crash is logged with up to 500 characters of standard error; finished is
    // emitted either way.
    if (exitCode != 0 || status != QProcess::NormalExit) {
        const QString errorText = QString::fromUtf8(process->readAllStandardError()).left(500);
        AppLogger::instance()->warn(kCategory, QStringLiteral("PreviewPipeline exit=%1: %2")
                                                   .arg(QString::number(exitCode), errorText));
    }
    m_process = nullptr;
    process->disconnect(this);
    process->deleteLater();
    removeSubtitleFile();
    emit finished();
}

void PreviewPipeline::onProcessError(QProcess::ProcessError error)
{
    // A failed start is reported once, by the start itself.
    if (error == QProcess::Crashed || (m_starting && error == QProcess::FailedToStart))
        return;
    // Other errors are reported by their numeric QProcess::ProcessError value. A crash is skipped
    // because onProcessFinished already logs it.
    emit errorOccurred(tr("FFmpeg preview error: %1").arg(int(error)));
}

void PreviewPipeline::stop()
{
    m_displayTimer->stop();
    if (m_process) {
        QProcess *process = m_process;
        // m_process is cleared before the kill so the handlers above ignore the dying process.
        m_process = nullptr;
        process->disconnect(this);
        MediaTools::discardProcess(process, m_stopWaitMs);
    }
    m_buffer.clear();
    m_queue.clear();
    m_playbackMode = false;
    removeSubtitleFile();
}

void PreviewPipeline::removeSubtitleFile()
{
    // Only the file is removed; the temporary directory stays for the next run.
    if (!m_subtitlePath.isEmpty() && QFile::exists(m_subtitlePath))
        QFile::remove(m_subtitlePath);
    m_subtitlePath.clear();
}
