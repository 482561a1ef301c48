/*
 * Exports one clip of a video for the command line. start checks the output before asking for a
 * session, and onSignedIn imports the video, builds a single clip from --start and --end, and
 * hands it to a VideoRoad export into a temporary folder beside the output. The road's
 * stepFinished signal drives onExported, which moves the checked file onto the output name and
 * prints its path. m_workDir owns that temporary folder: resetting it deletes the folder and any
 * partial file, and every exit path after it is made does so.
 */
#include "ExportRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/ProjectContext.h"
#include "cli/CliJson.h"
#include "cli/ProgressPrinter.h"
#include "cli/TranscribeRunner.h"
#include "cli/VideoRoad.h"

ExportRunner::ExportRunner(const CliContext &context, QObject *parent)
    : CliRunner(context, parent)
    , m_road(new VideoRoad(this))
{
    connect(m_road, &VideoRoad::progressText, this, [this](const QString &text) { m_context.printer->line(text); });
    connect(m_road, &VideoRoad::progressPercent, this, [this](int percent) {
        // The bar is labelled with the output's file name only, not its whole path.
        m_context.printer->percent(QFileInfo(m_context.command.output).fileName(), percent);
    });
    connect(m_road, &VideoRoad::stepFinished, this, &ExportRunner::onExported);
}

ExportRunner::~ExportRunner() = default;

void ExportRunner::start()
{
    if (refuseOutputOverInput())
        return;
    if (!TranscribeRunner::outputWritable(m_context.command.output)) {
        finish(CliExitCode::Output, tr("无法写入文件：%1").arg(m_context.command.output));
        return;
    }
    requireSession([this] { onSignedIn(); });
}

void ExportRunner::onSignedIn()
{
    const CliCommand &command = m_context.command;
    QString message;
    // Only the first file of the command is used; a failed import ends the run with the road's own
    // exit code and message.
    const CliExitCode code = m_road->importVideo(command.files.constFirst(), &message);
    if (code != CliExitCode::Done) {
        finish(code, message);
        return;
    }
    ProjectContext *project = m_road->project();
    // A transcript file from the command line is loaded into the project; a file that cannot be
    // read or used is an input error.
    if (!command.transcriptPath.isEmpty() && !m_road->useTranscriptFile(command.transcriptPath, &message)) {
        finish(CliExitCode::Input, message);
        return;
    }
    // The probed duration is preferred; when the source reports none, the project's whole-second
    // length is used, e.g. duration 0.0 and durationSec 125 give 125.0.
    const double duration = project->source.duration > 0.0 ? project->source.duration : double(project->durationSec);
    // A start at or past the end leaves nothing to cut: on a 60 s video, --start 60 is refused
    // with the Usage code.
    if (command.start >= duration) {
        finish(CliExitCode::Usage, tr("--start 超出视频长度（%1 秒）").arg(duration, 0, 'f', 2));
        return;
    }
    ClipInfo clip;
    clip.clipId = QStringLiteral("cli-1");
    clip.startTime = command.start;
    // The end is clipped to the video, so --end 90 on a 60.5 s video gives 60.5.
    clip.endTime = qMin(command.end, duration);
    clip.aiStartTime = clip.startTime;
    clip.aiEndTime = clip.endTime;
    clip.title = QFileInfo(command.output).completeBaseName();
    // The project now holds just this clip, which is why exportClips below is given index 0.
    project->clips = {clip};

    const QString folder = QFileInfo(command.output).absolutePath();
    // The folder pattern puts the private folder inside the output's own folder, so the finished
    // file only moves within that folder.
    m_workDir = std::make_unique<QTemporaryDir>(QDir(folder).filePath(QStringLiteral(".tovaly-export-XXXXXX")));
    if (!m_workDir->isValid()) {
        finish(CliExitCode::Output, tr("输出目录不可写：%1").arg(folder));
        return;
    }
    m_road->exportClips({0}, m_workDir->path(), VideoRoad::exportOptionsOf(command));
}

void ExportRunner::onExported(CliExitCode code, const QString &message)
{
    if (code != CliExitCode::Done) {
        // Resetting before finish deletes the temporary folder and anything the failed export left
        // in it.
        m_workDir.reset();
        finish(code, message);
        return;
    }
    const QList<VideoRoad::ExportedFile> files = m_road->exportedFiles();
    const QString output = QFileInfo(m_context.command.output).absoluteFilePath();
    if (files.isEmpty() || files.constFirst().path.isEmpty()) {
        finish(CliExitCode::Service, tr("ffmpeg 没有写出文件"));
        return;
    }
    // Looked at again just before the move: the name may have become the source meanwhile.
    if (refuseOutputOverInput()) {
        m_workDir.reset();
        return;
    }
    // An existing output is removed first because QFile::rename does not overwrite a file that is
    // already there.
    QFile::remove(output);
    if (!QFile::rename(files.constFirst().path, output)) {
        m_workDir.reset();
        finish(CliExitCode::Output, tr("无法写入文件：%1").arg(output));
        return;
    }
    m_workDir.reset();
    // With --json, one compact line carries the final path and whether the file went through its
    // check.
    if (m_context.command.json) {
        printOut(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("file"), output},
                                                             {QStringLiteral("checked"), files.constFirst().checked}})
                                       .toJson(QJsonDocument::Compact))
                 + QLatin1Char('\n'));
    } else {
        printOut(output + QLatin1Char('\n'));
    }
    finish(CliExitCode::Done);
}

// The road's work is stopped first, then the temporary folder and its partial file are deleted,
// then the base class ends the run.
void ExportRunner::interrupt()
{
    m_road->interrupt();
    m_workDir.reset();
    CliRunner::interrupt();
}
