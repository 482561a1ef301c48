/*
 * Exercises ClipTrimBarWidget through its static geometry helpers and through synthetic mouse
 * events sent to its inner TrimTrackWidget, watching trimPreview and trimCommitted with signal
 * spies. ClipTrimBarWidgetTestAccess reaches the bar's child widgets, so a test can size the
 * track, click nudge and reset buttons and read labels directly. Each test builds its own bar and
 * sets the video duration before the trim range. Ranges are compared in whole milliseconds, so
 * double arithmetic on pixel positions compares exactly.
 */
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "TestSupport.h"
#include "app/LanguageManager.h"
#include "widgets/ClipTrimBarWidget.h"
#include "widgets/TrimTrackWidget.h"

// Wraps a bar by reference and returns its m_ child widgets; it must not outlive the bar it was
// built from.
class ClipTrimBarWidgetTestAccess
{
public:
    explicit ClipTrimBarWidgetTestAccess(ClipTrimBarWidget &bar)
        : b(bar)
    {
    }
    TrimTrackWidget *track() const { return b.m_track; }
    QPushButton *reset() const { return b.m_resetButton; }
    QLabel *startLabel() const { return b.m_startLabel; }
    QLabel *durationLabel() const { return b.m_durationLabel; }
    QLabel *endLabel() const { return b.m_endLabel; }
    // The order is in minus, in plus, out minus, out plus. The tests index this list, so index 0
    // moves the start back and index 3 moves the end forward.
    QList<QPushButton *> nudges() const { return {b.m_inMinus, b.m_inPlus, b.m_outMinus, b.m_outPlus}; }

private:
    ClipTrimBarWidget &b;
};

namespace {

// Builds a left-button mouse event at horizontal position x and the widget's vertical middle. It
// is delivered synchronously with sendEvent, so the spies already hold its effect when the call
// returns.
void sendMouse(QWidget *widget, QEvent::Type type, double x)
{
    const QPointF local(x, widget->height() / 2.0);
    // The held-buttons state is empty for a release, since the button is up by then, and holds the
    // left button for presses and moves.
    QMouseEvent event(type, local, widget->mapToGlobal(local), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// In milliseconds, so that track arithmetic compares exactly.
QPair<int, int> rangeOf(const QSignalSpy &spy, int index)
{
    // Reads the first two arguments of the index-th emission as seconds and rounds them to
    // milliseconds; for example 2.03 becomes 2030.
    return {qRound(spy.at(index).at(0).toDouble() * 1000), qRound(spy.at(index).at(1).toDouble() * 1000)};
}

// Converts an expected range in seconds to the same millisecond pair that rangeOf produces.
QPair<int, int> ms(double start, double end)
{
    return {qRound(start * 1000), qRound(end * 1000)};
}

} // namespace

class TestClipTrimBar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        // Runs once before the tests, so labels and button texts are built with an initialized
        // language manager.
        LanguageManager::instance()->initialize();
    }

    void geometry()
    {
        // A track widget 120 wide: the track is 100 pixels from x 10.
        QCOMPARE(ClipTrimBarWidget::xForTime(0, 100, 120), 10);
        // 10 + 55.9 gives 65.9, and the expected 65 shows that positions are truncated, not
        // rounded.
        QCOMPARE(ClipTrimBarWidget::xForTime(55.9, 100, 120), 65);
        QCOMPARE(ClipTrimBarWidget::xForTime(150, 100, 120), 110);
        // With zero duration any time maps to the track's left edge.
        QCOMPARE(ClipTrimBarWidget::xForTime(50, 0, 120), 10);
        QCOMPARE(ClipTrimBarWidget::timeForX(60, 100, 120), 50.0);
        QCOMPARE(ClipTrimBarWidget::timeForX(-5, 100, 120), 0.0);
        QCOMPARE(ClipTrimBarWidget::timeForX(500, 100, 120), 100.0);
        // A 15-pixel widget leaves no track after the 10-pixel margins, and any x maps to time 0.
        QCOMPARE(ClipTrimBarWidget::timeForX(60, 100, 15), 0.0);
        // Handles 14 pixels apart (x 20 and 34): the start handle wins in between.
        using T = ClipTrimBarWidget::DragTarget;
        QCOMPARE(ClipTrimBarWidget::handleAt(27, 10, 24, 100, 120), T::Start);
        // x 30 is 10 pixels from the start handle and 4 from the end handle, yet the start handle
        // is taken; at x 31, 11 pixels from the start, the end handle is.
        QCOMPARE(ClipTrimBarWidget::handleAt(30, 10, 24, 100, 120), T::Start);
        QCOMPARE(ClipTrimBarWidget::handleAt(31, 10, 24, 100, 120), T::End);
        QCOMPARE(ClipTrimBarWidget::handleAt(60, 10, 24, 100, 120), T::None);
    }

    void dragsAreClamped_data()
    {
        QTest::addColumn<double>("pressAt");
        QTest::addColumn<double>("moveTo");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        // Video 100 s on a 200-pixel track (x = 10 + 2 t), clip 10-20 s.
        QTest::newRow("start stops 3 s before the end") << 10.0 << 19.0 << 17.0 << 20.0;
        // The start handle moves left freely; only the 3 s gap to the end limits it.
        QTest::newRow("start to the left") << 10.0 << 4.0 << 4.0 << 20.0;
        QTest::newRow("end past the video end stops at D") << 20.0 << 130.0 << 10.0 << 100.0;
        // The end dragged to 0 s stops at 10 + 3 = 13 s.
        QTest::newRow("end stops 3 s after the start") << 20.0 << 0.0 << 10.0 << 13.0;
    }

    void dragsAreClamped()
    {
        QFETCH(double, pressAt);
        QFETCH(double, moveTo);
        QFETCH(double, start);
        QFETCH(double, end);
        ClipTrimBarWidget bar;
        ClipTrimBarWidgetTestAccess access(bar);
        bar.show();
        // 220 pixels give a 200-pixel track for 100 s, so x = 10 + 2 t, as the data rows assume.
        access.track()->resize(220, 28);
        bar.setVideoDuration(100);
        bar.setTrimRange(10, 20);
        QSignalSpy previews(&bar, &ClipTrimBarWidget::trimPreview);
        QSignalSpy commits(&bar, &ClipTrimBarWidget::trimCommitted);
        sendMouse(access.track(), QEvent::MouseButtonPress, 10 + 2 * pressAt);
        sendMouse(access.track(), QEvent::MouseMove, 10 + 2 * moveTo);
        sendMouse(access.track(), QEvent::MouseButtonRelease, 10 + 2 * moveTo);
        // One move gives exactly one preview and the release one commit, both with the clamped
        // range; trimStart and trimEnd hold the same values afterwards.
        QCOMPARE(previews.count(), 1);
        QCOMPARE(rangeOf(previews, 0), ms(start, end));
        QCOMPARE(commits.count(), 1);
        QCOMPARE(rangeOf(commits, 0), ms(start, end));
        QCOMPARE(bar.trimStart(), start);
        QCOMPARE(bar.trimEnd(), end);
    }

    void tinyMovesAreNotPreviewed()
    {
        ClipTrimBarWidget bar;
        ClipTrimBarWidgetTestAccess access(bar);
        bar.show();
        // 1000 pixels for 10 s: one pixel is 0.01 s.
        access.track()->resize(1020, 28);
        // With x = 10 + 100 t, the press at x 210 is t = 2.00 s, right on the start handle.
        bar.setVideoDuration(10);
        bar.setTrimRange(2, 8);
        QSignalSpy previews(&bar, &ClipTrimBarWidget::trimPreview);
        QSignalSpy commits(&bar, &ClipTrimBarWidget::trimCommitted);
        sendMouse(access.track(), QEvent::MouseButtonPress, 210);
        // One pixel from the press is not enough for a preview; three pixels (x 213, 2.03 s) are.
        sendMouse(access.track(), QEvent::MouseMove, 211);
        QCOMPARE(previews.count(), 0);
        sendMouse(access.track(), QEvent::MouseMove, 213);
        QCOMPARE(previews.count(), 1);
        QCOMPARE(rangeOf(previews, 0), ms(2.03, 8.0));
        // x 214 is only one pixel from the last previewed position, so there is no second preview.
        sendMouse(access.track(), QEvent::MouseMove, 214);
        QCOMPARE(previews.count(), 1);
        // The commit carries 2.03 s, the last previewed range, not the 2.04 s under the release.
        sendMouse(access.track(), QEvent::MouseButtonRelease, 214);
        QCOMPARE(commits.count(), 1);
        QCOMPARE(rangeOf(commits, 0), ms(2.03, 8.0));

        // A press between the handles' reach does nothing, and its release commits nothing.
        sendMouse(access.track(), QEvent::MouseButtonPress, 500);
        // x 500 is 4.9 s, 287 pixels from the start handle at x 213 and 310 from the end handle at
        // x 810, so no handle is grabbed.
        sendMouse(access.track(), QEvent::MouseMove, 600);
        sendMouse(access.track(), QEvent::MouseButtonRelease, 600);
        QCOMPARE(previews.count(), 1);
        QCOMPARE(commits.count(), 1);
    }

    void pressPositionIsTruncated()
    {
        ClipTrimBarWidget bar;
        ClipTrimBarWidgetTestAccess access(bar);
        bar.show();
        access.track()->resize(120, 28);
        bar.setVideoDuration(100);
        // Here the track is 100 pixels for 100 s, one pixel per second.
        bar.setTrimRange(10, 24); // handles at x 20 and 34
        QSignalSpy previews(&bar, &ClipTrimBarWidget::trimPreview);
        // 30.9 is truncated to 30, which the geometry test shows still picks the start handle; 31
        // would pick the end handle.
        sendMouse(access.track(), QEvent::MouseButtonPress, 30.9); // 30: start handle
        sendMouse(access.track(), QEvent::MouseMove, 15);
        QCOMPARE(previews.count(), 1);
        QCOMPARE(rangeOf(previews, 0), ms(5.0, 24.0));
    }

    void shortVideoCannotBeTrimmed()
    {
        ClipTrimBarWidget bar;
        // 2 s is shorter than the 3 s the drag tests keep between the handles, so the range
        // collapses to 0-0 and every nudge is refused without a commit.
        bar.setVideoDuration(2);
        bar.setTrimRange(0, 2);
        QCOMPARE(bar.trimEnd(), 0.0);
        QSignalSpy commits(&bar, &ClipTrimBarWidget::trimCommitted);
        bar.onNudgeInMinus();
        bar.onNudgeInPlus();
        bar.onNudgeOutMinus();
        bar.onNudgeOutPlus();
        QCOMPARE(commits.count(), 0);
        QCOMPARE(bar.trimStart(), 0.0);
        QCOMPARE(bar.trimEnd(), 0.0);
    }

    void nudgesCommit()
    {
        ClipTrimBarWidget bar;
        ClipTrimBarWidgetTestAccess access(bar);
        bar.setVideoDuration(30);
        bar.setTrimRange(10, 20);
        QSignalSpy commits(&bar, &ClipTrimBarWidget::trimCommitted);
        QSignalSpy previews(&bar, &ClipTrimBarWidget::trimPreview);
        // Each nudge click commits at once (10 to 9 s, then 20 to 21 s) and never previews; the
        // second commit carries both changes.
        access.nudges().at(0)->click();
        access.nudges().at(3)->click();
        QCOMPARE(commits.count(), 2);
        QCOMPARE(rangeOf(commits, 1), ms(9.0, 21.0));
        QCOMPARE(previews.count(), 0);
    }

    void labels_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("durationText");
        QTest::addColumn<QString>("endText");
        // 125.9 s shows as 02:05 and the 9.99 s duration as 9s: both are truncated to whole
        // seconds.
        QTest::newRow("125.9 s") << 125.9 << 135.89 << "In 02:05" << "Duration 9s" << "Out 02:15";
        // Minutes keep counting past 59 instead of rolling into hours: 3725 s is 62 minutes 5
        // seconds.
        QTest::newRow("over an hour") << 3725.0 << 3790.0 << "In 62:05" << "Duration 65s" << "Out 63:10";
    }

    void labels()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, startText);
        QFETCH(QString, durationText);
        QFETCH(QString, endText);
        ClipTrimBarWidget bar;
        ClipTrimBarWidgetTestAccess access(bar);
        bar.setVideoDuration(4000);
        bar.setTrimRange(start, end);
        QCOMPARE(access.startLabel()->text(), startText);
        QCOMPARE(access.durationLabel()->text(), durationText);
        QCOMPARE(access.endLabel()->text(), endText);
    }

    void resetButton_data()
    {
        QTest::addColumn<double>("aiStart");
        QTest::addColumn<double>("aiEnd");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<bool>("enabled");
        // A 0-0 AI range means none was set, so reset stays disabled even though the trim differs.
        QTest::newRow("no AI range") << 0.0 << 0.0 << 12.0 << 20.0 << false;
        QTest::newRow("at the AI range") << 10.0 << 20.0 << 10.0 << 20.0 << false;
        // Both ends are 40 ms off the AI range, inside the 50 ms tolerance, so reset stays
        // disabled; 20.06 in the last row is 60 ms off and enables it.
        QTest::newRow("within 50 ms") << 10.0 << 20.0 << 10.04 << 19.96 << false;
        QTest::newRow("start moved") << 10.0 << 20.0 << 12.0 << 20.0 << true;
        QTest::newRow("end moved") << 10.0 << 20.0 << 10.0 << 20.06 << true;
    }

    void resetButton()
    {
        QFETCH(double, aiStart);
        QFETCH(double, aiEnd);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(bool, enabled);
        ClipTrimBarWidget bar;
        ClipTrimBarWidgetTestAccess access(bar);
        bar.setVideoDuration(60);
        bar.setAiOriginalRange(aiStart, aiEnd);
        bar.setTrimRange(start, end);
        QCOMPARE(access.reset()->isEnabled(), enabled);
        QSignalSpy resets(&bar, &ClipTrimBarWidget::resetRequested);
        // Clicking a disabled button emits nothing, so resetRequested fires exactly when the
        // button is enabled.
        access.reset()->click();
        QCOMPARE(resets.count(), enabled ? 1 : 0);
    }

    void clearHidesAndEmpties()
    {
        ClipTrimBarWidget bar;
        bar.setVideoDuration(60);
        bar.setTrimRange(10, 20);
        bar.setPlayhead(12);
        bar.show();
        // clear hides the bar, resets duration and trim to zero and sets the playhead to -1.
        bar.clear();
        QVERIFY(!bar.isVisible());
        QCOMPARE(bar.videoDuration(), 0.0);
        QCOMPARE(bar.trimEnd(), 0.0);
        QCOMPARE(bar.playhead(), -1.0);
    }

    void languageSwitch()
    {
        ClipTrimBarWidget bar;
        ClipTrimBarWidgetTestAccess access(bar);
        bar.setVideoDuration(60);
        bar.setTrimRange(65.0 - 60.0, 15.0);
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("zh")));
        // QTRY_COMPARE keeps processing events until the text matches, so the label may be
        // retranslated after switchLanguage returns.
        QTRY_COMPARE(access.startLabel()->text(), QStringLiteral("入点 00:05"));
        // The nudge texts use U+2212, the minus sign, not an ASCII hyphen.
        QCOMPARE(access.nudges().at(2)->text(), QStringLiteral("出点 \u22121s"));
        // Switching back to English checks that the texts follow each change, not only the first.
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("en")));
        QTRY_COMPARE(access.nudges().at(2)->text(), QStringLiteral("Out \u22121s"));
        QCOMPARE(access.reset()->text(), QStringLiteral("Reset to AI Suggestion"));
    }
};

QTEST_MAIN(TestClipTrimBar)
#include "tst_cliptrimbar.moc"
