#pragma once

#include <memory>

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include "app/TimedWord.h"
#include "media/FramingPath.h"
#include "media/SubtitleGenerator.h"

class QTemporaryDir;
class QTimer;

// Shows what an export will look like before it is made: runs ffmpeg with the export's crop or
// blur fill, subtitles and watermark, scaled down to a small preview, and reads the frames as raw
// RGBA images from its standard output. Playback hands frames out at a steady display pace; a grab
// produces one frame at an offset at once. Each new request replaces the one before.
class PreviewPipeline final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreviewPipeline)

public:
    struct Options
    {
        QString videoPath;
        double clipStart = 0.0;
        double clipDuration = 0.0;
        int sourceWidth = 1920;
        int sourceHeight = 1080;
        // Facts of the source picture, which decide the colour steps as in the export: non-square
        // pixels are made square, an HDR transfer is tone-mapped to SDR, a picture that is not
        // 8-bit 4:2:0 ends as one.
        bool squarePixels = true;
        bool eightBit420 = true;
        bool hdr = false;
        QString aspectRatio = QStringLiteral("9:16");
        bool blurFill = false;
        bool watermark = false;
        bool burnSubtitles = false;
        QString subtitleStyle = QStringLiteral("classic");
        QString transcript;
        QList<TimedWord> words; // the transcript's recognised words
        // Placement and key words of the captions, as the export makes them.
        CaptionLook captionLook;
        // The clip the captions are made for, when the preview shows only a part of it (a still,
        // playback from a point): the export's cues of the whole clip, not of the part. When
        // captionEnd is not after captionStart, the shown range is the clip.
        double captionStart = 0.0;
        double captionEnd = 0.0;
        int previewWidth = 0; // 0: the export size of the ratio
        int previewHeight = 0;
        // Follow-speaker framing: the crop's path, whose time 0 is the source time framingOrigin.
        FramingPath framing;
        double framingOrigin = 0.0;
    };

    static constexpr int kMaxPreviewSide = 540;
    static constexpr int kMaxQueuedFrames = 5;
    static constexpr int kDisplayIntervalMs = 33;
    static inline const QString kSubtitleFileName = QStringLiteral("tovaly_preview_sub.ass");

    explicit PreviewPipeline(QObject *parent = nullptr);
    ~PreviewPipeline() override;

    // Playback of the whole range.
    void start(const Options &options);
    // One frame at clipStart + offset.
    void grabFrame(const Options &options, double offset);
    void stop();
    bool isRunning() const;

    // The preview frame size for the options (at most 540 on the long side, even sides).
    static QSize previewSizeFor(const Options &options);
    // Stores the preview size for the options and returns the frame size in bytes.
    int resolvePreviewSize(const Options &options);
    QString buildVideoFilter(const Options &options) const;
    // Also makes the options' subtitle file the current one.
    QStringList buildArgs(const Options &options, int frameCount, bool realtime);
    // Writes the options' subtitles into the pipeline's private directory; empty when there are
    // none for the range.
    QString prepareSubtitleFile(const Options &options);

    QSize previewSize() const { return {m_frameWidth, m_frameHeight}; }
    QString currentSubtitlePath() const { return m_subtitlePath; }
    // The working directory of the running ffmpeg (empty when it runs without subtitles).
    QString processWorkingDirectory() const;

    void setStartTimeoutMs(int ms) { m_startTimeoutMs = ms; }
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }

signals:
    void frameReady(const QImage &frame);
    void finished();
    void errorOccurred(const QString &message);

private slots:
    void onReadyRead();
    void onProcessFinished(int exitCode, QProcess::ExitStatus status);
    void onProcessError(QProcess::ProcessError error);
    void onDisplayTick();

private:
    void launch(const QStringList &args, const QString &logPrefix, const char *failureText,
                bool startTimer);
    void removeSubtitleFile();

    QPointer<QProcess> m_process;
    QByteArray m_buffer;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    int m_frameBytes = 0;
    QList<QImage> m_queue;
    bool m_playbackMode = false;
    bool m_starting = false;
    QString m_subtitlePath;
    std::unique_ptr<QTemporaryDir> m_subtitleDir; // private to this pipeline
    QTimer *m_displayTimer = nullptr;
    int m_startTimeoutMs = 5000;
    int m_stopWaitMs = 2000;
};
