#include "VideoExportService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/ProcessLifetime.h"
#include "app/ProjectContext.h"
#include "app/RunLeftovers.h"
#include "media/ExportLog.h"
#include "media/FrameLook.h"
#include "media/LoudnessPass.h"
#include "media/OffThread.h"
#include "media/OutputGuard.h"
#include "media/MediaTools.h"
#include "media/SubtitleGenerator.h"

namespace {


using exportlog::logLine;

QString threeDecimals(double value)
{
    return QString::number(value, 'f', 3);
}

QString zeroPadded(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// Cuts to at most n UTF-16 units without leaving half of a surrogate pair behind.
QString leftWhole(const QString &text, int n)
{
    if (text.size() <= n)
        return text;
    QString cut = text.left(n);
    if (!cut.isEmpty() && cut.back().isHighSurrogate())
        cut.chop(1);
    return cut;
}

// Cuts a file name part to at most n UTF-16 units at the last word boundary that fits, so a long
// title loses whole words; the separators left at the cut go too. One word longer than n is cut
// inside it.
QString cutAtWord(const QString &text, int n)
{
    if (text.size() <= n)
        return text;
    // Underscores stand for the spaces of the title; the boundary finder would join words at them.
    QString words = text;
    words.replace(QLatin1Char('_'), QLatin1Char(' '));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, words);
    finder.setPosition(n);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    static const QRegularExpression separatorsAtEnd(QStringLiteral("[\\s_.\\-,;]+$"));
    QString cut = text.left(std::max<qsizetype>(finder.position(), 0));
    cut.remove(separatorsAtEnd);
    return cut.isEmpty() ? leftWhole(text, n) : cut;
}

} // namespace

VideoExportService::VideoExportService(QObject *parent)
    : QObject(parent)
{
}

VideoExportService::~VideoExportService()
{
    // Receivers may already be half torn down when the owner is being destroyed: cancel quietly.
    if (m_running) {
        const QSignalBlocker blocker(this);
        cancelExport();
    }
    discardProcess();
    discardAhead();
}

bool VideoExportService::canUseFastCopy(const QString &aspectRatio, int sourceWidth,
                                        int sourceHeight, bool burnSubtitles, bool blurFill,
                                        bool watermark)
{
    return !burnSubtitles && !blurFill && !watermark
           && aspectRatioMatchesSource(aspectRatio, sourceWidth, sourceHeight);
}

bool VideoExportService::aspectRatioMatchesSource(const QString &aspectRatio, int sourceWidth,
                                                  int sourceHeight)
{
    if (sourceWidth <= 0 || sourceHeight <= 0)
        return false;
    const QStringList parts = aspectRatio.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return false;
    bool okA = false;
    bool okB = false;
    const int a = parts.at(0).trimmed().toInt(&okA);
    const int b = parts.at(1).trimmed().toInt(&okB);
    if (!okA || !okB || a <= 0 || b <= 0)
        return false;
    const qint64 wb = qint64(sourceWidth) * b;
    const qint64 ha = qint64(sourceHeight) * a;
    return std::llabs(wb - ha) * 100 < std::max(wb, ha) * 2;
}

QSize VideoExportService::resolveOutputSize(const QString &aspectRatio, int sourceWidth,
                                            int sourceHeight)
{
    Q_UNUSED(sourceWidth)
    Q_UNUSED(sourceHeight)
    if (aspectRatio == QLatin1String("16:9"))
        return {1920, 1080};
    if (aspectRatio == QLatin1String("1:1"))
        return {1080, 1080};
    if (aspectRatio == QLatin1String("4:5"))
        return {1080, 1350};
    return {1080, 1920};
}

QString VideoExportService::sanitizeFilename(const QString &name)
{
    static const QRegularExpression forbidden(QStringLiteral("[<>:\"/\\\\|?*]"));
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    // A shortened title's ellipsis ("…" or three dots and more) says nothing in a file name.
    static const QRegularExpression innerEllipsis(QStringLiteral("(?<=\\w)(?:\u2026|\\.{3,})+(?=\\w)"));
    static const QRegularExpression ellipsis(QStringLiteral("(?:\u2026|\\.{3,})+"));
    QString result = name;
    result.replace(innerEllipsis, QStringLiteral("_"));
    result.remove(ellipsis);
    result.replace(forbidden, QStringLiteral("_"));
    result.replace(whitespace, QStringLiteral("_"));
    // Control characters are not valid in every file system's names, and invisible format
    // characters (a right-to-left override, say) would make the name read as something else.
    for (QChar &c : result) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('_');
    }
    result = cutAtWord(result.trimmed(), 80);
    // Windows drops a trailing dot from a name, and "title." reads as a cut-off sentence.
    while (result.endsWith(QLatin1Char('.')))
        result.chop(1);
    return result;
}

QString VideoExportService::outputBaseName(int clipIndex, const QString &title, const QString &aspectRatio)
{
    QString name = sanitizeFilename(title);
    if (name.isEmpty())
        name = QStringLiteral("clip_%1").arg(zeroPadded(clipIndex + 1, 3));
    name = cutAtWord(name, 60);
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    // The ratio key is the caller's; keep anything path-like out of the file name all the same.
    QString ratioPart = aspectRatio;
    ratioPart.replace(QLatin1Char(':'), QLatin1Char('x'));
    ratioPart = sanitizeFilename(ratioPart);
    return QStringLiteral("%1_%2_%3").arg(zeroPadded(clipIndex + 1, 2), name, ratioPart);
}

bool VideoExportService::outputDirectoryWritable(const QString &dir)
{
    if (dir.isEmpty())
        return false;
    if (!QDir().mkpath(dir))
        return false;
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".tovaly_write_XXXXXX")));
    if (!probe.open())
        return false;
    const bool written = probe.write("ok", 2) == 2 && probe.flush();
    probe.close();
    return written;
}

bool VideoExportService::isPermissionDenied(int exitCode, const QString &text)
{
    if (exitCode == 13 || exitCode == -13)
        return true;
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("permission denied"))
           || lower.contains(QLatin1String("access is denied"))
           || text.contains(QStringLiteral("拒绝访问"));
}

int VideoExportService::progressPercent(const QString &chunk, double clipDuration)
{
    static const QRegularExpression timeMark(QStringLiteral("time=(\\d+):(\\d+):(\\d+)\\.(\\d+)"));
    if (!(clipDuration > 0.1))
        return -1;
    const QRegularExpressionMatch match = timeMark.match(chunk);
    if (!match.hasMatch())
        return -1;
    const QString fraction = match.captured(4);
    const double t = match.captured(1).toDouble() * 3600.0 + match.captured(2).toDouble() * 60.0
                     + match.captured(3).toDouble()
                     + fraction.toDouble() / std::pow(10.0, fraction.size());
    const double percent = std::floor(t / clipDuration * 100.0);
    return static_cast<int>(std::clamp(percent, 0.0, 99.0));
}

int VideoExportService::batchPercent(int finishedClips, int total, int clipPercent)
{
    const int clip = std::clamp(clipPercent, 0, 100);
    if (total <= 0)
        return clip;
    const qint64 done = std::clamp<qint64>(finishedClips, 0, total);
    return int(std::clamp<qint64>((done * 100 + clip) / total, 0, 100));
}

QStringList VideoExportService::ffmpegArgs(const ExportClipTask &task,
                                           const EncodeSettings &settings)
{
    QStringList args{QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-stats")};
    const double ss = std::max(task.startTime, 0.0);
    const double duration = std::max(task.endTime - ss, 0.0);
    args << QStringLiteral("-ss") << threeDecimals(ss) << QStringLiteral("-i") << settings.videoPath
         << QStringLiteral("-t") << threeDecimals(duration);

    const bool reencode = settings.mode == CropMode::PreciseEncode || settings.watermark
                          || settings.blurFill || !task.subtitlePath.isEmpty() || task.forceReencode
                          || !aspectRatioMatchesSource(settings.aspectRatio, settings.sourceWidth,
                                                       settings.sourceHeight);
    if (!reencode && task.smartCut.active) {
        // Encode up to the next keyframe, then join that head with the copy from there on.
        if (task.smartCut.step == 0)
            return SmartCut::headArgs(task.smartCut, ss, settings.videoPath);
        return SmartCut::joinArgs(task.smartCut, ss, duration, settings.videoPath, task.loudnessFilter,
                                  task.outputPath);
    }
    if (!reencode && !task.loudnessFilter.isEmpty()) {
        // The picture is copied; the sound is made again at the target loudness.
        args << QStringLiteral("-c:v") << QStringLiteral("copy") << QStringLiteral("-af") << task.loudnessFilter
             << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << LoudnessPass::audioBitrate()
             << QStringLiteral("-avoid_negative_ts")
             << QStringLiteral("make_zero");
    } else if (!reencode) {
        args << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-avoid_negative_ts")
             << QStringLiteral("make_zero");
    } else {
        FrameLook look;
        look.width = settings.outputWidth;
        look.height = settings.outputHeight;
        look.blurFill = settings.blurFill;
        look.watermark = settings.watermark;
        look.framing = task.framing;
        // The subtitle file is named without its directory: the process runs in that directory,
        // so no path ever has to be escaped inside the filter text.
        if (!task.subtitlePath.isEmpty())
            look.subtitleFileName = QFileInfo(task.subtitlePath).fileName();
        look.squarePixels = settings.squarePixels;
        look.eightBit420 = settings.eightBit420;
        look.hdr = settings.hdr;
        if (settings.constantFrameRate || task.constantFrameRate) {
            look.constantFrameRate = FrameLook::rateText(settings.frameRate);
            look.padDuration = duration;
        }
        // Platforms expect square pixels; scaling alone leaves the aspect of the crop in the
        // sample aspect ratio.
        const QString filter = look.filterChain() + QStringLiteral(",setsar=1");
        const bool sized = look.width > 0 && look.height > 0;
        args << (settings.blurFill && sized ? QStringLiteral("-filter_complex") : QStringLiteral("-vf"))
             << filter;
        if (!task.loudnessFilter.isEmpty())
            args << QStringLiteral("-af") << task.loudnessFilter << QStringLiteral("-b:a") << LoudnessPass::audioBitrate();
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-c:a")
             << QStringLiteral("aac") << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    }
    args << task.outputPath;
    return args;
}

QStringList VideoExportService::buildFfmpegArgs(const ExportClipTask &task) const
{
    EncodeSettings settings;
    if (m_project) {
        settings.videoPath = m_project->videoPath;
        settings.sourceWidth = m_project->width;
        settings.sourceHeight = m_project->height;
        const MediaProbeInfo &source = m_project->source;
        FrameLook facts;
        facts.takeSourceFacts(source);
        settings.squarePixels = facts.squarePixels;
        settings.eightBit420 = facts.eightBit420;
        settings.hdr = facts.hdr;
        // A variable frame rate may pause the picture while the sound goes on: the re-encode
        // comes out at a constant rate over the clip's whole length.
        settings.constantFrameRate = source.valid && source.variableFrameRate();
        settings.frameRate = FrameLook::constantRateFor(source);
    }
    settings.mode = m_mode;
    settings.aspectRatio = m_aspectRatio;
    settings.outputWidth = m_outputWidth;
    settings.outputHeight = m_outputHeight;
    settings.blurFill = m_blurFill;
    settings.watermark = m_watermark;
    return ffmpegArgs(task, settings);
}

bool VideoExportService::sourceAllowsStreamCopy(const MediaProbeInfo &source)
{
    // Unknown facts (a fallback import) do not forbid it: the output check still follows.
    if (!source.valid || !source.hasVideo)
        return true;
    return source.squarePixels() && source.bitDepth <= 8 && !source.hdrTransfer();
}

void VideoExportService::startBatchExport(ProjectContext *project, const QList<int> &clipIndices,
                                          const QString &outputDir, const QString &aspectRatio,
                                          const QString &subtitleStyle, bool burnSubtitles,
                                          CropMode mode, bool blurFill, bool watermark)
{
    if (m_running) {
        logLine(tr("忽略重复启动：导出任务正在执行"));
        return;
    }
    const quint64 serial = ++m_batchSerial;
    m_project = project;
    m_running = true;
    m_cancelRequested = false;
    m_clipActive = false;
    m_mode = mode;

    const int sourceWidth = project ? project->width : 0;
    const int sourceHeight = project ? project->height : 0;
    if (m_mode == CropMode::FastCopy
        && (blurFill || burnSubtitles || watermark
            || !aspectRatioMatchesSource(aspectRatio, sourceWidth, sourceHeight)
            || (project && !sourceAllowsStreamCopy(project->source)))) {
        m_mode = CropMode::PreciseEncode;
        logLine(tr("快速裁剪条件不满足（比例、字幕、水印或模糊背景），改用精确重编码"));
    }

    m_aspectRatio = aspectRatio;
    m_outputDir = outputDir;
    m_blurFill = blurFill;
    m_watermark = watermark;
    m_currentIndex = 0;
    m_successCount = 0;
    m_failCount = 0;
    m_failureKind = 0;
    m_queue.clear();
    m_lastCompletedPath.clear();
    m_completedPaths.clear();
    m_refusedOutputs.clear();
    m_keyframeLookupMs = 0;
    m_verificationMs = 0;
    m_loudnessMs = 0;
    const QSize size = resolveOutputSize(aspectRatio, sourceWidth, sourceHeight);
    m_outputWidth = size.width();
    m_outputHeight = size.height();

    if (!outputDirectoryWritable(outputDir)) {
        logLine(tr("导出文件夹不可写: %1").arg(outputDir));
        m_running = false;
        m_failureKind = 1;
        emit batchFinished(0, int(clipIndices.size()), outputDir, 1);
        return;
    }
    m_tempDir = std::make_unique<QTemporaryDir>();
    if (!m_tempDir->isValid()) {
        logLine(tr("无法创建临时目录"));
        m_tempDir.reset();
        m_running = false;
        m_failureKind = 3;
        emit batchFinished(0, int(clipIndices.size()), outputDir, 3);
        return;
    }

    prepareQueue(project, clipIndices, outputDir, aspectRatio, subtitleStyle, burnSubtitles);
    recordLeftovers();

    logLine(tr("批量导出开始: %1 个片段, 模式=%2, 比例=%3, 输出=%4x%5, 目录=%6")
                .arg(QString::number(m_queue.size()),
                     m_mode == CropMode::PreciseEncode ? tr("精确") : tr("快速"), aspectRatio,
                     QString::number(m_outputWidth), QString::number(m_outputHeight), outputDir));
    if (project)
        project->setStage(ProjectContext::Stage::Exporting);
    emit progressMessage(tr("开始导出 %1 个片段…").arg(m_queue.size()));
    if (serial != m_batchSerial)
        return;
    // A fast copy first learns where the keyframes are; the clips start when that answer is in.
    if (m_mode == CropMode::FastCopy && startKeyframeLookup())
        return;
    processNext();
}

void VideoExportService::prepareQueue(ProjectContext *project, const QList<int> &clipIndices,
                                      const QString &outputDir, const QString &aspectRatio,
                                      const QString &subtitleStyle, bool burnSubtitles)
{
    m_queue.clear();
    if (!project)
        return;

    const QDir dir(outputDir);
    QSet<QString> taken;
    QSet<QString> subtitleFiles;
    for (const int m : clipIndices) {
        if (m < 0 || m >= project->clips.size())
            continue;
        const ClipInfo &clip = project->clips.at(m);
        ExportClipTask task;
        task.clipIndex = m;
        task.startTime = clip.startTime;
        task.endTime = clip.endTime;
        task.title = clip.title;
        task.framing = m_framingPaths.value(m);

        const QString base = outputBaseName(m, clip.title, aspectRatio);
        // Earlier tasks of this batch count as taken too, so a clip queued twice never overwrites
        // (or, on failure, removes) the file its first run completed.
        QString path = dir.filePath(base + QStringLiteral(".mp4"));
        // The source is never a name to write to, not even while it cannot be seen (a share that
        // is away): exists() alone would let that name through.
        for (int n = 2; QFileInfo::exists(path) || taken.contains(path) || OutputGuard::sameFile(path, project->videoPath);
             ++n)
            path = dir.filePath(base + QStringLiteral("_%1.mp4").arg(n));
        taken.insert(path);
        task.outputPath = QFileInfo(path).absoluteFilePath();

        if (burnSubtitles && !project->transcript.isEmpty()) {
            QString subtitlePath = m_tempDir->path() + QStringLiteral("/sub_%1.ass").arg(m);
            if (subtitleFiles.contains(subtitlePath))
                subtitlePath = m_tempDir->path() + QStringLiteral("/sub_%1_%2.ass").arg(m).arg(m_queue.size());
            // The same caption file the preview shows and the command line writes.
            CaptionLook look;
            look.safeArea = m_captionSafeArea && safeAreaApplies(aspectRatio);
            look.emphasis = m_captionEmphasis;
            look.keyTerms = clip.hashtags;
            if (SubtitleGenerator::writeClipCaptions(subtitlePath, project->transcript, project->transcriptWords,
                                                     task.startTime, task.endTime, subtitleStyle,
                                                     m_outputWidth, m_outputHeight, look)
                    == SubtitleGenerator::CaptionFile::Written
                && task.framing.placeCaptionsInFile(subtitlePath, m_outputWidth, m_outputHeight)) {
                task.subtitlePath = subtitlePath;
                subtitleFiles.insert(subtitlePath);
            }
        }
        m_queue.append(task);
    }
    m_framingPaths.clear();
}

void VideoExportService::processNext()
{
    while (m_running) {
        if (m_process || m_stepToken != 0)
            return; // a clip or a reading step is already in flight
        if (m_cancelRequested || !currentIndexValid()) {
            finishBatch();
            return;
        }
        const quint64 serial = m_batchSerial;
        const ExportClipTask task = m_queue.at(m_currentIndex);
        const int position = m_currentIndex + 1;
        const int total = int(m_queue.size());

        m_lastCompletedPath.clear();
        m_clipActive = true;
        emit clipExportStarted(task.clipIndex, position, total);
        emit progressMessage(tr("正在导出 %1/%2: %3")
                                 .arg(QString::number(position), QString::number(total),
                                      leftWhole(task.title, 40)));
        if (serial != m_batchSerial || !m_running)
            return; // a receiver cancelled

        if (m_loudness && !task.loudnessMeasured) {
            startLoudnessMeasure(task);
            return;
        }
        if (adoptAhead(task) || launchClip(task))
            return;
        if (serial != m_batchSerial || !m_running || !failUnstartedClip(task))
            return;
    }
}

bool VideoExportService::outputIsSource(const ExportClipTask &task) const
{
    return m_project && OutputGuard::sameFile(task.outputPath, m_project->videoPath);
}

bool VideoExportService::launchClip(const ExportClipTask &task)
{
    if (outputIsSource(task)) {
        // The file at that name became the source after the queue was made (a link to it): ffmpeg
        // would write through it into the source.
        const QString reason = tr("导出文件与源视频是同一个文件，已跳过，源视频未被改动：%1").arg(task.outputPath);
        logLine(reason);
        emit progressMessage(reason);
        m_refusedOutputs << task.outputPath;
        return false;
    }
    const QStringList args = buildFfmpegArgs(task);
    const QString program = MediaTools::ffmpegProgram();
    logLine(tr("片段 %1: %2 %3")
                .arg(QString::number(m_currentIndex + 1), program, args.join(QLatin1Char(' '))));

    auto *process = new QProcess(this);
    ProcessLifetime::endWithParent(process);
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                if (process == m_process)
                    onProcessFinished(exitCode, status);
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (m_running && process == m_process && error != QProcess::Crashed)
            logLine(tr("FFmpeg 进程错误: %1").arg(int(error)));
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        if (process == m_process)
            onStandardErrorReady();
    });
    m_standardError.clear();
    if (!task.subtitlePath.isEmpty())
        process->setWorkingDirectory(QFileInfo(task.subtitlePath).absolutePath());

    m_process = process;
    process->start(program, args);
    if (process->waitForStarted(m_startTimeoutMs)) {
        startAhead(false);
        return true;
    }
    logLine(tr("无法启动 ffmpeg: %1").arg(program));
    noteFailure(2);
    discardProcess();
    return false;
}

bool VideoExportService::failUnstartedClip(const ExportClipTask &task)
{
    const quint64 serial = m_batchSerial;
    m_clipActive = false;
    if (!task.subtitlePath.isEmpty() && QFile::exists(task.subtitlePath))
        QFile::remove(task.subtitlePath);
    ++m_failCount;
    emit clipExportFinished(task.clipIndex, false, QString());
    if (serial != m_batchSerial || !m_running)
        return false;
    ++m_currentIndex;
    return true;
}

void VideoExportService::onStandardErrorReady()
{
    if (!m_running || !m_process || !currentIndexValid())
        return;
    const QByteArray chunk = m_process->readAllStandardError();
    m_standardError += chunk;
    const ExportClipTask &task = m_queue.at(m_currentIndex);
    if (task.smartCut.active && task.smartCut.step == 0)
        return;
    const int percent = progressPercent(QString::fromUtf8(chunk), task.endTime - task.startTime);
    if (percent >= 0)
        emit clipExportProgress(task.clipIndex, percent);
}

void VideoExportService::onProcessFinished(int exitCode, QProcess::ExitStatus status)
{
    if (!m_running || !m_process || !currentIndexValid())
        return;
    QProcess *process = m_process;
    m_standardError += process->readAllStandardError();
    const QString errorText = QString::fromUtf8(m_standardError);
    m_standardError.clear();
    process->disconnect(this);
    process->deleteLater();
    m_process = nullptr;

    const ExportClipTask task = m_queue.at(m_currentIndex);
    const bool headRun = task.smartCut.active && task.smartCut.step == 0;
    const bool success = exitCode == 0 && status == QProcess::NormalExit
                         && QFileInfo::exists(headRun ? task.smartCut.headPath : task.outputPath);
    if (task.smartCut.active && !m_cancelRequested) {
        if (!success && !task.retried) {
            redoAsFullReencode(QStringLiteral("exit=%1: %2").arg(QString::number(exitCode), errorText.right(300).trimmed()));
            return;
        }
        if (headRun) {
            m_queue[m_currentIndex].smartCut.step = 1;
            const quint64 serial = m_batchSerial;
            const ExportClipTask join = m_queue.at(m_currentIndex);
            if (launchClip(join))
                return;
            if (serial == m_batchSerial && m_running && failUnstartedClip(join))
                processNext();
            return;
        }
    }
    // ffmpeg's exit code says it ended, not that the file is what was asked for: look at it. The
    // subtitle file stays until then, for a second run of the clip.
    if (success && !m_cancelRequested) {
        startOutputCheck(task);
        return;
    }
    completeClip(task, success, exitCode, status, errorText);
}

void VideoExportService::completeClip(const ExportClipTask &task, bool success, int exitCode,
                                      QProcess::ExitStatus status, const QString &errorText)
{
    const quint64 serial = m_batchSerial;
    const int position = m_currentIndex + 1;
    m_clipActive = false;
    if (!task.subtitlePath.isEmpty() && QFile::exists(task.subtitlePath))
        QFile::remove(task.subtitlePath);
    removeSmartCutFiles(task);

    if (!success) {
        removeIncompleteOutput(task.outputPath);
        logLine(tr("片段 %1 导出失败 (exit=%2): %3")
                    .arg(QString::number(position), QString::number(exitCode), errorText.right(800)));
        if (!m_cancelRequested) {
            // A crash's "exit code" is a signal number; 13 there is SIGPIPE, not a refused folder.
            const int code = status == QProcess::NormalExit ? exitCode : -1;
            if (isPermissionDenied(code, errorText))
                m_failureKind = 1;
            else if (m_failureKind == 0)
                m_failureKind = 3;
        }
        ++m_failCount;
        emit clipExportFinished(task.clipIndex, false, QString());
    } else {
        logLine(tr("片段 %1 导出成功: %2 (%3 KB)")
                    .arg(QString::number(position), task.outputPath,
                         QString::number(QFileInfo(task.outputPath).size() / 1024)));
        ++m_successCount;
        m_lastCompletedPath = task.outputPath;
        m_completedPaths.insert(task.outputPath);
        RunLeftovers::release(task.outputPath); // checked: the user's now
        emit clipExportFinished(task.clipIndex, true, task.outputPath);
    }
    if (serial != m_batchSerial || !m_running)
        return;
    ++m_currentIndex;
    processNext();
}

void VideoExportService::recordLeftovers()
{
    // A run killed mid-batch leaves these; the next start removes them. Each output leaves the
    // list once it is checked; every name was free when it was chosen.
    RunLeftovers::recordFolder(m_tempDir ? m_tempDir->path() : QString());
    QStringList outputs;
    for (const ExportClipTask &task : std::as_const(m_queue))
        outputs << task.outputPath;
    RunLeftovers::recordFiles(outputs);
}

void VideoExportService::releaseLeftovers()
{
    // The batch is over: what is left of it is checked, or was removed.
    QStringList paths;
    for (const ExportClipTask &task : std::as_const(m_queue))
        paths << task.outputPath;
    if (m_tempDir)
        paths << m_tempDir->path();
    RunLeftovers::release(paths);
}

void VideoExportService::noteFailure(int kind)
{
    if (kind < 1 || kind > 4)
        return;
    if (m_failureKind < 1 || m_failureKind > 4 || kind < m_failureKind)
        m_failureKind = kind;
}

void VideoExportService::removeIncompleteOutput(const QString &path)
{
    if (path.isEmpty() || path == m_lastCompletedPath || m_completedPaths.contains(path))
        return;
    if (!QFileInfo::exists(path))
        return;
    if (QFile::remove(path))
        logLine(tr("已删除未完成的导出文件: %1").arg(path));
    else
        logLine(tr("无法删除未完成的导出文件: %1").arg(path));
}

void VideoExportService::discardProcess()
{
    QProcess *process = m_process;
    m_process = nullptr;
    MediaTools::discardProcess(process, m_stopWaitMs);
}

void VideoExportService::failCurrentClip()
{
    if (!m_clipActive || !currentIndexValid())
        return;
    const ExportClipTask task = m_queue.at(m_currentIndex);
    discardProcess();
    m_clipActive = false;
    removeIncompleteOutput(task.outputPath);
    if (!task.subtitlePath.isEmpty())
        QFile::remove(task.subtitlePath);
    ++m_failCount;
    emit clipExportFinished(task.clipIndex, false, QString());
}

bool VideoExportService::isCopyRun(const ExportClipTask &task) const
{
    return m_mode == CropMode::FastCopy && !task.forceReencode && task.subtitlePath.isEmpty() && !m_blurFill
           && !m_watermark && task.loudnessFilter.isEmpty();
}

void VideoExportService::startAhead(bool checking)
{
    // Loudness passes measure before each clip is made: those batches stay one step at a time.
    if (!m_overlap || !m_running || m_cancelRequested || m_loudness || m_ahead.index >= 0 || !currentIndexValid())
        return;
    const int next = m_currentIndex + 1;
    if (next >= m_queue.size())
        return;
    // Beside a running copy only when two ffmpeg processes may run at once; by default one runs at
    // a time and the next starts while the current file is read back in the process.
    const ExportClipTask &task = m_queue.at(next);
    if (!checking && !(m_parallelCopies && isCopyRun(m_queue.at(m_currentIndex)) && isCopyRun(task)))
        return;
    if (outputIsSource(task))
        return; // refused in its turn

    auto *process = new QProcess(this);
    ProcessLifetime::endWithParent(process);
    m_ahead = AheadRun();
    m_ahead.index = next;
    m_ahead.process = process;
    m_ahead.program = MediaTools::ffmpegProgram();
    m_ahead.arguments = buildFfmpegArgs(task);
    // Until the clip's turn its run reports to m_ahead; once taken over, like any run.
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        if (process == m_ahead.process) {
            m_ahead.standardError += process->readAllStandardError();
            m_ahead.ended = true;
            m_ahead.exitCode = exitCode;
            m_ahead.status = status;
        } else if (process == m_process) {
            onProcessFinished(exitCode, status);
        }
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (m_running && process == m_process && error != QProcess::Crashed)
            logLine(tr("FFmpeg 进程错误: %1").arg(int(error)));
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        if (process == m_ahead.process)
            m_ahead.standardError += process->readAllStandardError();
        else if (process == m_process)
            onStandardErrorReady();
    });
    if (!task.subtitlePath.isEmpty())
        process->setWorkingDirectory(QFileInfo(task.subtitlePath).absolutePath());
    process->start(m_ahead.program, m_ahead.arguments);
    if (!process->waitForStarted(m_startTimeoutMs)) {
        // Started again in its turn, where the failure is reported.
        m_ahead = AheadRun();
        MediaTools::discardProcess(process, m_stopWaitMs);
    }
}

bool VideoExportService::adoptAhead(const ExportClipTask &task)
{
    if (m_ahead.index != m_currentIndex || !m_ahead.process) {
        if (m_ahead.index >= 0 && m_ahead.index <= m_currentIndex)
            discardAhead(); // a run for a clip that is no longer next
        return false;
    }
    const AheadRun ahead = m_ahead;
    m_ahead = AheadRun();
    Q_UNUSED(task)
    logLine(tr("片段 %1: %2 %3")
                .arg(QString::number(m_currentIndex + 1), ahead.program, ahead.arguments.join(QLatin1Char(' '))));
    m_process = ahead.process;
    m_standardError = ahead.standardError;
    if (ahead.ended)
        onProcessFinished(ahead.exitCode, ahead.status);
    else
        startAhead(false);
    return true;
}

void VideoExportService::discardAhead()
{
    if (m_ahead.index < 0)
        return;
    const AheadRun ahead = m_ahead;
    m_ahead = AheadRun();
    MediaTools::discardProcess(ahead.process, m_stopWaitMs);
    if (ahead.index < m_queue.size()) {
        const ExportClipTask &task = m_queue.at(ahead.index);
        removeSmartCutFiles(task);
        removeIncompleteOutput(task.outputPath);
    }
}

void VideoExportService::finishBatch()
{
    if (!m_running)
        return;
    if (m_project) {
        m_project->setStage(m_successCount == 0 ? ProjectContext::Stage::Ready
                                                : ProjectContext::Stage::Completed);
    }
    discardProcess();
    discardAhead();
    m_stepToken = 0;
    releaseLeftovers();
    m_tempDir.reset();
    m_running = false;
    m_clipActive = false;

    QString summary = tr("导出完成: %1 成功").arg(m_successCount);
    if (m_failCount > 0)
        summary += tr(", %1 失败").arg(m_failCount);
    logLine(summary);
    emit progressMessage(summary);
    emit batchFinished(m_successCount, m_failCount, m_outputDir, m_failureKind);
}

void VideoExportService::cancelExport()
{
    if (!m_running)
        return;
    m_cancelRequested = true;
    discardAhead();
    const quint64 serial = m_batchSerial;
    const QString remembered = currentIndexValid() ? m_queue.at(m_currentIndex).outputPath : QString();

    // A reading step in flight is dropped: a clip whose file was being checked fails like a clip
    // stopped while it was written, and the batch ends through processNext.
    if (m_stepToken != 0) {
        m_stepToken = 0;
        if (m_clipActive && currentIndexValid())
            completeClip(m_queue.at(m_currentIndex), false, -1, QProcess::CrashExit, tr("导出已取消"));
        else
            processNext();
    }
    // The finish of a killed run arrives inside this wait and ends the batch through processNext.
    if (m_process) {
        m_process->kill();
        m_process->waitForFinished(m_cancelWaitMs);
    }
    if (serial == m_batchSerial && m_running) {
        // No finish came (the run did not end in time, or none was in flight): close the batch
        // here, so exactly one batchFinished still follows.
        failCurrentClip();
        if (serial == m_batchSerial && m_running)
            finishBatch();
    }
    // A receiver of batchFinished may have started the next batch: leave its files alone.
    if (serial == m_batchSerial)
        removeIncompleteOutput(remembered);

    logLine(tr("导出已取消"));
    emit progressMessage(tr("导出已取消"));
}
