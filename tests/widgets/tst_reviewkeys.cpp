/*
 * Tests the review keys at two levels. ReviewKeys::movedPosition is a pure function of action,
 * position, clip range and frame rate, and its help text and bindings are checked directly. The
 * keys are also pressed on a real VideoPreviewWidget and on its LargePreviewWindow, and the test
 * reads the playhead and the trim commits that result. An access class reads the widget's private
 * trim bar, render widget, buttons, labels and scrub-primed flag. showReviewClip loads the 16:9
 * fixture with the real ffmpeg set in initTestCase, and waits until the preview is primed before
 * any key is pressed.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "MediaProbe.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "app/ProjectContext.h"
#include "widgets/ClipTrimBarWidget.h"
#include "widgets/LargePreviewWindow.h"
#include "widgets/PreviewRenderWidget.h"
#include "widgets/ReviewKeys.h"
#include "widgets/VideoPreviewWidget.h"

// Holds a reference, so it must not outlive the widget it reads.
class VideoPreviewWidgetTestAccess
{
public:
    explicit VideoPreviewWidgetTestAccess(VideoPreviewWidget &widget)
        : v(widget)
    {
    }
    ClipTrimBarWidget *trimBar() const { return v.m_trimBar; }
    PreviewRenderWidget *render() const { return v.m_renderWidget; }
    QPushButton *enlargeButton() const { return v.m_enlargeButton; }
    LargePreviewWindow *largePreview() const { return v.m_largePreview; }
    // The key tests wait on this flag; keys pressed before priming would find the preview not
    // ready.
    bool primed() const { return v.m_scrubPrimed; }
    QLabel *timeLabel() const { return v.m_timeLabel; }
    QPushButton *playButton() const { return v.m_playButton; }

private:
    VideoPreviewWidget &v;
};

// Shows a clip of the 16:9 fixture (0.5 s to its end) in the preview, ready for the review keys.
void showReviewClip(ProjectContext &project, VideoPreviewWidget &preview)
{
    const QString path = tovaly::test::fixturePath(QStringLiteral("sample_16x9.mp4"));
    const tovaly::test::MediaFacts facts = tovaly::test::probeMedia(path);
    project.videoPath = path;
    project.width = facts.width;
    project.height = facts.height;
    // The format duration is cut to whole seconds; at least 5 s is needed so a one-second step and
    // the 1.04 s move back from the end stay inside the clip.
    project.durationSec = int(facts.formatDuration);
    QVERIFY(project.durationSec >= 5);
    VideoPreviewWidgetTestAccess access(preview);
    preview.setContext(&project);
    preview.resize(400, 800);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    ClipInfo clip;
    clip.startTime = clip.aiStartTime = 0.5;
    // The clip ends at the whole-second duration, which becomes the End target in the key tests.
    clip.endTime = clip.aiEndTime = project.durationSec;
    preview.showClipDetail(clip);
    // Priming decodes real video, so up to 15 s is allowed.
    QTRY_VERIFY_WITH_TIMEOUT(access.primed(), 15000);
}

// The review keys: where each move takes the playhead, and the keys at work on a shown clip.
class TestReviewKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        LanguageManager::instance()->initialize();
        AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg());
    }

    // Positions are in milliseconds. A frame step is 1000/fps rounded: 40 ms at 25 fps and 33 ms
    // at 30 fps, so 15000 − 33 = 14967; a rate of 0 falls back to the 40 ms step. Second steps are
    // clamped to the clip: 10500 − 1000 = 9500 is held at 10000. ClipEnd lands one frame before
    // the end (20000 − 40 = 19960), but SecondForward is held at 20000 itself.
    void movedPosition_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<double>("fps");
        QTest::addColumn<qint64>("expected");
        using A = ReviewKeys::Action;
        // The clip runs from 10 s to 20 s.
        QTest::newRow("second back") << int(A::SecondBack) << qint64(15000) << 25.0 << qint64(14000);
        QTest::newRow("second forward") << int(A::SecondForward) << qint64(15000) << 25.0 << qint64(16000);
        QTest::newRow("second back, held at the start") << int(A::SecondBack) << qint64(10500) << 25.0 << qint64(10000);
        QTest::newRow("second forward, held at the end") << int(A::SecondForward) << qint64(19800) << 25.0 << qint64(20000);
        QTest::newRow("frame at 25 fps") << int(A::FrameForward) << qint64(15000) << 25.0 << qint64(15040);
        QTest::newRow("frame at 30 fps") << int(A::FrameBack) << qint64(15000) << 30.0 << qint64(14967);
        QTest::newRow("frame, rate unknown") << int(A::FrameForward) << qint64(15000) << 0.0 << qint64(15040);
        QTest::newRow("clip start") << int(A::ClipStart) << qint64(15000) << 25.0 << qint64(10000);
        QTest::newRow("clip end: its last frame") << int(A::ClipEnd) << qint64(15000) << 25.0 << qint64(19960);
        QTest::newRow("play does not move") << int(A::PlayPause) << qint64(15000) << 25.0 << qint64(15000);
    }

    void movedPosition()
    {
        QFETCH(int, action);
        QFETCH(qint64, position);
        QFETCH(double, fps);
        QFETCH(qint64, expected);
        // The action goes through the data table as an int and is cast back to ReviewKeys::Action.
        QCOMPARE(ReviewKeys::movedPosition(ReviewKeys::Action(action), position, 10000, 20000, fps), expected);
    }

    void everyKeyIsExplained()
    {
        const QString help = ReviewKeys::helpText();
        for (const QString &key : {QStringLiteral("Space"), QStringLiteral("I / O"), QStringLiteral("← / →"),
                                   QStringLiteral("Shift"), QStringLiteral("Home / End"), QStringLiteral("Esc")})
            QVERIFY2(help.contains(key), qPrintable(key));
        // The binding count is fixed, so a binding that is added or removed without updating the
        // help text is caught here.
        QCOMPARE(ReviewKeys::bindings().size(), 9);
    }

    // Home, arrows and I / O on the focused preview move the playhead and commit the new range.
    void keysTrimAtThePlayhead()
    {
        ProjectContext project;
        VideoPreviewWidget preview;
        VideoPreviewWidgetTestAccess access(preview);
        showReviewClip(project, preview);
        if (QTest::currentTestFailed())
            return;
        // The window must be active for key clicks to reach the focused preview.
        QApplication::setActiveWindow(&preview);
        preview.setFocus();
        QTRY_VERIFY(preview.hasFocus());
        QSignalSpy commits(&preview, &VideoPreviewWidget::clipTrimCommitted);
        // 0.03 s is less than one 40 ms frame, so an extra or missing frame step fails the checks.
        const auto near = [](double a, double b) { return qAbs(a - b) < 0.03; };

        // Home goes to the clip start at 0.5 s, and Right adds one second, giving 1.5 s.
        QTest::keyClick(&preview, Qt::Key_Home);
        QVERIFY(near(access.trimBar()->playhead(), 0.5));
        QTest::keyClick(&preview, Qt::Key_Right);
        QVERIFY(near(access.trimBar()->playhead(), 1.5));
        // Shift with Right steps one frame: 1.5 + 0.04 = 1.54 s.
        QTest::keyClick(&preview, Qt::Key_Right, Qt::ShiftModifier);
        const double in = access.trimBar()->playhead();
        QVERIFY2(near(in, 1.54), qPrintable(QString::number(in)));
        QTest::keyClick(&preview, Qt::Key_I);
        QCOMPARE(commits.count(), 1);
        QVERIFY(near(commits.last().at(0).toDouble(), in));

        // End goes to the clip's last frame, which is duration − 0.04, and Left takes one second
        // off that, giving duration − 1.04.
        QTest::keyClick(&preview, Qt::Key_End);
        QTest::keyClick(&preview, Qt::Key_Left);
        const double out = access.trimBar()->playhead();
        QVERIFY2(near(out, project.durationSec - 1.04), qPrintable(QString::number(out)));
        // O commits the out point, which is argument 1 of the signal.
        QTest::keyClick(&preview, Qt::Key_O);
        QCOMPARE(commits.count(), 2);
        QVERIFY(near(commits.last().at(1).toDouble(), out));
    }

    // The large preview is a review surface of its own: it takes the keyboard, answers the review
    // keys and shows a play button and the position like the preview's row.
    void largePreviewAnswersTheKeys()
    {
        ProjectContext project;
        VideoPreviewWidget preview;
        VideoPreviewWidgetTestAccess access(preview);
        showReviewClip(project, preview);
        if (QTest::currentTestFailed())
            return;
        access.enlargeButton()->click();
        LargePreviewWindow *large = access.largePreview();
        QTRY_VERIFY(large->isVisible());
        // The large preview is its own window, so it must be activated before it can take the
        // keyboard.
        QApplication::setActiveWindow(large);
        QTRY_VERIFY(large->hasFocus());
        // Commits are still emitted by the preview widget, even though the keys are pressed on the
        // large window.
        QSignalSpy commits(&preview, &VideoPreviewWidget::clipTrimCommitted);
        const auto near = [](double a, double b) { return qAbs(a - b) < 0.03; };
        QTest::keyClick(large, Qt::Key_Home);
        QTest::keyClick(large, Qt::Key_Right);
        QVERIFY2(near(access.trimBar()->playhead(), 1.5), qPrintable(QString::number(access.trimBar()->playhead())));
        QTest::keyClick(large, Qt::Key_I);
        QCOMPARE(commits.count(), 1);
        // The labels are found by object name; QTRY allows the large window's time to catch up
        // with the preview's label.
        auto *time = large->findChild<QLabel *>(QStringLiteral("largePreviewTime"));
        QTRY_COMPARE(time->text(), access.timeLabel()->text());
        auto *play = large->findChild<QPushButton *>(QStringLiteral("largePreviewPlay"));
        QVERIFY(play && play->isVisible());
        QCOMPARE(play->text(), access.playButton()->text());
        large->close();
    }

    // The button and a double-click open the large preview; Esc closes it.
    void largePreviewOpensAndCloses()
    {
        // No video is loaded here; the frame is set directly on the render widget, so the test
        // does not need ffmpeg.
        ProjectContext project;
        VideoPreviewWidget preview;
        VideoPreviewWidgetTestAccess access(preview);
        preview.setContext(&project);
        preview.show();
        ClipInfo clip;
        clip.startTime = 1;
        clip.endTime = 9;
        preview.showClipDetail(clip);
        QImage frame(90, 160, QImage::Format_RGB32);
        frame.fill(Qt::red);
        access.render()->setFrame(frame);

        access.enlargeButton()->click();
        QVERIFY(access.largePreview());
        QTRY_VERIFY(access.largePreview()->isVisible());
        // The centre pixel of the 90×160 frame shows that the large window got the current frame.
        QCOMPARE(access.largePreview()->renderWidget()->frame().pixelColor(45, 80), QColor(Qt::red));
        // Esc only hides the window; the same pointer is reused by the double-click below.
        QTest::keyClick(access.largePreview(), Qt::Key_Escape);
        QTRY_VERIFY(!access.largePreview()->isVisible());

        QTest::mouseDClick(access.render(), Qt::LeftButton);
        QTRY_VERIFY(access.largePreview()->isVisible());
        access.largePreview()->close();
    }
};

QTEST_MAIN(TestReviewKeys)
#include "tst_reviewkeys.moc"
