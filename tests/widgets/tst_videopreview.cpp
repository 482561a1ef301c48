/*
 * Tests VideoPreviewWidget with Qt Test, first through its static helpers for platform names and
 * source-page choice, then live with fixture videos that are probed and rendered through a real
 * ffmpeg. VideoPreviewWidgetTestAccess reads the widget's private members, so tests can check
 * which stack page is shown, the player and audio state, and the pipeline's playing and priming
 * flags. The namespace helpers fill a ProjectContext from a probed fixture and build a ClipInfo.
 * initTestCase must run first so that home, language and the ffmpeg path are set. Loading, seeking
 * and rendering are asynchronous, so most checks poll with QTRY_* macros and long timeouts.
 */
#include <QAudioOutput>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVideoSink>
#include <QVideoWidget>

#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "app/ProjectContext.h"
#include "MediaProbe.h"
#include "widgets/ClipTrimBarWidget.h"
#include "widgets/PreviewRenderWidget.h"
#include "widgets/VideoPreviewWidget.h"

// Holds a reference, so the widget must outlive it; every test declares the widget first, so the
// accessor is destroyed before it.
class VideoPreviewWidgetTestAccess
{
public:
    explicit VideoPreviewWidgetTestAccess(VideoPreviewWidget &widget)
        : v(widget)
    {
    }
    QMediaPlayer *player() const { return v.m_player; }
    QAudioOutput *audio() const { return v.m_audioOutput; }
    PreviewPipeline *pipeline() const { return v.m_pipeline; }
    PreviewRenderWidget *render() const { return v.m_renderWidget; }
    QVideoWidget *video() const { return v.m_videoWidget; }
    QStackedWidget *stack() const { return v.m_stack; }
    ClipTrimBarWidget *trimBar() const { return v.m_trimBar; }
    QPushButton *playButton() const { return v.m_playButton; }
    QLabel *placeholder() const { return v.m_placeholder; }
    QLabel *platforms() const { return v.m_platformsLabel; }
    QLabel *timeRange() const { return v.m_timeRangeLabel; }
    bool primed() const { return v.m_scrubPrimed; }
    bool priming() const { return v.m_scrubPriming; }
    bool pipelinePlaying() const { return v.m_pipelinePlaying; }
    // True when the stack's current page is the render widget; false for any other page.
    bool showsRenderPage() const { return v.m_stack->currentWidget() == v.m_renderWidget; }

private:
    VideoPreviewWidget &v;
};

namespace {

using tovaly::test::fixturePath;

// Width, height and path come from probing the fixture; int() truncates the duration, so a 3.7 s
// probe gives 3.
void useVideo(ProjectContext &project, const QString &name)
{
    const QString path = fixturePath(name);
    const tovaly::test::MediaFacts facts = tovaly::test::probeMedia(path);
    project.videoPath = path;
    project.width = facts.width;
    project.height = facts.height;
    project.durationSec = int(facts.formatDuration);
}

// The AI range equals the given range, so a reset to the AI suggestion changes nothing unless a
// test edits aiStartTime or aiEndTime. bestPlatforms mixes snake-case and capitalised names and
// lists TikTok twice; the label check later shows that both are kept in order.
ClipInfo clip(double start, double end)
{
    ClipInfo c;
    c.title = QStringLiteral("A clip");
    c.startTime = start;
    c.endTime = end;
    c.aiStartTime = start;
    c.aiEndTime = end;
    c.viralityScore = 87;
    c.hashtags = {QStringLiteral("#one"), QStringLiteral("#two")};
    c.bestPlatforms = {QStringLiteral("tiktok_video"), QStringLiteral("youtube_shorts"),
                       QStringLiteral("TikTok"), QStringLiteral("instagram")};
    return c;
}

// Integer halving: a 304x540 frame is sampled at (152, 270).
QColor centreOf(const QImage &image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Loose thresholds, so a solid red fixture still passes after encoding and scaling shift its
// channels a little.
bool isRed(const QColor &c)
{
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

} // namespace

class TestVideoPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        LanguageManager::instance()->initialize();
        AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg());
    }

    void platformNames_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("shown");
        // Known snake-case keys get display names; the last two rows show that unknown or already
        // capitalised entries pass through unchanged.
        QTest::newRow("tiktok_video") << "tiktok_video" << "TikTok";
        QTest::newRow("youtube_shorts") << "youtube_shorts" << "YouTube Shorts";
        QTest::newRow("instagram") << "instagram_reels" << "Instagram Reels";
        QTest::newRow("capitals unchanged") << "TikTok" << "TikTok";
        QTest::newRow("other") << "linkedin" << "linkedin";
    }

    void platformNames()
    {
        QFETCH(QString, entry);
        QFETCH(QString, shown);
        QCOMPARE(VideoPreviewWidget::platformDisplayName(entry), shown);
    }

    void sourcePage_data()
    {
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("effect");
        QTest::addColumn<bool>("matches");
        QTest::newRow("9:16 source, 9:16") << "9:16" << 1080 << 1920 << false << true;
        QTest::newRow("9:16 source, effect on") << "9:16" << 1080 << 1920 << true << false;
        QTest::newRow("16:9 source, 9:16") << "9:16" << 1920 << 1080 << false << false;
        QTest::newRow("16:9 source, 16:9") << "16:9" << 1920 << 1080 << false << true;
        // 1000/1240 is about 0.806 against 0.8 for 4:5, a gap of about 0.006, inside the
        // tolerance.
        QTest::newRow("4:5 within 0.02") << "4:5" << 1000 << 1240 << false << true;
        // A 0x0 size never matches, whatever the ratio.
        QTest::newRow("no size") << "1:1" << 0 << 0 << false << false;
    }

    void sourcePage()
    {
        QFETCH(QString, ratio);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, effect);
        QFETCH(bool, matches);
        // With effect set, the loop runs three times and turns on exactly one of blurFill,
        // watermark and burnSubtitles each time, so each effect alone must stop the match;
        // otherwise it runs once with all three off.
        for (int which = 0; which < (effect ? 3 : 1); ++which) {
            VideoPreviewWidget::ExportPreviewOptions options;
            options.aspectRatio = ratio;
            options.blurFill = effect && which == 0;
            options.watermark = effect && which == 1;
            options.burnSubtitles = effect && which == 2;
            QCOMPARE(VideoPreviewWidget::sourcePageMatches(options, width, height), matches);
        }
    }

    void stillShowsTheStyledSource()
    {
        ProjectContext project;
        useVideo(project, QStringLiteral("solid_red.mp4"));
        VideoPreviewWidget preview;
        VideoPreviewWidgetTestAccess access(preview);
        preview.setContext(&project);
        preview.resize(400, 700);
        preview.show();
        preview.showClipDetail(clip(0.5, 2.5));

        QVERIFY(access.placeholder()->isHidden());
        QVERIFY(access.showsRenderPage());
        // Polls up to 15 s for the first rendered still, because the pipeline works
        // asynchronously.
        QTRY_VERIFY_WITH_TIMEOUT(!access.render()->frame().isNull(), 15000);
        // 540 high at 9:16 gives 303.75, shown here as a 304-wide frame.
        QCOMPARE(access.render()->frame().size(), QSize(304, 540));
        QVERIFY(isRed(centreOf(access.render()->frame())));
        // The render page paints the frame itself, so a grab of it shows it.
        QVERIFY(isRed(centreOf(access.render()->grab().toImage())));
        // A 0.5 to 2.5 s clip is shown in whole seconds, with a length of 2 s.
        QCOMPARE(access.timeRange()->text(), QStringLiteral("00:00 - 00:02  |  2 s"));
        QCOMPARE(access.platforms()->text(),
                 QStringLiteral("Recommended Platforms: TikTok / YouTube Shorts / TikTok / Instagram Reels"));
        QVERIFY(access.trimBar()->isVisible());
        // With a video loaded, the bar spans the video's length rather than the clip's end, unlike
        // the no-video case below.
        QCOMPARE(access.trimBar()->videoDuration(), 3.0);
        QTRY_VERIFY_WITH_TIMEOUT(access.player()->mediaStatus() == QMediaPlayer::LoadedMedia
                                     || access.player()->mediaStatus() == QMediaPlayer::BufferedMedia,
                                 15000);

        // A range past the video's end gives no frame and no message; the last still stays.
        const QImage before = access.render()->frame();
        // The spy is created before refreshPreview so that the finished emission cannot be missed.
        QSignalSpy finished(access.pipeline(), &PreviewPipeline::finished);
        preview.setTrimRange(30, 40);
        preview.refreshPreview();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
        QCOMPARE(access.render()->frame(), before);

        // Clearing must undo every part of the clip view: placeholder back, stack hidden, frame
        // null, trim bar hidden, player source emptied.
        preview.clearPreview();
        QVERIFY(!access.placeholder()->isHidden());
        QCOMPARE(access.placeholder()->text(), QStringLiteral("Select a clip to preview"));
        QVERIFY(access.stack()->isHidden());
        QVERIFY(access.render()->frame().isNull());
        QVERIFY(access.trimBar()->isHidden());
        QVERIFY(access.player()->source().isEmpty());
    }

    void clipWithoutAiRangeResetsToItself()
    {
        ProjectContext project;
        VideoPreviewWidget preview;
        VideoPreviewWidgetTestAccess access(preview);
        preview.setContext(&project);
        // The AI times are zeroed to cover a clip that has no AI range.
        ClipInfo c = clip(4, 14);
        c.aiStartTime = 0;
        c.aiEndTime = 0;
        preview.showClipDetail(c);
        // No video: the clip's end is the trim bar's whole length.
        QCOMPARE(access.trimBar()->videoDuration(), 14.0);
        // Moving the in point makes the range differ from the reset target, and the test expects
        // the reset button to be enabled once this happens.
        access.trimBar()->onNudgeInMinus();
        QSignalSpy resets(&preview, &VideoPreviewWidget::clipTrimResetRequested);
        // Every button with the reset text is clicked; the count of 1 below shows there is exactly
        // one, and that one click gives one signal.
        const QList<QPushButton *> buttons = access.trimBar()->findChildren<QPushButton *>();
        for (QPushButton *button : buttons) {
            if (button->text() == QStringLiteral("Reset to AI Suggestion")) {
                QVERIFY(button->isEnabled());
                button->click();
            }
        }
        QCOMPARE(resets.count(), 1);
    }

    void playbackStopsAtTheClipEndAndRestarts()
    {
        ProjectContext project;
        useVideo(project, QStringLiteral("sample_16x9.mp4"));
        VideoPreviewWidget preview;
        VideoPreviewWidgetTestAccess access(preview);
        preview.setContext(&project);
        preview.show();
        preview.showClipDetail(clip(1.0, 2.5));
        // Playback checks wait until scrub priming has finished and the player has settled in the
        // paused state.
        QTRY_VERIFY_WITH_TIMEOUT(access.primed() && !access.priming(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(access.player()->playbackState(), QMediaPlayer::PausedState, 5000);

        access.playButton()->click(); // from the clip start: muted until the start is reached
        QTRY_COMPARE_WITH_TIMEOUT(access.player()->playbackState(), QMediaPlayer::PlayingState, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!access.audio()->isMuted(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(access.pipelinePlaying(), 5000);
        // U+2016 is the pause glyph shown while playing; U+25B6 below is the play glyph.
        QCOMPARE(access.playButton()->text(), QStringLiteral("\u2016"));

        // Pauses by itself at the end.
        QTRY_COMPARE_WITH_TIMEOUT(access.player()->playbackState(), QMediaPlayer::PausedState, 10000);
        // The clip ends at 2.5 s, so the automatic pause must not come before 2500 ms.
        QVERIFY(access.player()->position() >= 2500);
        QVERIFY(!access.pipelinePlaying());
        QCOMPARE(access.playButton()->text(), QStringLiteral("\u25B6"));

        // Play again: back to the start, muted first, then unmuted with the styled picture running.
        // Where the player was when the sound came back is read at that moment, not later.
        qint64 unmutedAt = -1;
        // The position is captured inside the slot at the first unmute. Reading it later would
        // include time played since. The lambda captures locals by reference while its context
        // object is the longer-lived test, so it is disconnected before they go out of scope.
        const QMetaObject::Connection watch = connect(access.audio(), &QAudioOutput::mutedChanged, this,
                                                      [&unmutedAt, &access](bool muted) {
                                                          if (!muted && unmutedAt < 0)
                                                              unmutedAt = access.player()->position();
                                                      });
        access.playButton()->click();
        // Muting is checked right after the synchronous click, before any event loop runs.
        QVERIFY(access.audio()->isMuted());
        QTRY_VERIFY_WITH_TIMEOUT(unmutedAt >= 0, 5000);
        disconnect(watch);
        // Unmuting should happen near the 1.0 s clip start; 1500 ms allows half a second of slack
        // and shows that playback restarted from the start and not from the old end.
        QVERIFY2(unmutedAt < 1500, qPrintable(QString::number(unmutedAt)));
        QTRY_VERIFY_WITH_TIMEOUT(access.pipelinePlaying(), 5000);
        access.playButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(access.player()->playbackState(), QMediaPlayer::PausedState, 5000);
        QVERIFY(!access.pipelinePlaying());
    }

    void trimDragPicksItsPage_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<bool>("watermark");
        QTest::addColumn<bool>("sourcePage");
        QTest::newRow("9:16 source, effects off") << "sample_9x16.mp4" << false << true;
        QTest::newRow("9:16 source, watermark") << "sample_9x16.mp4" << true << false;
        QTest::newRow("16:9 source") << "sample_16x9.mp4" << false << false;
    }

    void trimDragPicksItsPage()
    {
        QFETCH(QString, video);
        QFETCH(bool, watermark);
        QFETCH(bool, sourcePage);
        ProjectContext project;
        useVideo(project, video);
        VideoPreviewWidget preview;
        VideoPreviewWidgetTestAccess access(preview);
        preview.setContext(&project);
        preview.resize(400, 700);
        preview.show();
        VideoPreviewWidget::ExportPreviewOptions options;
        options.watermark = watermark;
        preview.setExportPreviewOptions(options);
        preview.showClipDetail(clip(1.0, 5.0));
        QTRY_VERIFY_WITH_TIMEOUT(access.primed() && !access.priming(), 15000);

        // Two spies, one per page: sink frames come from the player's video widget on the source
        // page, and frameReady comes from the pipeline on the render page.
        QSignalSpy sinkFrames(access.video()->videoSink(), &QVideoSink::videoFrameChanged);
        QSignalSpy stills(access.pipeline(), &PreviewPipeline::frameReady);
        QSignalSpy commits(&preview, &VideoPreviewWidget::clipTrimCommitted);
        ClipTrimBarWidget *bar = access.trimBar();
        // The end handle dragged to 4.0 s, then 3.5 s: the picture 100 ms before the new end.
        emit bar->trimPreview(1.0, 4.0);
        QCOMPARE(access.showsRenderPage(), !sourcePage);
        // Rounding to milliseconds avoids an exact double comparison; a 4.0 s end puts the
        // playhead at 3.9 s.
        QCOMPARE(qRound(bar->playhead() * 1000), 3900);
        emit bar->trimPreview(1.0, 3.5);
        QCOMPARE(qRound(bar->playhead() * 1000), 3400);
        if (sourcePage) {
            QTRY_VERIFY_WITH_TIMEOUT(!sinkFrames.isEmpty(), 5000);
            // On the source page the player seeks to the playhead, within 250 ms to allow for
            // keyframe-bound seeking.
            QTRY_VERIFY_WITH_TIMEOUT(qAbs(access.player()->position() - 3400) <= 250, 5000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!stills.isEmpty(), 10000);
        }
        // On commit the widget emits clipTrimCommitted once and returns to the render page for
        // every row.
        emit bar->trimCommitted(1.0, 3.5);
        QCOMPARE(commits.count(), 1);
        QVERIFY(access.showsRenderPage());
        // The next play starts at the clip start.
        qint64 unmutedAt = -1;
        const QMetaObject::Connection watch = connect(access.audio(), &QAudioOutput::mutedChanged, this,
                                                      [&unmutedAt, &access](bool muted) {
                                                          if (!muted && unmutedAt < 0)
                                                              unmutedAt = access.player()->position();
                                                      });
        access.playButton()->click();
        QVERIFY(access.audio()->isMuted());
        QTRY_VERIFY_WITH_TIMEOUT(unmutedAt >= 0, 5000);
        disconnect(watch);
        QVERIFY2(unmutedAt < 1500, qPrintable(QString::number(unmutedAt)));
    }
};

// QTEST_MAIN provides main(), and the .moc include adds the meta-object code for the Q_OBJECT
// class declared in this .cpp.
QTEST_MAIN(TestVideoPreview)
#include "tst_videopreview.moc"
