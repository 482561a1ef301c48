/*
 * Writes the caption file for one range of a video. The video is imported through a VideoRoad; the
 * transcript comes either from a file, synchronously, or from transcribing, which ends in
 * onTranscribed. writeCaptions then clamps the range to the video, writes the cues with the
 * export's caption settings into a scratch folder beside the output and moves the finished file
 * into place.
 */
#include "CaptionsRunner.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include "app/ProjectContext.h"
#include "cli/CliJson.h"
#include "cli/ProgressPrinter.h"
#include "cli/TranscribeRunner.h"
#include "cli/VideoRoad.h"
#include "media/SubtitleGenerator.h"
#include "media/VideoExportService.h"

CaptionsRunner::CaptionsRunner(const CliContext &context, QObject *parent)
    : CliRunner(context, parent)
    , m_road(new VideoRoad(this))
{
    // Road progress goes to the printer line by line; the end of transcription continues in
    // onTranscribed.
    connect(m_road, &VideoRoad::progressText, this, [this](const QString &text) { m_context.printer->line(text); });
    connect(m_road, &VideoRoad::stepFinished, this, &CaptionsRunner::onTranscribed);
}

void CaptionsRunner::start()
{
    if (refuseOutputOverInput())
        return;
    const CliCommand &command = m_context.command;
    // Checked before the import and the transcription, so an unwritable -o fails at once instead
    // of after a long transcription.
    if (!TranscribeRunner::outputWritable(command.output)) {
        finish(CliExitCode::Output, tr("无法写入文件：%1").arg(command.output));
        return;
    }
    QString message;
    const CliExitCode code = m_road->importVideo(command.files.constFirst(), &message);
    if (code != CliExitCode::Done) {
        finish(code, message);
        return;
    }
    ProjectContext *project = m_road->project();
    // Without --transcript the work goes on asynchronously and start returns; writeCaptions runs
    // later from onTranscribed.
    if (command.transcriptPath.isEmpty()) {
        m_context.printer->line(tr("正在转写：%1").arg(project->fileName));
        m_road->transcribe(command.engine, command.language);
        return;
    }
    if (!m_road->useTranscriptFile(command.transcriptPath, &message)) {
        finish(CliExitCode::Input, message);
        return;
    }
    writeCaptions();
}

void CaptionsRunner::onTranscribed(CliExitCode code, const QString &message)
{
    if (code != CliExitCode::Done) {
        finish(code, message);
        return;
    }
    writeCaptions();
}

void CaptionsRunner::writeCaptions()
{
    const CliCommand &command = m_context.command;
    const ProjectContext *project = m_road->project();
    // The stream's duration is preferred, with durationSec as the fallback; 0 means unknown, and
    // then neither the start check nor the clamp applies. With duration 60 and --end 90, cues are
    // written up to 60.
    const double duration = project->source.duration > 0.0 ? project->source.duration : double(project->durationSec);
    if (duration > 0.0 && command.start >= duration) {
        finish(CliExitCode::Usage, tr("--start 超出视频长度（%1 秒）").arg(duration, 0, 'f', 2));
        return;
    }
    const double end = duration > 0.0 ? qMin(command.end, duration) : command.end;
    const QSize size = VideoExportService::resolveOutputSize(command.ratio, project->width, project->height);
    // Written beside the output and moved into place whole.
    const QFileInfo output(command.output);
    // Made inside the output's own folder so the rename stays on one file system; QTemporaryDir
    // removes the folder and anything left in it when it goes out of scope.
    QTemporaryDir scratch(output.absoluteDir().filePath(QStringLiteral(".tovaly-captions-XXXXXX")));
    const QString partial = scratch.filePath(QStringLiteral("captions.") + output.suffix().toLower());
    // As an export of the range would burn them: a range is no clip, so only numbers and names
    // stand out.
    CaptionLook look;
    look.emphasis = command.emphasis;
    look.safeArea = command.safeArea && VideoExportService::safeAreaApplies(command.ratio);
    const SubtitleGenerator::CaptionFile result = scratch.isValid()
        ? SubtitleGenerator::writeClipCaptions(partial, project->transcript, project->transcriptWords,
                                               command.start, end, command.style, size.width(), size.height(), look)
        : SubtitleGenerator::CaptionFile::Failed;
    if (result == SubtitleGenerator::CaptionFile::NoCues) {
        finish(CliExitCode::Input, tr("该范围内没有可用的字幕"));
        return;
    }
    // QFile::rename does not replace an existing file, so the old output is removed first.
    QFile::remove(output.absoluteFilePath());
    if (result == SubtitleGenerator::CaptionFile::Failed || !QFile::rename(partial, output.absoluteFilePath())) {
        finish(CliExitCode::Output, tr("无法写入文件：%1").arg(command.output));
        return;
    }
    printOut(output.absoluteFilePath() + QLatin1Char('\n'));
    finish(CliExitCode::Done);
}

void CaptionsRunner::interrupt()
{
    m_road->interrupt();
    CliRunner::interrupt();
}
