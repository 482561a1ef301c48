/*
 * Table-driven test of ClipTrimUtils' five trim operations. Each takes a start and end, a video
 * duration and a minimum length, and returns a TrimResult with new bounds and an ok flag. The Op
 * is stored as an int in the data table and turned back into an Op before `apply` sends it to the
 * matching function. The rows show ranges being pushed into [0, duration] and stretched to the
 * minimum, reversed ranges swapped, and inputs returned unchanged with ok false when the duration
 * or minimum is not positive.
 */
#include <QTest>

#include "media/ClipTrimUtils.h"

namespace {

enum class Op { Clamp, AdjustStart, AdjustEnd, NudgeStart, NudgeEnd };

TrimResult apply(Op op, double s, double e, double x, double d, double m)
{
    switch (op) {
    case Op::Clamp:
        return ClipTrimUtils::clampTrim(s, e, d, m);
    case Op::AdjustStart:
        return ClipTrimUtils::adjustStart(s, e, x, d, m);
    case Op::AdjustEnd:
        return ClipTrimUtils::adjustEnd(s, e, x, d, m);
    case Op::NudgeStart:
        return ClipTrimUtils::nudgeStart(s, e, x, d, m);
    case Op::NudgeEnd:
        return ClipTrimUtils::nudgeEnd(s, e, x, d, m);
    }
    // Reached only by an int outside the five enumerators; it returns a default-built TrimResult.
    return {};
}

} // namespace

class TestClipTrimUtils : public QObject
{
    Q_OBJECT

private slots:
    void trim_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<double>("x"); // new time or delta; unused by clamp
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("minLength");
        QTest::addColumn<double>("expectedStart");
        QTest::addColumn<double>("expectedEnd");
        QTest::addColumn<bool>("expectedOk");

        const int clamp = int(Op::Clamp);
        const int adjStart = int(Op::AdjustStart);
        const int adjEnd = int(Op::AdjustEnd);
        const int nudStart = int(Op::NudgeStart);
        const int nudEnd = int(Op::NudgeEnd);

        // A 1 s range is stretched by moving its end: 5–6 becomes 5–8.
        QTest::newRow("clamp extends a short range") << clamp << 5.0 << 6.0 << 0.0 << 100.0 << 3.0 << 5.0 << 8.0 << true;
        // The end cannot pass 100, so the start moves back instead: 98–99 becomes 97–100.
        QTest::newRow("clamp shifts back from the end") << clamp << 98.0 << 99.0 << 0.0 << 100.0 << 3.0 << 97.0 << 100.0 << true;
        QTest::newRow("clamp swaps") << clamp << 10.0 << 5.0 << 0.0 << 100.0 << 3.0 << 5.0 << 10.0 << true;
        QTest::newRow("clamp into the video") << clamp << -4.0 << 120.0 << 0.0 << 100.0 << 3.0 << 0.0 << 100.0 << true;
        QTest::newRow("clamp keeps a valid range") << clamp << 12.5 << 40.25 << 0.0 << 100.0 << 3.0 << 12.5 << 40.25 << true;
        // 2.9999995 is 5e-7 short of the minimum and counts as enough; 2.999998 is 2e-6 short and
        // does not, so the tolerance lies between these.
        QTest::newRow("video just under minimum is within tolerance") << clamp << 0.0 << 1.0 << 0.0 << 2.9999995 << 3.0 << 0.0 << 2.9999995 << true;
        QTest::newRow("video just under tolerance") << clamp << 0.0 << 1.0 << 0.0 << 2.999998 << 3.0 << 0.0 << 2.999998 << false;
        QTest::newRow("video shorter than minimum") << clamp << 0.0 << 1.0 << 0.0 << 2.0 << 3.0 << 0.0 << 2.0 << false;
        // When the video is shorter than the minimum, every operation returns 0 to duration with
        // ok false, whatever x is.
        QTest::newRow("short video: adjust start") << adjStart << 0.0 << 1.0 << 0.5 << 2.0 << 3.0 << 0.0 << 2.0 << false;
        QTest::newRow("short video: adjust end") << adjEnd << 0.0 << 1.0 << 1.5 << 2.0 << 3.0 << 0.0 << 2.0 << false;
        QTest::newRow("short video: nudge start") << nudStart << 0.0 << 1.0 << 1.0 << 2.0 << 3.0 << 0.0 << 2.0 << false;
        QTest::newRow("short video: nudge end") << nudEnd << 0.0 << 1.0 << -1.0 << 2.0 << 3.0 << 0.0 << 2.0 << false;
        // A non-positive duration or minimum returns the inputs as given, even when they are
        // reversed.
        QTest::newRow("zero duration returns inputs") << clamp << 7.0 << 3.0 << 0.0 << 0.0 << 3.0 << 7.0 << 3.0 << false;
        QTest::newRow("zero minimum returns inputs") << adjEnd << 7.0 << 3.0 << 50.0 << 100.0 << 0.0 << 7.0 << 3.0 << false;
        QTest::newRow("negative duration returns inputs") << nudStart << 1.0 << 9.0 << 1.0 << -5.0 << 3.0 << 1.0 << 9.0 << false;
        // A start of 19 would leave 1 s, so it stops at end - minimum = 17.
        QTest::newRow("start stops before the end") << adjStart << 10.0 << 20.0 << 19.0 << 100.0 << 3.0 << 17.0 << 20.0 << true;
        QTest::newRow("start stops at zero") << adjStart << 10.0 << 20.0 << -5.0 << 100.0 << 3.0 << 0.0 << 20.0 << true;
        // An end of 11 is raised to start + minimum = 13.
        QTest::newRow("end stops after the start") << adjEnd << 10.0 << 20.0 << 11.0 << 100.0 << 3.0 << 10.0 << 13.0 << true;
        QTest::newRow("end stops at the video end") << adjEnd << 10.0 << 20.0 << 150.0 << 100.0 << 3.0 << 10.0 << 100.0 << true;
        // Nudging the start of a range that is already at the minimum leaves it unchanged, and ok
        // is still true.
        QTest::newRow("nudge start without room") << nudStart << 10.0 << 13.0 << 1.0 << 100.0 << 3.0 << 10.0 << 13.0 << true;
        QTest::newRow("nudge start back") << nudStart << 10.0 << 13.0 << -1.0 << 100.0 << 3.0 << 9.0 << 13.0 << true;
        QTest::newRow("nudge end past the video") << nudEnd << 95.0 << 100.0 << 1.0 << 100.0 << 3.0 << 95.0 << 100.0 << true;
        QTest::newRow("nudge end back") << nudEnd << 95.0 << 100.0 << -1.0 << 100.0 << 3.0 << 95.0 << 99.0 << true;
        // 120–90 is swapped and the end clamped to 100 before the new start of 95 is applied.
        QTest::newRow("adjust start normalises first") << adjStart << 120.0 << 90.0 << 95.0 << 100.0 << 3.0 << 95.0 << 100.0 << true;
        // The delta is added to the raw -10, giving -9, which clamps to 0; it is not added to an
        // already-clamped start of 0.
        QTest::newRow("nudge uses the given start") << nudStart << -10.0 << 20.0 << 1.0 << 100.0 << 3.0 << 0.0 << 20.0 << true;
    }

    void trim()
    {
        QFETCH(int, op);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(double, x);
        QFETCH(double, duration);
        QFETCH(double, minLength);
        QFETCH(double, expectedStart);
        QFETCH(double, expectedEnd);
        QFETCH(bool, expectedOk);

        const TrimResult result = apply(Op(op), start, end, x, duration, minLength);
        // QCOMPARE on doubles compares fuzzily, so tiny rounding differences in computed bounds
        // still pass.
        QCOMPARE(result.start, expectedStart);
        QCOMPARE(result.end, expectedEnd);
        QCOMPARE(result.ok, expectedOk);
    }
};

QTEST_GUILESS_MAIN(TestClipTrimUtils)
#include "tst_cliptrimutils.moc"
