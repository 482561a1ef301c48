// Measures the local transcription path on a five-minute speech video: total time divided by the
// audio length (real-time factor), and the share of it spent before the recogniser starts (WAV
// extraction). Run: bench_transcription [work directory]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "transcription/TranscriptionService.h"

namespace {

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// Loops the short speech fixture (about 26 s of sentences and pauses) into five minutes.
QString makeFiveMinuteVideo(const QString &directory)
{
    const QString video = QDir(directory).filePath(QStringLiteral("speech_5min.mp4"));
    if (QFileInfo(video).size() > 0)
        return video;
    if (!run(QStringLiteral("sh"), {QStringLiteral(TOVALY_SPEECH_SCRIPT), directory}))
        return {};
    const QString part = QDir(directory).filePath(QStringLiteral("speech.mp4"));
    if (!run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
              QStringLiteral("-y"), QStringLiteral("-stream_loop"), QStringLiteral("-1"),
              QStringLiteral("-i"), part, QStringLiteral("-t"), QStringLiteral("300"),
              QStringLiteral("-c"), QStringLiteral("copy"), video}))
        return {};
    return video;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TovalySoft"));
    QCoreApplication::setApplicationName(QStringLiteral("TovalySoft-bench"));
    QStandardPaths::setTestModeEnabled(true);

    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QDir::temp().filePath(QStringLiteral("tovaly-bench-transcription"));
    QDir().mkpath(work);
    const QString video = makeFiveMinuteVideo(work);
    if (video.isEmpty()) {
        std::fprintf(stderr, "could not generate the speech video\n");
        return 1;
    }

    AppSettings::setWhisperExecutable(QStringLiteral(TOVALY_WHISPER_STANDIN));
    AppSettings::setWhisperModelPath(QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL));
    AppSettings::setWhisperApiKey(QString());

    ProjectContext project;
    project.videoPath = video;
    project.durationSec = 300;
    TranscriptionService service;
    QElapsedTimer clock;
    qint64 recogniserStartMs = -1;
    bool ok = false;
    QString message;
    QObject::connect(&service, &TranscriptionService::progressMessage, &app, [&](const QString &text) {
        if (recogniserStartMs < 0 && text.contains(QStringLiteral("whisper-cli")))
            recogniserStartMs = clock.elapsed();
    });
    QObject::connect(&service, &TranscriptionService::finished, &app, [&](bool success, const QString &text) {
        ok = success;
        message = text;
        app.quit();
    });
    clock.start();
    service.startTranscription(&project);
    app.exec();
    const qint64 totalMs = clock.elapsed();
    if (!ok) {
        std::fprintf(stderr, "transcription failed: %s\n", qPrintable(message));
        return 1;
    }

    const double audioSec = 300.0;
    const int lines = int(project.transcript.count(QLatin1Char('\n')));
    std::printf("audio length            %8.1f s\n", audioSec);
    std::printf("transcription time      %8.1f s  (%d segments)\n", totalMs / 1000.0, lines);
    std::printf("real-time factor        %8.3f\n", totalMs / 1000.0 / audioSec);
    std::printf("WAV extraction          %8.1f s  (%.1f%% of the total)\n", recogniserStartMs / 1000.0,
                100.0 * double(recogniserStartMs) / double(totalMs));
    return 0;
}
