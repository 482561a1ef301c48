// The export service's steps around a made file: reading it back, measuring its loudness and
// making a clip once more when its file is not what was asked for.
#include "VideoExportService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include "app/ProcessLifetime.h"
#include "app/ProjectContext.h"
#include "media/ExportLog.h"
#include "media/LoudnessPass.h"
#include "media/MediaTools.h"
#include "media/OffThread.h"

using exportlog::logLine;

// The checks run in a fixed order and the first failure is returned, so an empty file is reported
// as empty before any probe field is read. An invalid expected frame size or a non-positive
// expected duration skips that check. An empty string means the file passed.
QString VideoExportService::verificationFailure(const MediaProbeInfo &output, qint64 fileSize,
                                                const OutputExpectation &expected)
{
    if (fileSize <= 0)
        return tr("文件为空");
    if (!output.valid || !output.hasVideo)
        return tr("文件中没有视频画面");
    const QSize shown = output.displaySize();
    if (expected.frameSize.isValid() && shown != expected.frameSize) {
        return tr("画面尺寸为 %1×%2，应为 %3×%4")
            .arg(QString::number(shown.width()), QString::number(shown.height()),
                 QString::number(expected.frameSize.width()),
                 QString::number(expected.frameSize.height()));
    }
    if (!output.squarePixels()) {
        return tr("像素宽高比为 %1:%2，应为 1:1")
            .arg(QString::number(output.sarNum), QString::number(output.sarDen));
    }
    // The video stream's own length is preferred; the container length is used only when the
    // stream reports none.
    const double duration = output.videoDuration > 0 ? output.videoDuration : output.duration;
    if (lengthIsWrong(output, expected)) {
        return tr("时长为 %1 秒，应为 %2 秒")
            .arg(QString::number(duration, 'f', 2), QString::number(expected.duration, 'f', 2));
    }
    if (expected.audio && !output.hasAudio)
        return tr("缺少音轨");
    return {};
}

// A non-positive expected duration promises no length, so it never counts as wrong. Example: with
// 10.0 s expected and a tolerance of 0.045, anything from 9.955 to 10.045 s passes and 10.1 s is
// wrong.
bool VideoExportService::lengthIsWrong(const MediaProbeInfo &output, const OutputExpectation &expected)
{
    const double duration = output.videoDuration > 0 ? output.videoDuration : output.duration;
    return expected.duration > 0 && std::abs(duration - expected.duration) > expected.tolerance;
}

// Runs one external measurement as the service's current process. Its result reaches
// onProbeFinished only while m_process still points at this process, so a process replaced by a
// later step is ignored.
void VideoExportService::startProbe(Step step, const QString &program, const QStringList &arguments)
{
    auto *process = new QProcess(this);
    ProcessLifetime::endWithParent(process);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    const auto done = [this, process, step](const MediaTools::RunResult &run) {
        if (process != m_process)
            return;
        // Disconnecting before deleteLater keeps any later signal from this process from reaching
        // the service a second time.
        process->disconnect(this);
        process->deleteLater();
        m_process = nullptr;
        onProbeFinished(step, run);
    };
    connect(process, &QProcess::finished, this, [process, done](int exitCode, QProcess::ExitStatus status) {
        // A run that finishes is marked finished with its exit code and both outputs; the
        // failed-start path below leaves finished false and carries only the error text.
        MediaTools::RunResult run;
        run.finished = true;
        run.crashed = status == QProcess::CrashExit;
        run.exitCode = exitCode;
        run.standardOutput = process->readAllStandardOutput();
        run.standardError = process->readAllStandardError();
        done(run);
    });
    connect(process, &QProcess::errorOccurred, this, [process, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // the finish follows and reports it
        MediaTools::RunResult run;
        run.standardError = process->errorString().toUtf8();
        done(run);
    });
    // A measurement that hangs is stopped; its finish then reports the failure.
    QTimer::singleShot(m_loudnessTimeoutMs, process, [process] {
        // The process is the timer's context, so a deleted process never times out, and one that
        // has already stopped is left alone.
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
    // The clock is read in onProbeFinished, which adds the elapsed time to m_loudnessMs for both
    // loudness steps.
    m_stepClock.start();
    m_process = process;
    process->start(program, arguments);
}

// Time is counted even after the batch has stopped. A gain measurement goes on to choose the
// clip's loudness filter; a measurement of a finished file becomes the last verdict of its output
// check.
void VideoExportService::onProbeFinished(Step step, const MediaTools::RunResult &run)
{
    m_loudnessMs += m_stepClock.elapsed();
    if (!m_running)
        return;
    if (step == Step::LoudnessMeasure) {
        onLoudnessMeasured(run);
        return;
    }
    if (!currentIndexValid())
        return;
    const ExportClipTask task = m_queue.at(m_currentIndex);
    if (m_cancelRequested) {
        // Stopped while its file was being checked: like a clip stopped while it was written.
        completeClip(task, false, -1, QProcess::CrashExit, tr("导出已取消"));
        return;
    }
    // The reason from LoudnessPass::checkFailure, empty on a pass, becomes the clip's verdict.
    finishOutputCheck(task, LoudnessPass::checkFailure(LoudnessPass::parseMeasurement(run.standardError),
                                                       m_loudnessTarget));
}

void VideoExportService::redoAtConstantFrameRate(const QString &reason)
{
    ExportClipTask &task = m_queue[m_currentIndex];
    // Setting retried makes this the only second attempt, since onOutputRead redoes a clip only
    // while retried is false.
    task.retried = true;
    task.forceReencode = true;
    task.constantFrameRate = true;
    logLine(tr("片段 %1 的长度不符（%2），改为以恒定帧率重新编码一次").arg(QString::number(m_currentIndex + 1), reason));
    runCurrentClipAgain();
}

void VideoExportService::runCurrentClipAgain()
{
    const ExportClipTask again = m_queue.at(m_currentIndex);
    // The previous attempt's output is deleted so the new run does not meet the old file.
    if (QFileInfo::exists(again.outputPath))
        QFile::remove(again.outputPath);
    // launchClip may end or restart the batch when it fails, so the failure is recorded only if
    // the serial and running state still belong to this batch.
    const quint64 serial = m_batchSerial;
    if (launchClip(again))
        return;
    if (serial == m_batchSerial && m_running && failUnstartedClip(again))
        processNext();
}

void VideoExportService::setCaptionLook(bool safeArea, bool emphasis)
{
    m_captionSafeArea = safeArea;
    m_captionEmphasis = emphasis;
}

// Only the exact strings "9:16" and "4:5" get the caption safe area.
bool VideoExportService::safeAreaApplies(const QString &aspectRatio)
{
    return aspectRatio == QLatin1String("9:16") || aspectRatio == QLatin1String("4:5");
}

void VideoExportService::setLoudnessNormalisation(bool on, double targetLufs)
{
    m_loudness = on;
    m_loudnessTarget = targetLufs;
}

// Measures the clip's range of the source video with the start clamped to 0 and the length to at
// least 0. Example: start -2 and end 5 measure 5 s from 0. With no project the path passed is
// empty.
void VideoExportService::startLoudnessMeasure(const ExportClipTask &task, const QString &filter)
{
    const double start = std::max(task.startTime, 0.0);
    startProbe(Step::LoudnessMeasure, MediaTools::ffmpegProgram(),
               LoudnessPass::measureArgs(m_project ? m_project->videoPath : QString(), start,
                                         std::max(task.endTime - start, 0.0), filter));
}

// Chooses the clip's loudness filter from one measurement and then launches the clip. A gain that
// would reach the limiter starts a search that measures again through the gain filter and
// re-enters here until searchStep reports it is done.
void VideoExportService::onLoudnessMeasured(const MediaTools::RunResult &run)
{
    if (!currentIndexValid())
        return;
    ExportClipTask &task = m_queue[m_currentIndex];
    task.loudnessMeasured = true;
    if (m_cancelRequested) {
        completeClip(task, false, -1, QProcess::CrashExit, tr("导出已取消"));
        return;
    }
    const LoudnessPass::Measurement measured = LoudnessPass::parseMeasurement(run.standardError);
    const int position = m_currentIndex + 1;
    if (task.loudnessSearch.active) {
        // Measured through gain and limiter: the gain is searched for until it lands on the target.
        if (LoudnessPass::searchStep(&task.loudnessSearch, measured, m_loudnessTarget)) {
            startLoudnessMeasure(task, LoudnessPass::gainFilter(task.loudnessSearch.gainDb));
            return;
        }
        // Whatever gain the search ended on becomes the filter.
        task.loudnessFilter = LoudnessPass::gainFilter(task.loudnessSearch.gainDb);
    } else if (!measured.valid) {
        logLine(tr("片段 %1 的响度无法测量（可能没有音轨），按原音量导出").arg(position));
    } else if (LoudnessPass::isSilent(measured)) {
        logLine(tr("片段 %1 的声音为静音，跳过响度标准化").arg(position));
    } else {
        const double gain = LoudnessPass::gainFor(measured, m_loudnessTarget);
        logLine(tr("片段 %1 的响度 %2 LUFS，真峰值 %3 dBTP，标准化到 %4 LUFS")
                    .arg(QString::number(position), QString::number(measured.integrated, 'f', 1),
                         QString::number(measured.truePeak, 'f', 1), QString::number(m_loudnessTarget, 'f', 1)));
        if (LoudnessPass::reachesLimiter(measured, gain)) {
            task.loudnessSearch.active = true;
            task.loudnessSearch.gainDb = gain;
            startLoudnessMeasure(task, LoudnessPass::gainFilter(gain));
            return;
        }
        task.loudnessFilter = LoudnessPass::gainFilter(gain);
    }
    const quint64 serial = m_batchSerial;
    // The clip is launched from a copy, not from the reference into m_queue.
    const ExportClipTask ready = task;
    if (launchClip(ready))
        return;
    if (serial == m_batchSerial && m_running && failUnstartedClip(ready))
        processNext();
}

// Returns false only for an empty or missing file, whose verdict has then already been given
// through finishOutputCheck. Otherwise the file is read on another thread and the answer comes
// back through onOutputRead.
bool VideoExportService::startOutputCheck(const ExportClipTask &task)
{
    if (QFileInfo(task.outputPath).size() <= 0) {
        // A default probe and a size of 0 make verificationFailure return its empty-file reason.
        finishOutputCheck(task, verificationFailure(MediaProbeInfo(), 0, OutputExpectation()));
        return false;
    }
    // Each check takes a new token, and an answer whose token is no longer current is dropped.
    const quint64 token = ++m_stepToken;
    m_stepClock.start();
    startAhead(true);
    const QString source = m_project ? m_project->videoPath : QString();
    runOffThread(
        this,
        [path = task.outputPath, hold = m_checkHoldMsForTests, smart = task.smartCut.active,
         firstFrame = task.smartCut.firstFrame, source] {
            if (hold > 0)
                QThread::msleep(ulong(hold));
            OutputRead read;
            read.info = MediaReader::probeAndDecode(path, &read.error, &read.decodeError);
            // The first frame is compared with the source only for a smart cut whose file could be
            // read.
            if (smart && read.info.valid)
                read.firstFrameDifference = SmartCut::firstFrameDifference(source, firstFrame, path, &read.frameError);
            return read;
        },
        [this, token](const OutputRead &read) {
            if (token != m_stepToken || !m_running)
                return; // cancelled, or a later batch
            m_stepToken = 0;
            onOutputRead(read);
        });
    return true;
}

// The order of the redo choices matters. A failed smart cut is redone as a full re-encode before a
// wrong length is redone at constant frame rate, and since both set retried, each clip is redone
// at most once.
void VideoExportService::onOutputRead(const OutputRead &read)
{
    m_verificationMs += m_stepClock.elapsed();
    if (!currentIndexValid())
        return;
    const ExportClipTask task = m_queue.at(m_currentIndex);
    bool lengthWrong = false;
    const QString reason = outputCheckFailure(task, read, &lengthWrong);
    if (task.smartCut.active && !reason.isEmpty() && !task.retried) {
        redoAsFullReencode(reason);
        return;
    }
    // A picture that pauses (a phone that stopped delivering frames while the sound went on) makes
    // a copy, or a re-encode that keeps the source's timing, shorter or longer than the clip. Such
    // a clip is made once more at a constant frame rate, which covers its whole length.
    if (lengthWrong && !task.retried) {
        redoAtConstantFrameRate(reason);
        return;
    }
    // A file that is right in every other way has its loudness measured as the last check.
    if (reason.isEmpty() && !task.loudnessFilter.isEmpty()) {
        startProbe(Step::LoudnessCheck, MediaTools::ffmpegProgram(),
                   LoudnessPass::measureArgs(task.outputPath, 0.0, 0.0));
        return;
    }
    finishOutputCheck(task, reason);
}

// Builds what the file should be from the export settings and the source, then asks
// verificationFailure. lengthWrong is set only when length is the sole problem, found by checking
// again with duration and audio switched off.
QString VideoExportService::outputCheckFailure(const ExportClipTask &task, const OutputRead &read,
                                               bool *lengthWrong) const
{
    *lengthWrong = false;
    if (!read.info.valid)
        return tr("无法读取导出的文件: %1").arg(read.error.trimmed().left(200));
    const MediaProbeInfo &output = read.info;

    OutputExpectation expected;
    // A clip counts as copied only in fast-copy mode with nothing that forces encoding. A copy
    // must keep the project's frame size; anything else must have the output size.
    const bool copied = m_mode == CropMode::FastCopy && !task.forceReencode && !m_blurFill
                        && !m_watermark && task.subtitlePath.isEmpty();
    const MediaProbeInfo source = m_project ? m_project->source : MediaProbeInfo();
    if (copied)
        expected.frameSize = m_project ? QSize(m_project->width, m_project->height) : QSize();
    else
        expected.frameSize = QSize(m_outputWidth, m_outputHeight);
    const double start = std::max(task.startTime, 0.0);
    double end = task.endTime;
    // The clip's end is capped at the source length, taken from the probe or else from the
    // project's whole seconds. Example: a clip from 95 to 130 s on a 120 s source expects 25 s.
    const double sourceLength = source.valid && source.duration > 0
                                    ? source.duration
                                    : (m_project ? double(m_project->durationSec) : 0.0);
    if (sourceLength > 0)
        end = std::min(end, sourceLength);
    expected.duration = std::max(end - start, 0.0);
    // One frame for a cut that was made exactly; a copy may begin at the keyframe before.
    double frame = 1.0 / 25.0;
    // The frame time comes from the slower of the nominal and average rates when both are known,
    // otherwise from whichever is positive, and is 1/25 s when neither is. Example: 30 and 29.97
    // fps give about 0.0334 s, so the tolerance is about 0.0384 s.
    const double slowest = source.averageFps > 0 && source.fps > 0 ? std::min(source.fps, source.averageFps)
                                                                  : std::max(source.fps, source.averageFps);
    if (slowest > 0)
        frame = 1.0 / slowest;
    // Example for a smart cut with reorder depth 2 at 25 fps: 3 × 0.04 + 0.005 = 0.125 s.
    expected.tolerance = copied ? kMaxKeyframeSnapSec : frame + 0.005;
    // A smart cut starts on its frame; its copied end may carry the frames a reordering stream
    // decodes before the last one it shows.
    if (copied && task.smartCut.active)
        expected.tolerance = frame * (std::max(m_sourceFacts.reorderDepth, 0) + 1) + 0.005;
    // Audio is required when the source has audio, and also when the source probe was not valid.
    expected.audio = !source.valid || source.hasAudio;
    const qint64 size = QFileInfo(task.outputPath).size();
    const QString failure = verificationFailure(output, size, expected);
    // Only a picture of the right kind with the wrong length is worth making again.
    OutputExpectation shape = expected;
    shape.duration = 0;
    shape.audio = false;
    *lengthWrong = !failure.isEmpty() && lengthIsWrong(output, expected)
                   && verificationFailure(output, size, shape).isEmpty();
    // A file whose index is right can still hold pictures that do not decode (two writers, a
    // damaged medium): one picture at its start, middle and end has to.
    if (failure.isEmpty() && !read.decodeError.isEmpty())
        return tr("画面无法解码: %1").arg(read.decodeError.trimmed().left(200));
    // A smart cut's first frame must match the source at its in point. A negative difference means
    // the frames could not be compared; a value above kFirstFrameThreshold means the pictures
    // differ. Like a decode error, these are reported only for a file that passed every other
    // check, and they never set lengthWrong.
    if (failure.isEmpty() && task.smartCut.active) {
        if (read.firstFrameDifference < 0)
            return tr("无法比较第一帧: %1").arg(read.frameError.trimmed().left(200));
        if (read.firstFrameDifference > SmartCut::kFirstFrameThreshold)
            return tr("第一帧与入点处的画面不同（平均差 %1）").arg(read.firstFrameDifference, 0, 'f', 1);
    }
    return failure;
}

// Gives the clip's verdict: it is logged, the subtitle file is removed and clipVerified is emitted
// first. A pass completes the clip; a failure deletes the clip's smart-cut and partial files,
// counts it and moves on to the next clip.
void VideoExportService::finishOutputCheck(const ExportClipTask &task, const QString &reason)
{
    const quint64 serial = m_batchSerial;
    const int position = m_currentIndex + 1;
    const bool passed = reason.isEmpty();
    if (passed)
        logLine(tr("片段 %1 检查通过").arg(position));
    else
        logLine(tr("片段 %1 未通过检查: %2").arg(QString::number(position), reason));
    if (!task.subtitlePath.isEmpty() && QFile::exists(task.subtitlePath))
        QFile::remove(task.subtitlePath);
    emit clipVerified(task.clipIndex, passed, reason);
    // A receiver of the signal may stop or restart the batch, so the serial and the running state
    // are checked again after each emit.
    if (serial != m_batchSerial || !m_running)
        return;
    if (passed) {
        completeClip(task, true, 0, QProcess::NormalExit, QString());
        return;
    }
    m_clipActive = false;
    removeSmartCutFiles(task);
    removeIncompleteOutput(task.outputPath);
    noteFailure(4);
    ++m_failCount;
    emit clipExportFinished(task.clipIndex, false, QString());
    if (serial != m_batchSerial || !m_running)
        return;
    ++m_currentIndex;
    processNext();
}
