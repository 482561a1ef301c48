#pragma once

#include <QMediaPlayer>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "media/PreviewPipeline.h"
#include "widgets/ReviewKeys.h"

class FramingStripWidget;
class ClipTrimBarWidget;
class LargePreviewWindow;
class PreviewRenderWidget;
class ProjectContext;
class QAudioOutput;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QTimer;
class QVideoWidget;
struct ClipInfo;

// Shows the selected clip: its details, a player limited to the clip, and the trim bar. Sound comes
// from a media player on the source file; the picture is normally the styled export preview drawn
// by the preview pipeline, so the user sees ratio, fill, subtitles and watermark while listening.
// Seeks are throttled and single styled stills stand in for playback while scrubbing or trimming.
class VideoPreviewWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoPreviewWidget)

public:
    struct ExportPreviewOptions
    {
        QString aspectRatio = QStringLiteral("9:16");
        bool blurFill = false;
        bool watermark = false;
        bool burnSubtitles = false;
        QString subtitleStyle = QStringLiteral("classic");
        bool captionSafeArea = false;
        bool emphasis = false;
    };

    static constexpr int kTrimSeekIntervalMs = 180;
    static constexpr int kSliderStillIntervalMs = 250;

    explicit VideoPreviewWidget(QWidget *parent = nullptr);
    ~VideoPreviewWidget() override;

    void setContext(ProjectContext *project);
    void showClipDetail(const ClipInfo &clip);
    void clearPreview();
    void loadVideoSource(const QString &path);
    void setExportPreviewOptions(const ExportPreviewOptions &options);
    void refreshPreview();
    // Follow-speaker framing of the shown clip (empty: the centred crop); shown in a strip under
    // the picture, where the window can be dragged to correct the current shot.
    void setFramingPath(const FramingPath &path);
    void setTrimRange(double start, double end);
    void applyTrimRange(double start, double end, bool updateTrimBar);
    // Replaces the shown description (the window recomputes it after a trim).
    void setDescription(const QString &description);
    // The styled preview in a resizable window of its own (also on a double-click on the picture).
    void openLargePreview();
    void mirrorControls();
    // What a review key does while the preview (or its large window) has the focus.
    void runReviewAction(ReviewKeys::Action action);

    // The clip's texts scroll within this height, so the picture keeps the rest.
    static constexpr int kDetailsMaximumHeight = 120;

    // "TikTok", "YouTube Shorts", "Instagram Reels" or the entry itself.
    static QString platformDisplayName(const QString &entry);
    // Whether a trim drag may show the player's own picture: only when the styled preview would
    // show the same thing.
    static bool sourcePageMatches(const ExportPreviewOptions &options, int sourceWidth, int sourceHeight);
    static QString timeText(double seconds);

    // Scrub priming: how long the muted play runs before it counts (ms), and when it is given up.
    void setPrimeDelaysMs(int primedAfter, int givenUpAfter);

signals:
    void clipTrimCommitted(double start, double end);
    void clipTrimResetRequested();
    // The user put the framing window of the shot at sourceTime (seconds) to centre.
    void framingCorrected(double sourceTime, double centre);

public slots:
    void onPlayPauseClicked();
    void onPositionChanged(qint64 position);
    void onDurationChanged(qint64 duration);
    void onSeekSliderValueChanged(int value);
    void onMediaStatusChanged(QMediaPlayer::MediaStatus status);
    void onPlaybackStateChanged(QMediaPlayer::PlaybackState state);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class VideoPreviewWidgetTestAccess;

    qint64 startMs() const;
    qint64 endMs() const;
    qint64 durationMs() const;
    double videoDuration() const;
    bool seekReady() const;
    bool canRender() const;
    PreviewPipeline::Options pipelineOptions() const;

    void showRenderPage();
    void startStyledPlayback(qint64 position);
    void grabStillAtOffset(double offset);
    void grabStillAtPlayer();
    void stopPipelinePlayback();
    void onPipelineFinished();

    void primeScrub();
    void finishPriming(bool markPrimed, bool seekBack);
    void endPrimingIfRunning(bool markPrimedIfPlaying);

    void syncSeekControls(qint64 position);
    void refreshTimeRangeLabel();
    void refreshPlatformsLabel();
    qint64 previewPosition(double oldStart, double oldEnd) const;
    void storeRange(double start, double end);

    void onSliderPressed();
    void onSliderReleased();
    void onSliderStillTick();
    void requestSliderStill(double offset);

    void onTrimPreview(double start, double end);
    void onTrimCommitted(double start, double end);
    void flushTrimSeek();
    void grabTrimStill();
    void resetTrimSeekLoop();
    void setMuted(bool muted);
    void bindReviewKeys(QWidget *on);
    void seekWithinClip(qint64 position);
    void retranslateReviewHints();
    void ensureAudioAttached(bool muted);

    QPointer<ProjectContext> m_project;
    QString m_videoPath;
    // The shown clip's hashtags: its key words in the captions.
    QStringList m_clipHashtags;
    double m_start = 0.0;
    double m_end = 0.0;
    QStringList m_platforms;
    bool m_clipShown = false;
    ExportPreviewOptions m_options;

    // Widgets.
    QStackedWidget *m_stack = nullptr;
    QVideoWidget *m_videoWidget = nullptr;
    PreviewRenderWidget *m_renderWidget = nullptr;
    FramingStripWidget *m_framingStrip = nullptr;
    FramingPath m_framingPath;
    QLabel *m_placeholder = nullptr;
    QWidget *m_controlRow = nullptr;
    QPushButton *m_playButton = nullptr;
    QSlider *m_seekSlider = nullptr;
    QLabel *m_timeLabel = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_timeRangeLabel = nullptr;
    QLabel *m_scoreLabel = nullptr;
    QLabel *m_descriptionLabel = nullptr;
    QLabel *m_hashtagsLabel = nullptr;
    QLabel *m_platformsLabel = nullptr;
    ClipTrimBarWidget *m_trimBar = nullptr;
    QPushButton *m_enlargeButton = nullptr;
    QScrollArea *m_details = nullptr;
    LargePreviewWindow *m_largePreview = nullptr;

    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_audioOutput = nullptr;
    PreviewPipeline *m_pipeline = nullptr;
    QTimer *m_trimSeekTimer = nullptr;
    QTimer *m_sliderStillTimer = nullptr;

    // Player state.
    bool m_initialSeekPending = false;
    bool m_scrubPrimed = false;
    bool m_scrubPriming = false;
    quint64 m_primingSerial = 0;
    bool m_sliderDragging = false;
    bool m_restartFromClipStart = false;
    qint64 m_pendingStartSeek = -1;
    bool m_pendingStartSeekIssued = false;
    int m_primedAfterMs = 200;
    int m_primeGivenUpAfterMs = 800;

    // Trim state.
    bool m_trimDragging = false;
    bool m_sourcePageInUse = false;
    qint64 m_lastTrimPreviewPos = -1;
    qint64 m_trimPendingTarget = -1;
    qint64 m_trimLastIssued = -1;
    bool m_trimSeekInFlight = false;
    quint64 m_trimSeekSerial = 0;
    bool m_trimStillInFlight = false;
    qint64 m_pendingStillPos = -1;
    qint64 m_lastStillPos = -1;

    // Slider stills.
    double m_sliderRequestedOffset = 0.0;
    double m_sliderLastGrabbedOffset = -1.0;

    bool m_pipelinePlaying = false;
};
