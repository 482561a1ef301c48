/*
 * Runs the clips command as a chain of asynchronous steps on a VideoRoad. It checks the output,
 * waits for a session and imports the video. It then takes the transcript from a file or by
 * transcription, runs the analysis and writes the result. VideoRoad reports each step through
 * stepFinished, and onStep uses m_analysing to tell the transcription step from the analysis step,
 * so both go through one slot.
 */
#include "ClipsRunner.h"

#include <QJsonDocument>

#include "app/ProjectContext.h"
#include "app/ProjectStore.h"
#include "cli/CliJson.h"
#include "cli/CliSession.h"
#include "cli/ProgressPrinter.h"
#include "cli/TranscribeRunner.h"
#include "cli/VideoRoad.h"

ClipsRunner::ClipsRunner(const CliContext &context, QObject *parent)
    : CliRunner(context, parent)
    , m_road(new VideoRoad(this))
{
    connect(m_road, &VideoRoad::progressText, this, [this](const QString &text) { m_context.printer->line(text); });
    connect(m_road, &VideoRoad::stepFinished, this, &ClipsRunner::onStep);
}

QString ClipsRunner::clipLines(const QList<ClipInfo> &clips)
{
    QString text;
    // Numbering starts at 1; the first clip prints as "1. [range] title (score)".
    for (qsizetype i = 0; i < clips.size(); ++i) {
        const ClipInfo &clip = clips.at(i);
        text += QStringLiteral("%1. [%2] %3 (%4)\n")
                    .arg(QString::number(i + 1), clip.timeRangeText(), clip.title, QString::number(clip.viralityScore));
    }
    return text;
}

void ClipsRunner::start()
{
    if (refuseOutputOverInput())
        return;
    const CliCommand &command = m_context.command;
    // Writability is checked before sign-in and import, so a bad -o fails at once instead of after
    // a long transcription.
    if (!command.output.isEmpty() && !TranscribeRunner::outputWritable(command.output)) {
        finish(CliExitCode::Output, tr("无法写入文件：%1").arg(command.output));
        return;
    }
    requireSession([this] { onImported(); });
}

void ClipsRunner::onImported()
{
    const CliCommand &command = m_context.command;
    QString message;
    const CliExitCode code = m_road->importVideo(command.files.constFirst(), &message);
    if (code != CliExitCode::Done) {
        finish(code, message);
        return;
    }
    // A given transcript skips transcription. Calling onStep directly moves straight to analysis,
    // as if transcription had just succeeded.
    if (!command.transcriptPath.isEmpty()) {
        if (!m_road->useTranscriptFile(command.transcriptPath, &message)) {
            finish(CliExitCode::Input, message);
            return;
        }
        onStep(CliExitCode::Done, QString());
        return;
    }
    m_context.printer->line(tr("正在转写：%1").arg(m_road->project()->fileName));
    m_road->transcribe(command.engine, command.language);
}

void ClipsRunner::onStep(CliExitCode code, const QString &message)
{
    if (code != CliExitCode::Done) {
        finish(code, message);
        return;
    }
    // The first successful step is the transcript, so analysis starts here. The second is the
    // analysis, so the result is written.
    if (!m_analysing) {
        m_analysing = true;
        m_context.printer->line(tr("正在 AI 分析…"));
        const CliCommand &command = m_context.command;
        m_road->setAbout(command.about);
        // The id token is read here, after requireSession has made sure a session exists. The
        // count and length bounds come from the command unchanged.
        m_road->analyze(m_context.session->idToken(), command.count, command.minSeconds, command.maxSeconds);
        return;
    }
    writeResult();
}

void ClipsRunner::writeResult()
{
    const CliCommand &command = m_context.command;
    const ProjectContext *project = m_road->project();
    // The JSON is built even when a project file is written, because --json may still print it.
    const QByteArray json =
        QJsonDocument(CliJson::clips(m_road->transcriptLanguage(), project->transcript, project->clips))
            .toJson(QJsonDocument::Indented);
    if (!command.output.isEmpty()) {
        QString error;
        // A ".tovaly" output is a project the window opens; anything else gets the JSON.
        const bool asProject = command.output.endsWith(QLatin1Char('.') + QLatin1String(ProjectStore::kFileSuffix),
                                                       Qt::CaseInsensitive);
        if (asProject ? !ProjectStore::save(*project, command.output, &error)
                      : !writeFileAtomically(command.output, json, &error)) {
            finish(CliExitCode::Output, error);
            return;
        }
        m_context.printer->line(tr("已写入：%1").arg(command.output));
    }
    // With --json the JSON always goes to stdout. Otherwise the human list is printed only when no
    // -o file was written.
    if (command.json)
        printOut(QString::fromUtf8(json));
    else if (command.output.isEmpty())
        printOut(clipLines(project->clips));
    finish(CliExitCode::Done);
}

void ClipsRunner::interrupt()
{
    // The road is stopped before the base class finishes with Interrupted.
    m_road->interrupt();
    CliRunner::interrupt();
}
