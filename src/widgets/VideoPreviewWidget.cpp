/*
 * Previews one clip of the project's source video, pairing a QMediaPlayer (sound, position, and a
 * raw picture on a video widget) with a PreviewPipeline that draws the export look onto a render
 * widget, the two sharing one stacked area. The clip range lives in m_start and m_end in seconds,
 * while player positions, slider values and seek targets are milliseconds of the source.
 * showClipDetail stores the range and then loads the source; once the media reports loaded,
 * onMediaStatusChanged makes the first seek and starts a short muted priming run. Trim-bar drags
 * either send throttled seeks to the raw video page or chain one pipeline still at a time, and
 * onTrimCommitted ends the drag. Review shortcuts and the large preview window drive the same
 * methods as the buttons.
 */
#include "VideoPreviewWidget.h"

#include <algorithm>
#include <cmath>

#include <QAudioDevice>
#include <QAudioOutput>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

#include "app/ProjectContext.h"
#include "diagnostics/AppLogger.h"
#include "media/FrameLook.h"
#include "widgets/ClipTrimBarWidget.h"
#include "widgets/LargePreviewWindow.h"
#include "widgets/FramingStripWidget.h"
#include "widgets/PreviewRenderWidget.h"

namespace {

// Logger category for every warning this widget writes.
const QString kCategory = QStringLiteral("preview");
const QString kFrameStyle =
    QStringLiteral("background-color: #0d1117;border: 1px solid #0f3460;border-radius: 8px;");
// The play button shows this or the pause glyph; onPlaybackStateChanged swaps them and
// mirrorControls copies the text to the large preview.
const QString kPlayGlyph = QStringLiteral("\u25B6");
const QString kPauseGlyph = QStringLiteral("\u2016");

// Player positions within this distance of a requested start seek count as arrived.
constexpr qint64 kStartSeekToleranceMs = 400;
// A queued trim seek counts as arrived once the player reports a position within this many ms of
// the target last issued.
constexpr qint64 kTrimSeekArrivedMs = 250;
// While dragging a trim edge, a new target within this many ms of the last issued seek is only
// stored; the timer or the arrival sends it later.
constexpr qint64 kTrimSeekCloseMs = 500;
// flushTrimSeek drops targets this close to the last issued one, since the picture would barely
// change.
constexpr qint64 kTrimSeekSkipMs = 40;
// During a pipeline-drawn trim drag, a new still is grabbed only when the wanted position moved at
// least this many ms from the last still.
constexpr qint64 kStillStepMs = 40;
// An issued trim seek that never arrives stops blocking new seeks after this many ms.
constexpr int kTrimSeekGiveUpMs = 800;
// While the seek slider is dragged, a new still is grabbed only when the offset moved at least
// this many seconds.
constexpr double kSliderStillStep = 0.05;

// Maps an aspect key to width over height, so "16:9" gives 1.7778; every other key, known or not,
// gets 0.5625, which is 9 over 16. Only sourcePageMatches uses it.
double ratioValue(const QString &key)
{
    if (key == QLatin1String("16:9"))
        return 1.7778;
    if (key == QLatin1String("1:1"))
        return 1.0;
    if (key == QLatin1String("4:5"))
        return 0.8;
    return 0.5625;
}

} // namespace

VideoPreviewWidget::VideoPreviewWidget(QWidget *parent)
    : QWidget(parent)
{
    // Builds, top to bottom: the stacked picture, the framing strip, the placeholder, the control
    // row, the trim bar and the scrolling clip texts.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_stack = new QStackedWidget(this);
    m_stack->setMinimumHeight(120);
    m_stack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_videoWidget = new QVideoWidget(m_stack);
    m_videoWidget->setMinimumHeight(120);
    m_videoWidget->setStyleSheet(kFrameStyle);
    m_renderWidget = new PreviewRenderWidget(m_stack);
    m_stack->addWidget(m_videoWidget);
    m_stack->addWidget(m_renderWidget);
    // The rendered page is the default; onTrimPreview is the only place that switches to the raw
    // video widget.
    m_stack->setCurrentWidget(m_renderWidget);
    // Stack and control row stay hidden, with the placeholder shown, until loadVideoSource brings
    // in a source.
    m_stack->hide();
    layout->addWidget(m_stack, 1);
    m_framingStrip = new FramingStripWidget(this);
    m_framingStrip->hide();
    layout->addWidget(m_framingStrip);
    // The strip reports time relative to the clip; adding m_start turns it into source time, so
    // 2.5 s into a clip starting at 60 s is emitted as 62.5 s.
    connect(m_framingStrip, &FramingStripWidget::correctionRequested, this,
            [this](double clipTime, double centre) { emit framingCorrected(m_start + clipTime, centre); });

    m_placeholder = new QLabel(this);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setMinimumHeight(120);
    m_placeholder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_placeholder->setStyleSheet(kFrameStyle + QStringLiteral("color: #555;font-size: 14px;"));
    layout->addWidget(m_placeholder, 1);

    m_controlRow = new QWidget(this);
    auto *controls = new QHBoxLayout(m_controlRow);
    controls->setContentsMargins(4, 0, 4, 0);
    controls->setSpacing(8);
    m_playButton = new QPushButton(kPlayGlyph, m_controlRow);
    m_playButton->setFixedSize(40, 32);
    m_playButton->setCursor(Qt::PointingHandCursor);
    m_playButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #1a1a2e; color: #e0e0e0; border: 1px solid #333; border-radius: 4px; "
        "font-size: 13px; padding: 2px 8px; }QPushButton:hover { background: #2a2a3e; }"));
    m_seekSlider = new QSlider(Qt::Horizontal, m_controlRow);
    // An empty range until syncSeekControls knows a clip of at least 1 ms; from then on the slider
    // covers the clip in ms.
    m_seekSlider->setRange(0, 0);
    m_seekSlider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { background: #333; height: 4px; border-radius: 2px; }"
        "QSlider::handle:horizontal { background: #7c3aed; width: 12px; margin: -4px 0; border-radius: 6px; }"
        "QSlider::sub-page:horizontal { background: #7c3aed; border-radius: 2px; }"));
    m_timeLabel = new QLabel(QStringLiteral("00:00 / 00:00"), m_controlRow);
    m_timeLabel->setMinimumWidth(88);
    m_timeLabel->setStyleSheet(QStringLiteral("color: #aaa; font-size: 11px; background: transparent;"));
    m_enlargeButton = new QPushButton(QStringLiteral("\u2922"), m_controlRow);
    m_enlargeButton->setObjectName(QStringLiteral("previewEnlargeButton"));
    m_enlargeButton->setFixedSize(40, 32);
    m_enlargeButton->setCursor(Qt::PointingHandCursor);
    // The enlarge button copies the play button's style so the two match.
    m_enlargeButton->setStyleSheet(m_playButton->styleSheet());
    controls->addWidget(m_playButton);
    controls->addWidget(m_seekSlider, 1);
    controls->addWidget(m_timeLabel);
    controls->addWidget(m_enlargeButton);
    m_controlRow->hide();
    layout->addWidget(m_controlRow);

    // The trim bar sits with the player; the clip's texts scroll in a short area below, so the
    // picture keeps the height.
    m_trimBar = new ClipTrimBarWidget(this);
    layout->addWidget(m_trimBar);
    m_details = new QScrollArea(this);
    m_details->setObjectName(QStringLiteral("clipDetailsArea"));
    m_details->setWidgetResizable(true);
    m_details->setFrameShape(QFrame::NoFrame);
    m_details->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height cap keeps long clip texts scrolling inside this area instead of taking height
    // from the picture.
    m_details->setMaximumHeight(kDetailsMaximumHeight);
    m_details->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *detailsContent = new QWidget(m_details);
    detailsContent->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *detailsLayout = new QVBoxLayout(detailsContent);
    detailsLayout->setContentsMargins(0, 0, 12, 0); // clear of the scroll bar
    detailsLayout->setSpacing(6);
    m_details->setWidget(detailsContent);
    layout->addWidget(m_details);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("sectionTitle"));
    m_titleLabel->setWordWrap(true);
    detailsLayout->addWidget(m_titleLabel);

    auto *rangeRow = new QHBoxLayout;
    m_timeRangeLabel = new QLabel(this);
    m_timeRangeLabel->setStyleSheet(QStringLiteral("color: #aaa; font-size: 13px; background: transparent;"));
    m_scoreLabel = new QLabel(this);
    m_scoreLabel->setStyleSheet(QStringLiteral(
        "font-size: 18px; font-weight: bold; color: #e94560; background: transparent;"));
    rangeRow->addWidget(m_timeRangeLabel, 1);
    rangeRow->addWidget(m_scoreLabel);
    detailsLayout->addLayout(rangeRow);

    m_descriptionLabel = new QLabel(this);
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setStyleSheet(QStringLiteral("color: #ccc; font-size: 13px; background: transparent;"));
    detailsLayout->addWidget(m_descriptionLabel);
    m_hashtagsLabel = new QLabel(this);
    m_hashtagsLabel->setWordWrap(true);
    m_hashtagsLabel->setStyleSheet(QStringLiteral("color: #7c3aed; font-size: 12px; background: transparent;"));
    detailsLayout->addWidget(m_hashtagsLabel);
    m_platformsLabel = new QLabel(this);
    m_platformsLabel->setWordWrap(true); // a long list must not widen the scrolling texts
    m_platformsLabel->setStyleSheet(QStringLiteral("color: #999; font-size: 12px; background: transparent;"));
    detailsLayout->addWidget(m_platformsLabel);

    detailsLayout->addStretch();

    m_player = new QMediaPlayer(this);
    // Sound goes to the system's default output at full volume; loadVideoSource rebinds to the
    // current default for each new source.
    m_audioOutput = new QAudioOutput(QMediaDevices::defaultAudioOutput(), this);
    m_audioOutput->setVolume(1.0f);
    m_audioOutput->setMuted(false);
    m_player->setAudioOutput(m_audioOutput);
    m_player->setVideoOutput(m_videoWidget);

    m_pipeline = new PreviewPipeline(this);
    m_trimSeekTimer = new QTimer(this);
    // Repeating timer started only when a trim drag uses the raw video page; each tick calls
    // flushTrimSeek so a stored target is sent once the previous seek has arrived.
    m_trimSeekTimer->setInterval(kTrimSeekIntervalMs);
    m_sliderStillTimer = new QTimer(this);
    // Repeating timer that throttles pipeline stills while the seek slider is dragged.
    m_sliderStillTimer->setInterval(kSliderStillIntervalMs);

    connect(m_playButton, &QPushButton::clicked, this, &VideoPreviewWidget::onPlayPauseClicked);
    connect(m_seekSlider, &QSlider::sliderPressed, this, &VideoPreviewWidget::onSliderPressed);
    connect(m_seekSlider, &QSlider::sliderReleased, this, &VideoPreviewWidget::onSliderReleased);
    connect(m_seekSlider, &QSlider::valueChanged, this, &VideoPreviewWidget::onSeekSliderValueChanged);
    connect(m_player, &QMediaPlayer::positionChanged, this, &VideoPreviewWidget::onPositionChanged);
    connect(m_player, &QMediaPlayer::durationChanged, this, &VideoPreviewWidget::onDurationChanged);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &VideoPreviewWidget::onMediaStatusChanged);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this,
            &VideoPreviewWidget::onPlaybackStateChanged);
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &errorString) {
                // A player error during priming ends the muted run without counting it as primed
                // and unmutes the output.
                if (m_scrubPriming)
                    finishPriming(false, true);
                AppLogger::instance()->warn(kCategory, QStringLiteral("QMediaPlayer error: %1").arg(errorString));
            });
    // Pipeline frames go straight to the render page; openLargePreview adds a second connection
    // for its window.
    connect(m_pipeline, &PreviewPipeline::frameReady, m_renderWidget, &PreviewRenderWidget::setFrame);
    connect(m_pipeline, &PreviewPipeline::finished, this, &VideoPreviewWidget::onPipelineFinished);
    connect(m_pipeline, &PreviewPipeline::errorOccurred, this, [](const QString &message) {
        AppLogger::instance()->warn(kCategory, message);
    });
    connect(m_trimSeekTimer, &QTimer::timeout, this, &VideoPreviewWidget::flushTrimSeek);
    connect(m_sliderStillTimer, &QTimer::timeout, this, &VideoPreviewWidget::onSliderStillTick);
    connect(m_trimBar, &ClipTrimBarWidget::trimPreview, this, &VideoPreviewWidget::onTrimPreview);
    connect(m_trimBar, &ClipTrimBarWidget::trimCommitted, this, &VideoPreviewWidget::onTrimCommitted);
    connect(m_trimBar, &ClipTrimBarWidget::resetRequested, this,
            &VideoPreviewWidget::clipTrimResetRequested);

    connect(m_enlargeButton, &QPushButton::clicked, this, &VideoPreviewWidget::openLargePreview);
    // Both pages are watched so a double-click on either opens the large preview.
    m_renderWidget->installEventFilter(this);
    m_videoWidget->installEventFilter(this);
    // Click focus lets the review shortcuts, which fire only with focus inside this widget, work
    // after the user clicks the preview.
    setFocusPolicy(Qt::ClickFocus);
    bindReviewKeys(this);

    // The same prompt is restored by clearPreview and by a language change while it is visible.
    m_placeholder->setText(tr("选择片段进行预览"));
    retranslateReviewHints();
}

VideoPreviewWidget::~VideoPreviewWidget()
{
    // The player must not report into a half-destroyed widget.
    m_player->disconnect(this);
    // Disconnecting before stop keeps any signal the stopping pipeline emits from reaching
    // onPipelineFinished.
    m_pipeline->disconnect(this);
    m_pipeline->stop();
}

void VideoPreviewWidget::setContext(ProjectContext *project)
{
    m_project = project;
}

// Delays used by primeScrub: after the first, a running priming playback counts as done; after the
// second, priming finishes if playing or is abandoned otherwise.
void VideoPreviewWidget::setPrimeDelaysMs(int primedAfter, int givenUpAfter)
{
    m_primedAfterMs = primedAfter;
    m_primeGivenUpAfterMs = givenUpAfter;
}

// ---- helpers ---------------------------------------------------------------------------------

qint64 VideoPreviewWidget::startMs() const
{
    // Truncates toward zero, so 12.3456 s becomes 12345 ms.
    return qint64(m_start * 1000.0);
}

qint64 VideoPreviewWidget::endMs() const
{
    return qint64(m_end * 1000.0);
}

qint64 VideoPreviewWidget::durationMs() const
{
    // Clip length in ms, 0 when the end does not lie after the start.
    return std::max<qint64>(endMs() - startMs(), 0);
}

// The project's duration wins; the player's is the fallback, and 0 means neither is known yet.
double VideoPreviewWidget::videoDuration() const
{
    if (m_project && m_project->durationSec > 0)
        return m_project->durationSec;
    if (m_player->duration() > 0)
        return m_player->duration() / 1000.0;
    return 0.0;
}

// The player accepts seeks only once media is loaded; priming, trim flushes and trim commits check
// this before setPosition.
bool VideoPreviewWidget::seekReady() const
{
    const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia
           || status == QMediaPlayer::BufferedMedia;
}

// The pipeline needs the project, a source path and a range with its end after its start.
bool VideoPreviewWidget::canRender() const
{
    return m_project && !m_videoPath.isEmpty() && m_start < m_end;
}

QString VideoPreviewWidget::timeText(double seconds)
{
    return ClipTrimBarWidget::minutesSeconds(seconds);
}

// Substring match against three known platform keys, first match wins; any other entry is shown as
// it stands.
QString VideoPreviewWidget::platformDisplayName(const QString &entry)
{
    if (entry.contains(QLatin1String("tiktok")))
        return QStringLiteral("TikTok");
    if (entry.contains(QLatin1String("youtube")))
        return QStringLiteral("YouTube Shorts");
    if (entry.contains(QLatin1String("instagram")))
        return QStringLiteral("Instagram Reels");
    return entry;
}

// The raw video widget can stand in for the rendered look only when no blur fill, watermark or
// burned subtitles are on and the source's width over height lies within 0.02 of the target. A
// 1920×1080 source gives 1.7778 and matches "16:9"; against any other key (0.5625) it differs by
// about 1.2 and is refused.
bool VideoPreviewWidget::sourcePageMatches(const ExportPreviewOptions &options, int sourceWidth,
                                           int sourceHeight)
{
    if (options.blurFill || options.watermark || options.burnSubtitles || sourceWidth <= 0
        || sourceHeight <= 0)
        return false;
    return std::abs(double(sourceWidth) / sourceHeight - ratioValue(options.aspectRatio)) <= 0.02;
}

// Options describe the whole clip; startStyledPlayback narrows clipStart and clipDuration, while
// the caption window stays the whole clip.
PreviewPipeline::Options VideoPreviewWidget::pipelineOptions() const
{
    PreviewPipeline::Options options;
    options.videoPath = m_videoPath;
    options.clipStart = m_start;
    options.clipDuration = m_end - m_start;
    // A still or playback from a point shows the captions the export burns over the whole clip.
    options.captionStart = m_start;
    options.captionEnd = m_end;
    if (m_project) {
        options.sourceWidth = m_project->width;
        options.sourceHeight = m_project->height;
        // The colour steps of the export follow from the same source facts.
        FrameLook facts;
        facts.takeSourceFacts(m_project->source);
        options.squarePixels = facts.squarePixels;
        options.eightBit420 = facts.eightBit420;
        options.hdr = facts.hdr;
        options.transcript = m_project->transcript;
        options.words = m_project->transcriptWords;
    }
    options.aspectRatio = m_options.aspectRatio;
    options.blurFill = m_options.blurFill;
    options.watermark = m_options.watermark;
    options.burnSubtitles = m_options.burnSubtitles;
    options.subtitleStyle = m_options.subtitleStyle;
    options.captionLook.safeArea = m_options.captionSafeArea;
    options.captionLook.emphasis = m_options.emphasis;
    options.captionLook.keyTerms = m_clipHashtags;
    // Under blur fill the framing path is left out, matching setFramingPath, which hides the strip
    // then; framingOrigin lets the path's clip times line up with source time.
    if (!m_options.blurFill) {
        options.framing = m_framingPath;
        options.framingOrigin = m_start;
    }
    return options;
}

// ---- pipeline requests -----------------------------------------------------------------------

void VideoPreviewWidget::showRenderPage()
{
    m_stack->setCurrentWidget(m_renderWidget);
}

void VideoPreviewWidget::startStyledPlayback(qint64 position)
{
    if (!canRender())
        return;
    showRenderPage();
    // Converts a source position in ms to an offset in the clip, clamped to the clip. With a clip
    // of 10 s to 20 s and position 25000, offset is 10, clipStart 20, and the 0.1 s floor keeps
    // the duration positive.
    const double offset = std::clamp(position / 1000.0 - m_start, 0.0, m_end - m_start);
    PreviewPipeline::Options options = pipelineOptions();
    options.clipStart = m_start + offset;
    options.clipDuration = std::max(m_end - options.clipStart, 0.1);
    m_pipeline->start(options);
    m_pipelinePlaying = true;
}

void VideoPreviewWidget::grabStillAtOffset(double offset)
{
    if (!canRender())
        return;
    showRenderPage();
    // A still is not playback, so the flag is cleared and stopPipelinePlayback and
    // onPositionChanged treat the pipeline as idle.
    m_pipelinePlaying = false;
    m_pipeline->grabFrame(pipelineOptions(), std::clamp(offset, 0.0, m_end - m_start));
}

void VideoPreviewWidget::grabStillAtPlayer()
{
    // Player position as a clip offset, clamped the same way: clip 30–45 s with the player at 29.5
    // s gives 0.
    const double offset = std::max(0.0, std::min(m_end - m_start, m_player->position() / 1000.0 - m_start));
    grabStillAtOffset(offset);
}

void VideoPreviewWidget::stopPipelinePlayback()
{
    // Stops only what the flag says is running; clearPreview and the destructor stop the pipeline
    // without this check.
    if (!m_pipelinePlaying)
        return;
    m_pipeline->stop();
    m_pipelinePlaying = false;
}

void VideoPreviewWidget::onPipelineFinished()
{
    // Any finish, still or playback, clears both flags. During a pipeline-drawn trim drag, if the
    // newest wanted position lies 40 ms or more from the last still, the next still is requested,
    // so stills follow the drag one at a time.
    m_pipelinePlaying = false;
    m_trimStillInFlight = false;
    if (m_trimDragging && !m_sourcePageInUse && m_pendingStillPos >= 0
        && std::abs(m_pendingStillPos - m_lastStillPos) >= kStillStepMs)
        grabTrimStill();
}

// ---- clip and source -------------------------------------------------------------------------

void VideoPreviewWidget::showClipDetail(const ClipInfo &clip)
{
    m_titleLabel->setText(clip.title);
    m_scoreLabel->setText(QStringLiteral("🔥 %1/100").arg(clip.viralityScore));
    m_descriptionLabel->setText(clip.description);
    m_hashtagsLabel->setText(clip.hashtags.join(QStringLiteral("  ")));
    // Kept for pipelineOptions, which passes them to the captions as key terms.
    m_clipHashtags = clip.hashtags;
    m_platforms.clear();
    for (const QString &entry : clip.bestPlatforms)
        m_platforms << platformDisplayName(entry);
    // Gates refreshPlatformsLabel, refreshPreview, the review keys, the framing strip and the
    // double-click.
    m_clipShown = true;
    refreshPlatformsLabel();

    // The range is stored before the trim bar and source are touched, so syncSeekControls and
    // loadVideoSource already see the new clip.
    storeRange(clip.startTime, clip.endTime);

    const double duration = videoDuration();
    // With no known duration the trim bar spans up to the clip's end.
    m_trimBar->setVideoDuration(duration > 0 ? duration : clip.endTime);
    m_trimBar->setTrimRange(clip.startTime, clip.endTime);
    // The separate original range is used only when it is longer than 0.05 s; otherwise the clip's
    // own range stands in.
    if (clip.aiEndTime > clip.aiStartTime + 0.05)
        m_trimBar->setAiOriginalRange(clip.aiStartTime, clip.aiEndTime);
    else
        m_trimBar->setAiOriginalRange(clip.startTime, clip.endTime);
    m_trimBar->show();

    syncSeekControls(m_player->position());
    // Without a project path the details show but no source loads; loadVideoSource reuses an
    // already loaded source of the same path.
    if (m_project && !m_project->videoPath.isEmpty())
        loadVideoSource(m_project->videoPath);
}

void VideoPreviewWidget::storeRange(double start, double end)
{
    m_start = start;
    m_end = end;
    refreshTimeRangeLabel();
}

void VideoPreviewWidget::refreshTimeRangeLabel()
{
    // The length in seconds is truncated, so a clip from 65.4 s to 80.9 s shows 15 s.
    m_timeRangeLabel->setText(timeText(m_start) + QStringLiteral(" - ") + timeText(m_end)
                              + QStringLiteral("  |  %1 s").arg(qint64(std::max(m_end - m_start, 0.0))));
}

void VideoPreviewWidget::refreshPlatformsLabel()
{
    if (!m_clipShown)
        return;
    // Names are kept apart from the translated prefix so a language change can rebuild the label.
    m_platformsLabel->setText(tr("推荐平台: ") + m_platforms.join(QStringLiteral(" / ")));
}

void VideoPreviewWidget::loadVideoSource(const QString &path)
{
    stopPipelinePlayback();
    // Same path with media already loaded: only seek to the clip start, pause and grab the first
    // still, with no reload and no new priming.
    if (path == m_videoPath && !m_player->source().isEmpty()
        && m_player->mediaStatus() != QMediaPlayer::NoMedia) {
        m_player->setPosition(startMs());
        m_player->pause();
        m_initialSeekPending = false;
        syncSeekControls(startMs());
        grabStillAtOffset(0.0);
        return;
    }
    m_videoPath = path;
    m_initialSeekPending = true;
    m_scrubPrimed = false;
    m_scrubPriming = false;
    // Bumping the serial voids priming timers left from the previous source.
    ++m_primingSerial;
    m_placeholder->hide();
    m_stack->show();
    showRenderPage();
    m_controlRow->show();
    // The output is rebound to the current default device and reset to unmuted full volume for
    // each new source.
    m_audioOutput->setDevice(QMediaDevices::defaultAudioOutput());
    m_audioOutput->setMuted(false);
    m_audioOutput->setVolume(1.0f);
    m_player->setSource(QUrl::fromLocalFile(path));
}

void VideoPreviewWidget::onMediaStatusChanged(QMediaPlayer::MediaStatus status)
{
    // Only loaded and buffered states act; since these arrive repeatedly, m_initialSeekPending
    // makes the first seek happen once per source.
    if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia)
        return;
    // Picks the first audio track when tracks exist but none is active.
    if (!m_player->audioTracks().isEmpty() && m_player->activeAudioTrack() < 0)
        m_player->setActiveAudioTrack(0);
    if (m_initialSeekPending) {
        m_player->setPosition(startMs());
        m_player->pause();
        m_initialSeekPending = false;
        syncSeekControls(startMs());
        grabStillAtOffset(0.0);
    }
    // Priming is skipped while a trim drag owns the player; a later status change can start it.
    if (!m_scrubPrimed && !m_scrubPriming && !m_trimDragging)
        primeScrub();
}

// Plays the source muted for a moment once per video, so that later seeks show frames at once.
void VideoPreviewWidget::primeScrub()
{
    if (!seekReady())
        return;
    m_scrubPriming = true;
    // Each timer keeps this serial; finishPriming, onPlayPauseClicked, loadVideoSource and
    // clearPreview bump it, so older timers do nothing.
    const quint64 serial = ++m_primingSerial;
    setMuted(true);
    m_player->setPosition(startMs());
    m_player->play();
    QTimer::singleShot(m_primedAfterMs, this, [this, serial] {
        if (serial == m_primingSerial && m_scrubPriming
            && m_player->playbackState() == QMediaPlayer::PlayingState)
            finishPriming(true, true);
    });
    // At the give-up delay, a player that is still not playing is left where it is and unmuted
    // without being counted primed, so a later loaded status can try again.
    QTimer::singleShot(m_primeGivenUpAfterMs, this, [this, serial] {
        if (serial != m_primingSerial || !m_scrubPriming)
            return;
        if (m_player->playbackState() == QMediaPlayer::PlayingState) {
            finishPriming(true, true);
        } else {
            m_scrubPriming = false;
            setMuted(false);
        }
    });
}

void VideoPreviewWidget::finishPriming(bool markPrimed, bool seekBack)
{
    m_scrubPriming = false;
    // The bump voids both pending priming timers; seekBack returns to the clip start only when the
    // player can take a seek.
    ++m_primingSerial;
    if (m_player->playbackState() == QMediaPlayer::PlayingState)
        m_player->pause();
    setMuted(false);
    if (markPrimed)
        m_scrubPrimed = true;
    if (seekBack && seekReady())
        m_player->setPosition(startMs());
}

void VideoPreviewWidget::endPrimingIfRunning(bool markPrimedIfPlaying)
{
    if (!m_scrubPriming)
        return;
    const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState;
    // Used when a trim drag begins: priming stops, counts as primed only if the player was really
    // playing, and does not seek back because the drag sets its own position.
    finishPriming(markPrimedIfPlaying && playing, false);
}

void VideoPreviewWidget::setMuted(bool muted)
{
    if (m_audioOutput)
        m_audioOutput->setMuted(muted);
}

void VideoPreviewWidget::ensureAudioAttached(bool muted)
{
    // Reattaches the output if it was swapped, brings a zero volume back to full, then sets the
    // wanted mute state.
    if (m_player->audioOutput() != m_audioOutput)
        m_player->setAudioOutput(m_audioOutput);
    if (m_audioOutput->volume() <= 0.0f)
        m_audioOutput->setVolume(1.0f);
    m_audioOutput->setMuted(muted);
}

void VideoPreviewWidget::onPlaybackStateChanged(QMediaPlayer::PlaybackState state)
{
    // State changes caused by priming are ignored so the button keeps the play glyph.
    if (m_scrubPriming)
        return;
    if (state == QMediaPlayer::PlayingState) {
        // Any real playback means frames have been decoded, so later seeks count as primed.
        m_scrubPrimed = true;
        m_playButton->setText(kPauseGlyph);
        mirrorControls();
    } else {
        m_playButton->setText(kPlayGlyph);
        mirrorControls();
    }
}

void VideoPreviewWidget::onPlayPauseClicked()
{
    // Clicking during priming cancels it; the player is then still playing from priming, so the
    // branch below pauses it.
    if (m_scrubPriming) {
        m_scrubPriming = false;
        ++m_primingSerial;
        setMuted(false);
    }
    if (m_player->playbackState() == QMediaPlayer::PlayingState) {
        m_pendingStartSeek = -1;
        setMuted(false);
        m_player->pause();
        stopPipelinePlayback();
        return;
    }
    const qint64 p = m_player->position();
    // Restart from the clip start after a trim or range change, or when the player lies outside
    // the clip; with a clip of 10–20 s and the player at 20000 ms, p >= endMs and the clip
    // restarts.
    if (m_restartFromClipStart || p < startMs() || (m_end > 0 && p >= endMs())) {
        m_restartFromClipStart = false;
        // Muted until the player reports the start, so the old position is never heard.
        ensureAudioAttached(true);
        m_pendingStartSeek = startMs();
        m_pendingStartSeekIssued = false;
        syncSeekControls(startMs());
        m_trimBar->setPlayhead(m_start);
        m_player->play();
        m_player->setPosition(startMs());
        // The flag is set on the next event-loop pass, so position reports raised while play and
        // setPosition run are not taken as arrival.
        QTimer::singleShot(0, this, [this] { m_pendingStartSeekIssued = true; });
        return;
    }
    // Resuming inside the clip: the player supplies sound and position, the pipeline the styled
    // picture from the same point.
    ensureAudioAttached(false);
    m_player->play();
    startStyledPlayback(p);
}

void VideoPreviewWidget::onPositionChanged(qint64 position)
{
    // The strip follows the playhead in clip time, even during priming.
    m_framingStrip->setTime(position / 1000.0 - m_start);
    if (m_scrubPriming)
        return;
    if (m_pendingStartSeek >= 0) {
        // Waits for the start seek to land: with target 10000, a report of 10350 is accepted and
        // one of 11000 is ignored. Then sound comes back and the styled picture starts unless
        // already running.
        if (!m_pendingStartSeekIssued || std::abs(position - m_pendingStartSeek) > kStartSeekToleranceMs)
            return;
        const qint64 target = m_pendingStartSeek;
        m_pendingStartSeek = -1;
        setMuted(false);
        if (m_player->playbackState() == QMediaPlayer::PlayingState && !m_pipelinePlaying)
            startStyledPlayback(target);
    }
    if (!m_trimDragging) {
        if (!m_sliderDragging)
            syncSeekControls(position);
        if (m_end > m_start)
            m_trimBar->setPlayhead(position / 1000.0);
        // Playback stops at the clip's end in both player and pipeline.
        if (position >= endMs() && m_player->playbackState() == QMediaPlayer::PlayingState) {
            m_player->pause();
            stopPipelinePlayback();
        }
        return;
    }
    // During a raw-page trim drag, an arrived seek frees the loop; if the stored target differs
    // from it by 40 ms or more, the next flush is queued.
    if (m_trimSeekInFlight && std::abs(position - m_trimLastIssued) <= kTrimSeekArrivedMs) {
        m_trimSeekInFlight = false;
        if (std::abs(m_trimPendingTarget - m_trimLastIssued) > kTrimSeekSkipMs - 1)
            QTimer::singleShot(0, this, &VideoPreviewWidget::flushTrimSeek);
    }
}

void VideoPreviewWidget::onDurationChanged(qint64)
{
    syncSeekControls(m_player->position());
}

void VideoPreviewWidget::syncSeekControls(qint64 position)
{
    // The blocker keeps setValue from reaching onSeekSliderValueChanged, which would seek the
    // player again.
    const QSignalBlocker blocker(m_seekSlider);
    const qint64 duration = durationMs();
    if (duration < 1) {
        m_seekSlider->setRange(0, 0);
        m_timeLabel->setText(QStringLiteral("00:00 / 00:00"));
        mirrorControls();
        return;
    }
    m_seekSlider->setRange(0, int(duration));
    // Slider values are clip-relative ms: clip 10–25 s with position 12500 gives range 0 to 15000
    // and value 2500.
    const qint64 value = std::clamp<qint64>(position - startMs(), 0, duration);
    m_seekSlider->setValue(int(value));
    m_timeLabel->setText(QStringLiteral("%1 / %2").arg(timeText(value / 1000.0), timeText(duration / 1000.0)));
    mirrorControls();
}

// ---- seek slider -----------------------------------------------------------------------------

void VideoPreviewWidget::onSliderPressed()
{
    m_sliderDragging = true;
    m_restartFromClipStart = false;
    // Only the pipeline stops; the player keeps its state.
    stopPipelinePlayback();
}

void VideoPreviewWidget::onSeekSliderValueChanged(int value)
{
    // Only values changed between press and release seek; keyboard or programmatic changes are
    // ignored.
    if (!m_sliderDragging || startMs() >= endMs())
        return;
    m_player->setPosition(startMs() + value);
    m_timeLabel->setText(QStringLiteral("%1 / %2").arg(timeText(value / 1000.0), timeText(durationMs() / 1000.0)));
    mirrorControls();
    requestSliderStill(value / 1000.0);
}

void VideoPreviewWidget::requestSliderStill(double offset)
{
    // The first request grabs at once and starts the timer; later requests only store the offset,
    // and each tick grabs the newest one.
    m_sliderRequestedOffset = offset;
    if (m_sliderStillTimer->isActive())
        return;
    m_sliderLastGrabbedOffset = offset;
    grabStillAtOffset(offset);
    m_sliderStillTimer->start();
}

void VideoPreviewWidget::onSliderStillTick()
{
    // The timer stops itself once the drag has ended.
    if (!m_sliderDragging) {
        m_sliderStillTimer->stop();
        return;
    }
    if (canRender() && std::abs(m_sliderRequestedOffset - m_sliderLastGrabbedOffset) >= kSliderStillStep) {
        m_sliderLastGrabbedOffset = m_sliderRequestedOffset;
        grabStillAtOffset(m_sliderRequestedOffset);
    }
}

void VideoPreviewWidget::onSliderReleased()
{
    m_sliderDragging = false;
    m_sliderStillTimer->stop();
    // The released value always gets a final seek and still, whatever the throttle skipped.
    if (startMs() < endMs()) {
        const int value = m_seekSlider->value();
        m_player->setPosition(startMs() + value);
        grabStillAtOffset(value / 1000.0);
    }
}

// ---- trimming --------------------------------------------------------------------------------

qint64 VideoPreviewWidget::previewPosition(double oldStart, double oldEnd) const
{
    // The edge that moved by more than 0.05 s decides: a moved start shows the new start, a moved
    // end shows 100 ms before it but never before the start, so an end moved from 20 s to 18 s
    // gives 17900. Otherwise the player position stays if inside the clip, else the nearer edge is
    // used.
    const bool startMoved = std::abs(m_start - oldStart) > 0.05;
    const bool endMoved = std::abs(m_end - oldEnd) > 0.05;
    const qint64 beforeEnd = std::max(endMs() - 100, startMs());
    if (startMoved && !endMoved)
        return startMs();
    if (endMoved && !startMoved)
        return beforeEnd;
    const qint64 p = m_player->position();
    if (p >= startMs() && p < endMs())
        return p;
    if (p >= endMs())
        return beforeEnd;
    return startMs();
}

void VideoPreviewWidget::resetTrimSeekLoop()
{
    m_trimSeekTimer->stop();
    m_trimPendingTarget = -1;
    m_trimLastIssued = -1;
    m_trimSeekInFlight = false;
    // The serial bump voids the give-up timer of any seek still in flight.
    ++m_trimSeekSerial;
}

void VideoPreviewWidget::onTrimPreview(double start, double end)
{
    // The first preview of a drag stops playback and priming and chooses a page: the raw video
    // page when the source is primed and already matches the export look, otherwise pipeline
    // stills.
    if (!m_trimDragging) {
        m_trimDragging = true;
        resetTrimSeekLoop();
        m_pendingStillPos = -1;
        m_lastStillPos = -1;
        m_lastTrimPreviewPos = -1;
        endPrimingIfRunning(true);
        m_player->pause();
        stopPipelinePlayback();
        const int w = m_project ? m_project->width : 0;
        const int h = m_project ? m_project->height : 0;
        m_sourcePageInUse = m_scrubPrimed && sourcePageMatches(m_options, w, h);
        if (m_sourcePageInUse) {
            m_pipeline->stop();
            m_stack->setCurrentWidget(m_videoWidget);
            m_trimSeekTimer->start();
        }
    }
    const double oldStart = m_start;
    const double oldEnd = m_end;
    storeRange(start, end);
    // An empty or inverted range is shown but not sought to.
    if (startMs() >= endMs())
        return;
    const qint64 position = previewPosition(oldStart, oldEnd);
    syncSeekControls(position);
    m_trimBar->setPlayhead(position / 1000.0);
    m_lastTrimPreviewPos = position;

    if (m_sourcePageInUse) {
        m_trimPendingTarget = position;
        // Within 500 ms of the last issued seek the target is only stored; the timer or the
        // arrival in onPositionChanged sends it.
        if (m_trimLastIssued >= 0 && std::abs(position - m_trimLastIssued) <= kTrimSeekCloseMs)
            return;
        flushTrimSeek();
        return;
    }
    // Pipeline path: only one still at a time; the newest position waits for onPipelineFinished.
    m_pendingStillPos = position;
    if (!m_trimStillInFlight
        && (m_lastStillPos < 0 || std::abs(position - m_lastStillPos) >= kStillStepMs))
        grabTrimStill();
}

void VideoPreviewWidget::flushTrimSeek()
{
    // Nothing is sent while another seek is in flight or the media cannot take seeks; the stored
    // target stays for the next tick.
    if (!m_trimDragging || m_trimPendingTarget < 0 || m_trimSeekInFlight || !seekReady())
        return;
    if (m_trimLastIssued >= 0 && std::abs(m_trimPendingTarget - m_trimLastIssued) <= kTrimSeekSkipMs)
        return;
    m_trimSeekInFlight = true;
    m_trimLastIssued = m_trimPendingTarget;
    const quint64 serial = ++m_trimSeekSerial;
    QTimer::singleShot(kTrimSeekGiveUpMs, this, [this, serial] {
        if (serial == m_trimSeekSerial)
            m_trimSeekInFlight = false;
    });
    const qint64 target = m_trimLastIssued;
    // The seek is queued so it runs after the current handler; the give-up timer frees the loop if
    // no matching position ever arrives.
    QMetaObject::invokeMethod(
        this, [this, target] { m_player->setPosition(target); }, Qt::QueuedConnection);
}

void VideoPreviewWidget::grabTrimStill()
{
    if (!m_trimDragging || m_sourcePageInUse || m_pendingStillPos < 0)
        return;
    const double offset = std::clamp(m_pendingStillPos / 1000.0 - m_start, 0.0, m_end - m_start);
    m_lastStillPos = m_pendingStillPos;
    m_trimStillInFlight = true;
    grabStillAtOffset(offset);
    // When the grab left the pipeline idle, for example because canRender failed, the flag is
    // cleared so the next preview can ask again.
    if (!m_pipeline->isRunning())
        m_trimStillInFlight = false;
}

void VideoPreviewWidget::onTrimCommitted(double start, double end)
{
    const bool wasDragging = m_trimDragging;
    resetTrimSeekLoop();
    m_trimDragging = false;
    m_trimStillInFlight = false;
    m_sourcePageInUse = false;

    const double oldStart = m_start;
    const double oldEnd = m_end;
    storeRange(start, end);
    // After a drag the position last shown is kept; a commit without a preview computes it from
    // the moved edges.
    const qint64 position = wasDragging && m_lastTrimPreviewPos >= 0 ? m_lastTrimPreviewPos
                                                                     : previewPosition(oldStart, oldEnd);
    // The next Play starts from the clip start; the still grab below also brings back the render
    // page left during a raw-page drag.
    m_restartFromClipStart = true;
    if (seekReady())
        m_player->setPosition(position);
    syncSeekControls(position);
    m_trimBar->setPlayhead(position / 1000.0);
    m_sliderStillTimer->stop();
    if (canRender())
        grabStillAtOffset(std::clamp(position / 1000.0 - m_start, 0.0, m_end - m_start));
    emit clipTrimCommitted(start, end);
}

void VideoPreviewWidget::setTrimRange(double start, double end)
{
    // An outside range change moves the trim bar too; applyTrimRange seeks to the edge that moved
    // and marks the next Play to start from the clip start.
    applyTrimRange(start, end, true);
}

void VideoPreviewWidget::applyTrimRange(double start, double end, bool updateTrimBar)
{
    const double oldStart = m_start;
    const double oldEnd = m_end;
    storeRange(start, end);
    if (updateTrimBar)
        m_trimBar->setTrimRange(start, end);
    if (startMs() >= endMs())
        return;
    const qint64 position = previewPosition(oldStart, oldEnd);
    m_restartFromClipStart = true;
    m_player->setPosition(position);
    syncSeekControls(position);
    m_trimBar->setPlayhead(position / 1000.0);
}

// ---- export look -----------------------------------------------------------------------------

void VideoPreviewWidget::setExportPreviewOptions(const ExportPreviewOptions &options)
{
    m_options = options;
    refreshPreview();
}

void VideoPreviewWidget::refreshPreview()
{
    // Paused: one still at the player position. Playing: the pipeline restarts at the current
    // position with the new look.
    if (!m_clipShown || m_videoPath.isEmpty())
        return;
    if (m_player->playbackState() != QMediaPlayer::PlayingState) {
        grabStillAtPlayer();
        return;
    }
    stopPipelinePlayback();
    startStyledPlayback(m_player->position());
}

void VideoPreviewWidget::setFramingPath(const FramingPath &path)
{
    m_framingPath = path;
    m_framingStrip->setPath(path);
    // The strip shows only with a path, a clip and no blur fill, matching pipelineOptions, which
    // drops framing under blur fill.
    m_framingStrip->setVisible(!path.isEmpty() && m_clipShown && !m_options.blurFill);
    refreshPreview();
}

void VideoPreviewWidget::clearPreview()
{
    // Returns every flag and position to the state of a newly built widget; the serial bumps quiet
    // any pending priming and trim-seek timers.
    stopPipelinePlayback();
    m_pipeline->stop();
    m_player->stop();
    m_player->setSource(QUrl());
    m_videoPath.clear();
    m_start = 0.0;
    m_end = 0.0;
    m_clipShown = false;
    m_initialSeekPending = false;
    m_scrubPrimed = false;
    m_scrubPriming = false;
    ++m_primingSerial;
    m_sliderDragging = false;
    m_restartFromClipStart = false;
    m_pendingStartSeek = -1;
    m_pendingStartSeekIssued = false;
    m_trimDragging = false;
    m_sourcePageInUse = false;
    m_lastTrimPreviewPos = -1;
    m_trimStillInFlight = false;
    m_pendingStillPos = -1;
    m_lastStillPos = -1;
    m_sliderRequestedOffset = 0.0;
    m_sliderLastGrabbedOffset = -1.0;
    resetTrimSeekLoop();
    m_sliderStillTimer->stop();
    setMuted(false);

    m_stack->hide();
    m_controlRow->hide();
    m_placeholder->setText(tr("选择片段进行预览"));
    m_placeholder->show();
    for (QLabel *label : {m_titleLabel, m_timeRangeLabel, m_scoreLabel, m_descriptionLabel,
                          m_hashtagsLabel, m_platformsLabel})
        label->clear();
    m_platforms.clear();
    m_trimBar->clear();
    m_renderWidget->clearFrame();
    m_playButton->setText(kPlayGlyph);
    mirrorControls();
    syncSeekControls(0);
}

void VideoPreviewWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslateReviewHints();
        // The placeholder text is reset only while it is shown; the platforms label is rebuilt
        // from the stored names.
        if (m_placeholder->isVisibleTo(this))
            m_placeholder->setText(tr("选择片段进行预览"));
        refreshPlatformsLabel();
    }
    QWidget::changeEvent(event);
}

// ---- review keys and the large preview ---------------------------------------------------------

void VideoPreviewWidget::retranslateReviewHints()
{
    const QString keys = ReviewKeys::helpText();
    m_enlargeButton->setToolTip(tr("放大预览") + QLatin1Char('\n') + keys);
    m_renderWidget->setToolTip(keys);
}

void VideoPreviewWidget::bindReviewKeys(QWidget *on)
{
    for (const ReviewKeys::Binding &binding : ReviewKeys::bindings()) {
        auto *shortcut = new QShortcut(binding.keys, on);
        // Shortcuts fire only while focus is inside the widget they are created on, so this widget
        // and the large preview each get their own set.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        const ReviewKeys::Action action = binding.action;
        connect(shortcut, &QShortcut::activated, this, [this, action] { runReviewAction(action); });
    }
}

void VideoPreviewWidget::runReviewAction(ReviewKeys::Action action)
{
    if (!m_clipShown || m_start >= m_end)
        return;
    // The playhead the user sees: the player may not have caught up with the last key yet.
    const double head = m_trimBar->playhead();
    // The trim bar's playhead, rounded to ms and clamped to the clip, so 12.3456 s gives 12346; a
    // negative playhead falls back to the player position.
    const qint64 position
        = std::clamp(head >= 0 ? qint64(std::llround(head * 1000.0)) : m_player->position(), startMs(), endMs());
    switch (action) {
    case ReviewKeys::Action::PlayPause:
        onPlayPauseClicked();
        return;
    case ReviewKeys::Action::SetIn:
        m_trimBar->setInPoint(position / 1000.0);
        return;
    case ReviewKeys::Action::SetOut:
        m_trimBar->setOutPoint(position / 1000.0);
        return;
    default:
        break;
    }
    // The remaining actions move within the clip through ReviewKeys::movedPosition, passed 0 fps
    // when there is no project.
    const double fps = m_project ? m_project->fps : 0.0;
    seekWithinClip(ReviewKeys::movedPosition(action, position, startMs(), endMs(), fps));
}

void VideoPreviewWidget::seekWithinClip(qint64 position)
{
    // A direct seek cancels the restart and pending start seek, so the next Play resumes here.
    m_restartFromClipStart = false;
    m_pendingStartSeek = -1;
    m_player->setPosition(position);
    syncSeekControls(position);
    m_trimBar->setPlayhead(position / 1000.0);
    if (m_player->playbackState() == QMediaPlayer::PlayingState) {
        stopPipelinePlayback();
        startStyledPlayback(position);
    } else if (canRender()) {
        grabStillAtOffset(std::clamp((position - startMs()) / 1000.0, 0.0, m_end - m_start));
    }
}

// The large preview shows the same play state and position as the row under the preview.
void VideoPreviewWidget::mirrorControls()
{
    // Nothing happens until the large preview has been opened.
    if (m_largePreview)
        m_largePreview->setControls(m_playButton->text(), m_timeLabel->text());
}

void VideoPreviewWidget::openLargePreview()
{
    // Created once and parented here; it gets its own review keys, a second frameReady connection
    // and routes its play button through the review action.
    if (!m_largePreview) {
        m_largePreview = new LargePreviewWindow(this);
        bindReviewKeys(m_largePreview);
        connect(m_pipeline, &PreviewPipeline::frameReady, m_largePreview, &LargePreviewWindow::setFrame);
        connect(m_largePreview, &LargePreviewWindow::playPauseRequested, this,
                [this] { runReviewAction(ReviewKeys::Action::PlayPause); });
    }
    mirrorControls();
    // The current frame is copied so the window is not blank until the pipeline sends the next
    // one.
    m_largePreview->setFrame(m_renderWidget->frame());
    m_largePreview->show();
    m_largePreview->raise();
    m_largePreview->activateWindow();
}

bool VideoPreviewWidget::eventFilter(QObject *watched, QEvent *event)
{
    // A double-click on either page opens the large preview only with a clip shown, and is
    // consumed.
    if ((watched == m_renderWidget || watched == m_videoWidget) && event->type() == QEvent::MouseButtonDblClick
        && m_clipShown) {
        openLargePreview();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void VideoPreviewWidget::setDescription(const QString &description)
{
    // Changes only the shown text; no other state follows.
    m_descriptionLabel->setText(description);
}
