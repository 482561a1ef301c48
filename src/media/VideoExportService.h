#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

#include "app/MediaProbeInfo.h"
#include "media/MediaReader.h"
#include "media/FramingPath.h"
#include "media/LoudnessPass.h"
#include "media/MediaTools.h"
#include "media/SmartCut.h"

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
    // A fast-copy clip whose start is too far from a keyframe: cut it by re-encoding instead.
    bool forceReencode = false;
    // ... or, when the source's settings can be matched, encode only up to the next keyframe and
    // copy the rest.
    SmartCut::Plan smartCut;
    // Frames at a constant rate over the clip's whole length (a second run after a file whose
    // picture came out shorter than the clip).
    bool constantFrameRate = false;
    // This clip's file has been made once and is being made again.
    bool retried = false;
    // Loudness: measured (or skipped) already, and the audio filter that brings it to the target
    // (empty: the sound is kept as it is).
    bool loudnessMeasured = false;
    QString loudnessFilter;
    // The search for the gain when the limiter takes part (inactive before that).
    LoudnessPass::GainSearch loudnessSearch;
    // Follow-speaker framing: the crop's path over the clip; empty for the centred crop.
    FramingPath framing;
};

// Exports a batch of the project's clips, one ffmpeg run per clip, in order (the next clip's run
// may start early, unannounced, while the current file is checked): a stream
// copy, or a re-encode that crops or blur-fills to the chosen aspect ratio, with optional burned-in
// subtitles and watermark. A fast-copy clip whose start is far from a keyframe has its first frames
// encoded up to the next keyframe and the rest copied (or, when the source cannot be matched, is
// re-encoded), and every finished file is read back (in the process) before it counts as exported.
// Reports per-clip start, progress and result, and one batch summary with a failure kind (1 folder
// or permission, 2 ffmpeg would not start, 3 ffmpeg failed, 4 a written file failed its check).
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
        // From the source's probe: the filters that make the picture square-pixel 8-bit SDR.
        bool squarePixels = true;
        bool eightBit420 = true;
        bool hdr = false;
        // Re-encodes come out at a constant frame rate covering the clip (a variable-frame-rate
        // source), at frameRate frames per second.
        bool constantFrameRate = false;
        double frameRate = 0.0;
    };

    // What a finished file has to be to count as exported.
    struct OutputExpectation
    {
        QSize frameSize;           // displayed size
        double duration = 0.0;     // seconds
        double tolerance = 0.0;    // seconds either way
        bool audio = false;        // an audio stream is required
    };

    // A keyframe further than this before a fast-copy clip's start makes that clip re-encode.
    static constexpr double kMaxKeyframeSnapSec = 0.5;

    explicit VideoExportService(QObject *parent = nullptr);
    ~VideoExportService() override;

    void startBatchExport(ProjectContext *project, const QList<int> &clipIndices,
                          const QString &outputDir, const QString &aspectRatio,
                          const QString &subtitleStyle, bool burnSubtitles, CropMode mode,
                          bool blurFill, bool watermark);
    void cancelExport();
    // Follow-speaker or split-for-two paths by clip index for the next batch only (clips without
    // one: centred crop).
    void setFramingPaths(const QHash<int, FramingPath> &paths) { m_framingPaths = paths; }
    bool isRunning() const { return m_running; }

    static bool canUseFastCopy(const QString &aspectRatio, int sourceWidth, int sourceHeight,
                               bool burnSubtitles, bool blurFill, bool watermark);
    static bool aspectRatioMatchesSource(const QString &aspectRatio, int sourceWidth,
                                         int sourceHeight);
    static QSize resolveOutputSize(const QString &aspectRatio, int sourceWidth, int sourceHeight);
    // A stream copy keeps the source's pixels as they are: only square-pixel 8-bit SDR qualifies.
    static bool sourceAllowsStreamCopy(const MediaProbeInfo &source);
    // Seconds from the last keyframe at or before start to start; negative when none is known.
    static double keyframeSnap(const QList<double> &keyframes, double start, double sourceStart);
    // Why a probed output is not what was asked for; empty when it is.
    static QString verificationFailure(const MediaProbeInfo &output, qint64 fileSize,
                                       const OutputExpectation &expected);
    // The probed length differs from the expected one by more than the tolerance.
    static bool lengthIsWrong(const MediaProbeInfo &output, const OutputExpectation &expected);
    // A title as a file name part: characters every common file system accepts, no ellipsis, no
    // trailing dot, at most 80 characters cut at a word boundary.
    static QString sanitizeFilename(const QString &name);
    // "NN_title_ratio" of a clip's output file (without the extension): the sanitized title, cut
    // at a word boundary to 60 characters, or clip_NNN when nothing is left of it.
    static QString outputBaseName(int clipIndex, const QString &title, const QString &aspectRatio);
    static bool outputDirectoryWritable(const QString &dir);
    static bool isPermissionDenied(int exitCode, const QString &text);
    // The batch's percentage with finishedClips of total done and the current clip at clipPercent
    // (integer arithmetic, 0 ... 100); the clip's own percentage when total is not positive.
    static int batchPercent(int finishedClips, int total, int clipPercent);
    // Percent of a clip from one chunk of ffmpeg's standard error, or -1 without a "time=" mark.
    static int progressPercent(const QString &chunk, double clipDuration);
    // The ffmpeg arguments of one clip for the given settings.
    static QStringList ffmpegArgs(const ExportClipTask &task, const EncodeSettings &settings);

    QStringList buildFfmpegArgs(const ExportClipTask &task) const;

    // Loudness normalisation of the next batches (off until set): each clip is measured first,
    // made at the target and measured again by its check.
    void setLoudnessNormalisation(bool on, double targetLufs);
    bool loudnessNormalisation() const { return m_loudness; }

    // How the next batches' captions are placed and marked (off until set): clear of the
    // short-video apps' buttons (9:16 and 4:5 only) and each clip's key words (its hashtags,
    // numbers, names) in the style's accent colour.
    void setCaptionLook(bool safeArea, bool emphasis);
    // Whether captions of this shape keep clear of the apps' buttons: the portrait shapes they
    // cover.
    static bool safeAreaApplies(const QString &aspectRatio);

    // Durations: waiting for ffmpeg to start, for a killed run to end on cancel, and for a process
    // that is being discarded.
    void setStartTimeoutMs(int ms) { m_startTimeoutMs = ms; }
    void setCancelWaitMs(int ms) { m_cancelWaitMs = ms; }
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }
    // Overlap (on unless turned off): the next clip's ffmpeg starts while the current clip's file
    // is being checked. Signals, logs and results keep their order: the next clip is announced
    // only after the current one has finished.
    void setOverlap(bool on) { m_overlap = on; }
    // With overlap, two stream copies may also run at once (off: one ffmpeg process at a time).
    void setParallelCopies(bool on) { m_parallelCopies = on; }

    // Outputs of the last batch that were not written because they were the source itself (its
    // clips count as failed; the failure kind is left to the other failures).
    QStringList refusedOutputs() const { return m_refusedOutputs; }

    // Time spent in the keyframe look-ups and the output checks of the last batch (milliseconds).
    qint64 keyframeLookupMs() const { return m_keyframeLookupMs; }
    qint64 verificationMs() const { return m_verificationMs; }
    // Time spent measuring loudness (before and after each clip) in the last batch.
    qint64 loudnessMs() const { return m_loudnessMs; }

public slots:
    void onProcessFinished(int exitCode, QProcess::ExitStatus status);

signals:
    void clipExportStarted(int clipIndex, int current, int total);
    void clipExportProgress(int clipIndex, int percentEstimate);
    void clipExportFinished(int clipIndex, bool success, const QString &outputPath);
    void batchFinished(int successCount, int failCount, const QString &outputDir, int failureKind);
    void progressMessage(const QString &text);
    // The finished file of a clip was probed: passed, or failed with the reason (the clip then
    // counts as failed and its file is removed). Comes before that clip's clipExportFinished.
    void clipVerified(int clipIndex, bool passed, const QString &reason);

private:
    friend class VideoExportServiceTestAccess;

    void prepareQueue(ProjectContext *project, const QList<int> &clipIndices,
                      const QString &outputDir, const QString &aspectRatio,
                      const QString &subtitleStyle, bool burnSubtitles);
    void processNext();
    // Starts ffmpeg for a clip; false (logged, failure kind 2) when it does not start, or
    // (logged, listed in refusedOutputs) when its output is the source.
    bool launchClip(const ExportClipTask &task);
    bool outputIsSource(const ExportClipTask &task) const;
    // Counts a clip whose ffmpeg did not start as failed and moves to the next; false when a
    // receiver ended the batch.
    bool failUnstartedClip(const ExportClipTask &task);
    // The clip in flight failed its length check: make it once more at a constant frame rate.
    void redoAtConstantFrameRate(const QString &reason);
    void finishBatch();
    void noteFailure(int kind);
    void removeIncompleteOutput(const QString &path);
    void recordLeftovers();
    void releaseLeftovers();
    void onStandardErrorReady();
    void discardProcess();
    // Counts the clip in flight as failed and reports it (used when its run cannot report).
    void failCurrentClip();
    // The two reading steps of a batch: the files are read in the process on the thread pool, so
    // the window never waits on them. A step whose batch was cancelled or ended meanwhile is
    // dropped when its answer comes.
    struct OutputRead
    {
        MediaProbeInfo info;
        QString error; // why the file could not be read
        QString decodeError; // why a picture at its start, middle or end did not decode
        // A smart cut's first picture beside the source's at the clip's start (negative: not
        // compared, or could not be; frameError says why).
        double firstFrameDifference = -1.0;
        QString frameError;
    };
    // The loudness measurements run ffmpeg in m_process like the encodes, asynchronously, so a
    // cancel stops them the same way.
    enum class Step { LoudnessMeasure, LoudnessCheck };
    void startProbe(Step step, const QString &program, const QStringList &arguments);
    void onProbeFinished(Step step, const MediaTools::RunResult &run);
    // Starts the one look-up of the batch; false when there is nothing to look up.
    bool startKeyframeLookup();
    struct KeyframeAnswers
    {
        QList<MediaReader::KeyframesAround> around;
        QString error;
        SmartCut::StreamFacts facts;     // read when some clip may be cut smartly
        QHash<int, SmartCut::Head> heads; // by queue position, for those clips
    };
    void applyKeyframes(const KeyframeAnswers &answers);
    // Why the queued clip at position cannot be cut smartly (empty when it can, and it is planned).
    QString planSmartCut(int position, const SmartCut::Head &head, double snap);
    // A smart cut that did not work out (a failed run or a failed check): the clip is made once
    // more by a full re-encode.
    void redoAsFullReencode(const QString &reason);
    // Runs the current clip once more as its task now stands (its unfinished file removed first).
    void runCurrentClipAgain();
    void removeSmartCutFiles(const ExportClipTask &task);
    // The overlapped run of the next clip: started early, unannounced, and taken over when that
    // clip's turn comes.
    struct AheadRun
    {
        int index = -1;
        QPointer<QProcess> process;
        QString program;
        QStringList arguments;
        bool ended = false;
        int exitCode = 0;
        QProcess::ExitStatus status = QProcess::NormalExit;
        QByteArray standardError;
    };
    // A run that only copies packets (a stream copy, or a smart cut's steps) and so leaves the
    // second core free.
    bool isCopyRun(const ExportClipTask &task) const;
    // Starts the next clip's run early when that may overlap: while the current clip is checked
    // (checking), or beside a copy when both are copies.
    void startAhead(bool checking);
    // Takes over the early run of the clip whose turn it is; false when there is none.
    bool adoptAhead(const ExportClipTask &task);
    // Stops an early run that will not be taken over and removes what it wrote.
    void discardAhead();
    // Starts the check of a finished output; false when it ended at once (an empty file failed).
    bool startOutputCheck(const ExportClipTask &task);
    void onOutputRead(const OutputRead &read);
    // Why the read output is not what was asked for (empty when it is); *lengthWrong tells
    // whether its length is one of the reasons.
    QString outputCheckFailure(const ExportClipTask &task, const OutputRead &read, bool *lengthWrong) const;
    // Reports the check's outcome and moves on: a failed check fails the clip.
    void finishOutputCheck(const ExportClipTask &task, const QString &reason);
    // Counts the clip in flight as exported or failed, reports it and starts the next one.
    void completeClip(const ExportClipTask &task, bool success, int exitCode, QProcess::ExitStatus status,
                      const QString &errorText);
    // The loudness steps: measure the clip's sound before it is made; measure the made file.
    void startLoudnessMeasure(const ExportClipTask &task, const QString &filter = QString());
    void onLoudnessMeasured(const MediaTools::RunResult &run);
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
    QStringList m_refusedOutputs;
    int m_currentIndex = 0;
    int m_successCount = 0;
    int m_failCount = 0;
    int m_failureKind = 0;
    QPointer<QProcess> m_process;
    QElapsedTimer m_stepClock; // since the reading step in flight started
    quint64 m_stepToken = 0;   // of the reading step in flight; 0 when none
    int m_checkHoldMsForTests = 0;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QByteArray m_standardError;
    QString m_lastCompletedPath;
    QSet<QString> m_completedPaths; // never removed as "incomplete"
    QHash<int, FramingPath> m_framingPaths;
    SmartCut::StreamFacts m_sourceFacts;
    bool m_overlap = true;
    bool m_parallelCopies = false;
    AheadRun m_ahead;

    int m_startTimeoutMs = 8000;
    int m_cancelWaitMs = 3000;
    int m_stopWaitMs = 2000;
    qint64 m_keyframeLookupMs = 0;
    qint64 m_verificationMs = 0;
    int m_loudnessTimeoutMs = 120000;
    bool m_loudness = false;
    double m_loudnessTarget = -14.0;
    bool m_captionSafeArea = false;
    bool m_captionEmphasis = false;
    qint64 m_loudnessMs = 0;
};
