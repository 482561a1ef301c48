#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

// The one place that locates ffmpeg/ffprobe and runs them as child processes: always an explicit
// argument list, never a shell.
class MediaTools final
{
public:
    MediaTools() = delete;

    // The filter step that widens a picture with non-square pixels to the shape a player shows
    // (even width, pixel aspect 1:1), without a trailing comma. A no-op for square pixels.
    static QString squarePixelsFilter() { return QStringLiteral("scale=trunc(iw*sar/2)*2:ih,setsar=1"); }

    // The ffmpeg the settings resolve to.
    static QString ffmpegProgram();
    // ffprobe beside the given ffmpeg (platform executable name), else on the search path; empty
    // when neither exists.
    static QString ffprobeProgram(const QString &ffmpeg);

    struct RunResult
    {
        bool finished = false; // ended within the time limit
        bool crashed = false;
        int exitCode = -1;
        QByteArray standardOutput;
        QByteArray standardError;
    };

    // Runs a program to completion, waiting at most timeoutMs; a run still going after that is
    // killed and reported as not finished.
    static RunResult runBlocking(const QString &program, const QStringList &arguments,
                                 int timeoutMs);

    // Kills a process, waits up to waitMs for it to end and schedules it for deletion.
    static void discardProcess(QProcess *process, int waitMs);
};
