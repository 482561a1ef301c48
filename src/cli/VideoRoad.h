#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "cli/CliExitCode.h"

struct CliCommand;

class AiAnalysisService;
class FramingAnalyzer;
class ApiService;
class ProjectContext;
class TranscriptionService;
class VideoExportService;
class VideoImporter;

// The road of one video through the same services the window uses, one step at a time: import
// (synchronous), transcription, analysis and export. Each asynchronous step ends in exactly one
// stepFinished with the exit code it amounts to and, on failure, one line saying why.
class VideoRoad final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoRoad)

public:
    // One exported file of the last export step.
    struct ExportedFile
    {
        int clipIndex = -1;
        QString path;          // empty when nothing was kept
        bool written = false;  // ffmpeg finished it and it passed its check
        bool checked = false;  // the check ran
        QString checkFailure;  // why the check failed
    };

    struct ExportOptions
    {
        QString ratio = QStringLiteral("9:16");
        QString framing = QStringLiteral("crop");
        QString subtitles = QStringLiteral("none");
        bool watermark = false;
        bool loudness = false;
        double loudnessTarget = -14.0;
        bool emphasis = true;
        bool safeArea = true;
    };
    // The export choices of a command line: export and run read them alike.
    static ExportOptions exportOptionsOf(const CliCommand &command);

    explicit VideoRoad(QObject *parent = nullptr);
    ~VideoRoad() override;

    ProjectContext *project() const { return m_project; }

    // Checks the tools and the file and measures it; Done or the failure with *message.
    CliExitCode importVideo(const QString &path, QString *message);
    // Takes the transcript (and its word times) from a T.json the command line wrote; false with
    // *message when the file cannot be read or holds no transcript.
    bool useTranscriptFile(const QString &path, QString *message);
    // ffmpeg and ffprobe as the settings resolve them; Tool with *message when one is missing.
    static CliExitCode checkMediaTools(QString *message);

    void transcribe(const QString &engine, const QString &language);
    // The language the transcript is in, as far as known ("auto" when detected).
    QString transcriptLanguage() const { return m_language; }
    void analyze(const QString &idToken, int count, int minSeconds, int maxSeconds);
    // What the next analysis should be about (empty: anything).
    void setAbout(const QString &about);
    void exportClips(const QList<int> &clipIndices, const QString &outputDir, const ExportOptions &options);
    QList<ExportedFile> exportedFiles() const { return m_files; }

    // Stops the step in flight: an export removes its incomplete file and keeps finished ones.
    void interrupt();

signals:
    void progressText(const QString &text);
    void progressPercent(int percent);
    // The transcription's own figures: percent (-1: waiting without one), seconds left (-1:
    // unknown) and the words for them.
    void transcriptionProgress(int percent, int secondsLeft, const QString &detail);
    void stepFinished(CliExitCode code, const QString &message);

private:
    void onTranscriptionFinished(bool ok, const QString &message);
    void onAnalysisFinished(bool ok, const QString &message);
    void onBatchFinished(int successCount, int failCount, const QString &outputDir, int failureKind);
    void finishStep(CliExitCode code, const QString &message);
    // Follow-speaker framing: analyses the clips first (once per range), then hands their paths
    // to the export; false while the analysis runs (the export is started again when it ends).
    bool prepareFollowFraming(const QList<int> &clipIndices, const QString &outputDir, const ExportOptions &options);

    ProjectContext *m_project;
    VideoImporter *m_importer;
    TranscriptionService *m_transcription;
    ApiService *m_api;
    AiAnalysisService *m_analysis;
    VideoExportService *m_export;
    FramingAnalyzer *m_framing;
    std::function<void()> m_afterFraming; // the export waiting for the analysis
    QString m_language = QStringLiteral("auto");
    QList<ExportedFile> m_files;
    int m_exportTotal = 0;
    int m_exportCurrent = 0;
    bool m_busy = false;
    bool m_interrupted = false;
};
