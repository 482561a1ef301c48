/*
 * Locates ffmpeg and ffprobe and runs child processes for the media code. ffprobeProgram prefers
 * the executable beside an absolute ffmpeg path before searching the path. runBlocking waits
 * synchronously and kills a run that overstays its limit. discardProcess tears down an
 * asynchronous process the caller no longer wants, in any state.
 */
#include "MediaTools.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "app/AppSettings.h"
#include "app/ProcessLifetime.h"

QString MediaTools::ffmpegProgram()
{
    return AppSettings::resolvedFfmpegExecutable();
}

QString MediaTools::ffprobeProgram(const QString &ffmpeg)
{
    if (ffmpeg.trimmed().isEmpty())
        return {};
    // Only a real file gives a directory to look beside: a bare name like "ffmpeg" must not make
    // us run whatever "ffprobe" happens to sit in the current directory.
    const QFileInfo ffmpegInfo(ffmpeg);
    if (ffmpegInfo.isAbsolute() && ffmpegInfo.isFile()) {
        const QFileInfo beside(QDir(ffmpegInfo.absolutePath())
                                   .filePath(AppSettings::executableName(QStringLiteral("ffprobe"))));
        if (beside.isFile())
            return beside.absoluteFilePath();
    }
    return QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
}

MediaTools::RunResult MediaTools::runBlocking(const QString &program, const QStringList &arguments,
                                              int timeoutMs)
{
    RunResult result;
    QProcess process;
    ProcessLifetime::endWithParent(&process);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    // A process that fails to start also lands here, because waitForFinished returns false for a
    // process that never ran. The result then stays unfinished, with exit code -1 and no output.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // The short second wait only reaps the killed process; nothing from it is read.
        process.waitForFinished(2000);
        return result;
    }
    // Output is read only after the process has ended, so both channels are complete. They are
    // kept separate so that error text never mixes into standard output a caller parses.
    result.finished = true;
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

void MediaTools::discardProcess(QProcess *process, int waitMs)
{
    if (!process)
        return;
    // Disconnecting first keeps the finished or error signals caused by the kill from reaching
    // handlers that have already moved on.
    process->disconnect();
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        // The kill is sent again when the process has not ended within waitMs; deletion is
        // scheduled either way.
        if (!process->waitForFinished(waitMs))
            process->kill();
    }
    process->deleteLater();
}
