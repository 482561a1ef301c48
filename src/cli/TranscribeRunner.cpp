/*
 * Transcribes one video for the command line. start checks the output, imports through a VideoRoad
 * and starts transcription; the road's stepFinished signal calls onTranscribed, which prints the
 * transcript or writes it as SRT or JSON. A negative progress value carries only a text line;
 * other values draw a bar labelled with the video's file name and a time-left note.
 */
#include "TranscribeRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "app/ProjectContext.h"
#include "cli/CliJson.h"
#include "cli/ProgressPrinter.h"
#include "cli/VideoRoad.h"
#include "media/SubtitleGenerator.h"
#include "transcription/TranscriptionProgress.h"

TranscribeRunner::TranscribeRunner(const CliContext &context, QObject *parent)
    : CliRunner(context, parent)
    , m_road(new VideoRoad(this))
{
    connect(m_road, &VideoRoad::progressText, this, [this](const QString &text) { m_context.printer->line(text); });
    connect(m_road, &VideoRoad::transcriptionProgress, this,
            [this](int percent, int secondsLeft, const QString &detail) {
                // A negative percent means the service sent a message rather than a figure.
                if (percent < 0)
                    m_context.printer->line(detail);
                else
                    m_context.printer->percent(m_road->project()->fileName, percent,
                                               TranscriptionProgress::timeLeftNote(secondsLeft));
            });
    connect(m_road, &VideoRoad::stepFinished, this, &TranscribeRunner::onTranscribed);
}

bool TranscribeRunner::outputWritable(const QString &path)
{
    const QFileInfo info(path);
    // A directory can never be written as a file.
    if (info.isDir())
        return false;
    QDir directory = info.absoluteDir();
    // A missing folder is created here, so the check leaves that folder behind even if nothing is
    // written later.
    if (!directory.exists() && !QDir().mkpath(directory.absolutePath()))
        return false;
    const QFileInfo folder(directory.absolutePath());
    // An existing file must itself be writable; a new one needs only a writable folder.
    return folder.isWritable() && (!info.exists() || info.isWritable());
}

void TranscribeRunner::start()
{
    if (refuseOutputOverInput())
        return;
    const CliCommand &command = m_context.command;
    // An empty output means standard output; a given one is checked before the import, so a bad
    // path fails before any media work.
    if (!command.output.isEmpty() && !outputWritable(command.output)) {
        finish(CliExitCode::Output, tr("无法写入文件：%1").arg(command.output));
        return;
    }
    QString message;
    const CliExitCode code = m_road->importVideo(command.files.constFirst(), &message);
    if (code != CliExitCode::Done) {
        finish(code, message);
        return;
    }
    m_context.printer->line(tr("正在转写：%1").arg(m_road->project()->fileName));
    m_road->transcribe(command.engine, command.language);
}

void TranscribeRunner::interrupt()
{
    m_road->interrupt();
    CliRunner::interrupt();
}

void TranscribeRunner::onTranscribed(CliExitCode code, const QString &message)
{
    if (code != CliExitCode::Done) {
        finish(code, message);
        return;
    }
    const CliCommand &command = m_context.command;
    const QString transcript = m_road->project()->transcript;
    const QJsonObject document =
        CliJson::transcript(m_road->transcriptLanguage(), transcript, m_road->project()->transcriptWords);
    if (command.output.isEmpty()) {
        // Without an output, --json prints the full JSON document and otherwise only the plain
        // transcript text is printed.
        printOut(command.json ? QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented)) : transcript);
        finish(CliExitCode::Done);
        return;
    }
    QByteArray bytes;
    // The extension test ignores case, so "OUT.SRT" also gives subtitles; any other name gets the
    // JSON document.
    if (command.output.endsWith(QLatin1String(".srt"), Qt::CaseInsensitive)) {
        // The subtitle writer of the export, on the whole video's timeline.
        QTemporaryDir scratch;
        // The SRT goes into a scratch folder and is read back, so the real output below is written
        // atomically like the JSON; the scratch folder is deleted when this block ends. Offset 0.0
        // keeps the times relative to the video's start.
        const QString srt = scratch.filePath(QStringLiteral("transcript.srt"));
        QFile file(srt);
        if (!scratch.isValid()
            || !SubtitleGenerator::writeSrt(srt, SubtitleGenerator::parseTranscript(transcript), 0.0)
            || !file.open(QIODevice::ReadOnly)) {
            finish(CliExitCode::Output, tr("无法写入文件：%1").arg(command.output));
            return;
        }
        bytes = file.readAll();
    } else {
        bytes = QJsonDocument(document).toJson(QJsonDocument::Indented);
    }
    QString error;
    if (!writeFileAtomically(command.output, bytes, &error)) {
        finish(CliExitCode::Output, error);
        return;
    }
    m_context.printer->line(tr("已写入：%1").arg(command.output));
    finish(CliExitCode::Done);
}
