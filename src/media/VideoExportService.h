#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class ProjectContext;
class QTemporaryDir;

// One queued clip of an export batch.
struct ExportClipTask
{
    int clipIndex = -1;
    double startTime = 0.0;
    double endTime = 0.0;
    QString title;
    QString outputPath;
    QString subtitlePath; // empty: no subtitles burned for this clip
};

// Exports a batch of the project's clips, one ffmpeg run per clip, one after the other: a stream
// copy, or a re-encode that crops or blur-fills to the chosen aspect ratio, with optional burned-in
// subtitles and watermark. Reports per-clip start, progress and result, and one batch summary with
// a failure kind (1 folder or permission, 2 ffmpeg would not start, 3 anything else).
class VideoExportService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoExportService)

public:
    enum class CropMode { FastCopy = 0, PreciseEncode = 1 };
    Q_ENUM(CropMode)

    // Everything the ffmpeg argument list depends on besides the clip itself.
    struct EncodeSettings
    {
        QString videoPath;
        int sourceWidth = 0;
        int sourceHeight = 0;
        CropMode mode = CropMode::PreciseEncode;
        QString aspectRatio;
        int outputWidth = 0;
        int outputHeight = 0;
        bool blurFill = false;
        bool watermark = false;
    };

    explicit VideoExportService(QObject *parent = nullptr);
    ~VideoExportService() override;

    void startBatchExport(ProjectContext *project, const QList<int> &clipIndices,
                          const QString &outputDir, const QString &aspectRatio,
                          const QString &subtitleStyle, bool burnSubtitles, CropMode mode,
                          bool blurFill, bool watermark);
    void cancelExport();
    bool isRunning() const { return m_running; }

    static bool canUseFastCopy(const QString &aspectRatio, int sourceWidth, int sourceHeight,
                               bool burnSubtitles, bool blurFill, bool watermark);
    static bool aspectRatioMatchesSource(const QString &aspectRatio, int sourceWidth,
                                         int sourceHeight);
    static QSize resolveOutputSize(const QString &aspectRatio, int sourceWidth, int sourceHeight);
    static QString sanitizeFilename(const QString &name);
    static bool outputDirectoryWritable(const QString &dir);
    static bool isPermissionDenied(int exitCode, const QString &text);
    // Percent of a clip from one chunk of ffmpeg's standard error, or -1 without a "time=" mark.
    static int progressPercent(const QString &chunk, double clipDuration);
    // The ffmpeg arguments of one clip for the given settings.
    static QStringList ffmpegArgs(const ExportClipTask &task, const EncodeSettings &settings);

    QStringList buildFfmpegArgs(const ExportClipTask &task) const;

    // Durations: waiting for ffmpeg to start, for a killed run to end on cancel, and for a process
    // that is being discarded.
    void setStartTimeoutMs(int ms) { m_startTimeoutMs = ms; }
    void setCancelWaitMs(int ms) { m_cancelWaitMs = ms; }
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }

public slots:
    void onProcessFinished(int exitCode, QProcess::ExitStatus status);

signals:
    void clipExportStarted(int clipIndex, int current, int total);
    void clipExportProgress(int clipIndex, int percentEstimate);
    void clipExportFinished(int clipIndex, bool success, const QString &outputPath);
    void batchFinished(int successCount, int failCount, const QString &outputDir, int failureKind);
    void progressMessage(const QString &text);

private:
    friend class VideoExportServiceTestAccess;

    void prepareQueue(ProjectContext *project, const QList<int> &clipIndices,
                      const QString &outputDir, const QString &aspectRatio,
                      const QString &subtitleStyle, bool burnSubtitles);
    void processNext();
    void finishBatch();
    void noteFailure(int kind);
    void removeIncompleteOutput(const QString &path);
    void onStandardErrorReady();
    void discardProcess();
    // Counts the clip in flight as failed and reports it (used when its run cannot report).
    void failCurrentClip();
    bool currentIndexValid() const { return m_currentIndex >= 0 && m_currentIndex < m_queue.size(); }

    bool m_running = false;
    bool m_cancelRequested = false;
    bool m_clipActive = false; // clipExportStarted sent, clipExportFinished not yet
    quint64 m_batchSerial = 0;
    QPointer<ProjectContext> m_project;
    CropMode m_mode = CropMode::PreciseEncode;
    QString m_aspectRatio;
    int m_outputWidth = 0;
    int m_outputHeight = 0;
    bool m_blurFill = false;
    bool m_watermark = false;
    QString m_outputDir;
    QList<ExportClipTask> m_queue;
    int m_currentIndex = 0;
    int m_successCount = 0;
    int m_failCount = 0;
    int m_failureKind = 0;
    QPointer<QProcess> m_process;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QByteArray m_standardError;
    QString m_lastCompletedPath;
    QSet<QString> m_completedPaths; // never removed as "incomplete"

    int m_startTimeoutMs = 8000;
    int m_cancelWaitMs = 3000;
    int m_stopWaitMs = 2000;
};
