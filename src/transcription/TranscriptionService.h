#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>

#include "app/TimedWord.h"

class ProjectContext;
class QNetworkReply;
class QTemporaryDir;

// Turns the audio of the imported video into the timestamped transcript: a 16 kHz mono WAV is
// extracted with ffmpeg, then transcribed locally with whisper-cli or, for large audio or when no
// local kit is present, compressed to MP3 and sent to the cloud speech service. Only audio ever
// leaves the machine. Every started run ends in exactly one finished signal.
class TranscriptionService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptionService)

public:
    explicit TranscriptionService(QObject *parent = nullptr);
    ~TranscriptionService() override;

    void startTranscription(ProjectContext *context);
    bool canUseLocal() const;
    bool canUseCloud() const;
    bool isRunning() const { return m_running; }
    // Stops the run in flight: the recogniser or ffmpeg is killed, an upload aborted and the
    // run's temporary files removed; the project's transcript stays as it was and its stage goes
    // back to Idle. No finished signal follows (the caller asked for the end).
    void cancel();
    static QString resolvedWhisperLanguageCode();
    static bool looksLikeHallucinatedTranscript(const QString &transcript, QString *reason);

    // Pure helpers, exposed for tests.
    static bool parseSrtFile(const QString &path, QString *transcript, double *maxEndSeconds,
                             QString *error);
    static double srtTimestampToSeconds(const QString &text);
    static QString formatCloudTime(double seconds);
    // "<start> --> <end>" lines from a verbose_json answer; false with an error text otherwise.
    // With words: the answer's words[] (asked for with timestamp_granularities[]=word).
    static bool parseVerboseJson(const QByteArray &body, QString *transcript,
                                 double *maxEndSeconds, QString *error,
                                 QList<TimedWord> *words = nullptr);
    // whisper-cli's full JSON ("-ojf"): the transcript lines of transcription[] and the words
    // made of its tokens (a token beginning with a space, or with a character of a script written
    // without spaces, begins a word; special tokens such as "[_BEG_]" are left out).
    static bool parseWhisperJsonFull(const QByteArray &body, QString *transcript, QList<TimedWord> *words,
                                     double *maxEndSeconds, QString *error);
    // "HH:MM:SS.mmm" of a time in milliseconds.
    static QString millisecondsText(qint64 ms);
    enum class Engine { Local, Cloud, None };
    // The engine for a WAV of the given size; the threshold is in MiB and inclusive.
    static Engine chooseEngine(qint64 wavBytes, int thresholdMB, bool local, bool cloud);

    void setUploadTimeoutMs(int ms) { m_uploadTimeoutMs = ms; }

    // A run may be held to one engine (Engine::None: either, as the settings and the size decide)
    // and to a language other than the stored one (empty: the stored one).
    void setEnginePreference(Engine engine) { m_enginePreference = engine; }
    void setLanguageOverride(const QString &code) { m_languageOverride = code; }
    // The language code this run passes on: the override, else the stored language ("auto" when
    // none).
    QString languageCode() const;

signals:
    void progressMessage(const QString &message);
    // How far the current step has come: percent (-1 while it cannot be told), the estimated
    // seconds left (-1 when unknown) and the words for both.
    void progressValue(int percent, int secondsLeft, const QString &detail);
    void finished(bool ok, const QString &message);

private:
    struct ProcessStep
    {
        QString program;
        QStringList arguments;
        QString workingDirectory;
        void (TranscriptionService::*onFinished)(int, QProcess::ExitStatus);
        QString startFailureText;
        std::function<QString(const QString &label)> errorText;
    };

    void startFfmpegExtractWav();
    void onFfmpegWavFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void decideLocalOrCloud();
    void startWhisperLocal();
    void onWhisperFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onWhisperStderr();
    void onUploadProgress(qint64 sent, qint64 total);
    void startFfmpegCompressMp3();
    void onFfmpegMp3Finished(int exitCode, QProcess::ExitStatus exitStatus);
    void uploadToWhisperApi();
    void onWhisperApiReply();
    void succeed(const QString &transcript, double maxEndSeconds);
    void fail(const QString &message);

    void startProcess(const ProcessStep &step);
    // Reads what the finished step's process wrote and lets it go; returns its standard error.
    QString takeFinishedProcess(QString *stdoutText = nullptr);
    void releaseRunResources();
    void log(const QString &message) const;

    QPointer<QProcess> m_process;
    QPointer<QNetworkReply> m_reply;
    QPointer<ProjectContext> m_context;
    QString m_videoPath; // the video this run belongs to
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QString m_wavPath;
    QString m_mp3Path;
    // whisper-cli's standard error as it arrives: whole lines read so far, and an unfinished one.
    QByteArray m_stderrRead;
    QByteArray m_stderrPending;
    QElapsedTimer m_stepClock;
    int m_lastPercent = -1;
    QList<TimedWord> m_words; // the words of the transcript being handed over
    bool localAllowed() const;
    bool cloudAllowed() const;

    bool m_running = false;
    int m_uploadTimeoutMs = 300000;
    Engine m_enginePreference = Engine::None;
    QString m_languageOverride;
};
