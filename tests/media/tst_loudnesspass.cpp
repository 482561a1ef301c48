/*
 * Checks the pure helpers of the loudness pass against fixed numbers. They read the ebur128
 * summary from ffmpeg's stderr, choose a gain, tell whether that gain drives the peak into the
 * limiter, judge the result, take one secant step of the gain search and read the target setting.
 * Each slot builds its own Measurement or GainSearch, so no state passes between slots. The rows
 * imply a -14 LUFS target.
 */
#include <QTest>

#include <cmath>

#include "media/LoudnessPass.h"

class TestLoudnessPass : public QObject
{
    Q_OBJECT

private slots:
    // The row with no audio stream still expects -70 and -99, the values parseMeasurement leaves
    // when nothing was found.
    void measurement_data()
    {
        QTest::addColumn<QByteArray>("stderrText");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("integrated");
        QTest::addColumn<double>("peak");
        QTest::addColumn<bool>("silent");
        // Progress lines before the summary carry "I:" too; only the summary counts.
        QTest::newRow("speech") << QByteArray("[Parsed_ebur128_0 @ 0x1] t: 19.9 TARGET:-23 LUFS M: -20 S: -22.6 I: -25.0 LUFS LRA: 2.4 LU\n"
                                              "[Parsed_ebur128_0 @ 0x1] Summary:\n\n  Integrated loudness:\n    I:         -20.7 LUFS\n"
                                              "    Threshold: -30.8 LUFS\n\n  Loudness range:\n    LRA:         2.4 LU\n"
                                              "\n  True peak:\n    Peak:       -1.5 dBFS\n")
                                << true << -20.7 << -1.5 << false;
        // A peak of -inf is expected back as -99, and an integrated -70 LUFS counts as silent.
        QTest::newRow("silence") << QByteArray("Summary:\n  Integrated loudness:\n    I:         -70.0 LUFS\n"
                                               "  True peak:\n    Peak:       -inf dBFS\n")
                                 << true << -70.0 << -99.0 << true;
        QTest::newRow("no audio stream") << QByteArray("Output file #0 does not contain any stream\n") << false
                                         << -70.0 << -99.0 << false;
    }

    // QCOMPARE on doubles is fuzzy, so parsed figures need only match to within rounding.
    void measurement()
    {
        QFETCH(QByteArray, stderrText);
        QFETCH(bool, valid);
        QFETCH(double, integrated);
        QFETCH(double, peak);
        QFETCH(bool, silent);
        const LoudnessPass::Measurement m = LoudnessPass::parseMeasurement(stderrText);
        QCOMPARE(m.valid, valid);
        QCOMPARE(m.integrated, integrated);
        QCOMPARE(m.truePeak, peak);
        QCOMPARE(LoudnessPass::isSilent(m), silent);
    }

    void gainAndCheck()
    {
        LoudnessPass::Measurement quiet;
        quiet.valid = true;
        quiet.integrated = -26.0;
        quiet.truePeak = -16.0;
        // -26 LUFS plus 12 dB reaches -14.
        QCOMPARE(LoudnessPass::gainFor(quiet), 12.0);
        QVERIFY(!LoudnessPass::reachesLimiter(quiet, 12.0)); // peak ends at -4 dBTP
        quiet.truePeak = -12.0;
        // -12 plus 12 ends at 0 dBTP, so the limiter's threshold lies between -4 and 0.
        QVERIFY(LoudnessPass::reachesLimiter(quiet, 12.0));
        quiet.integrated = -80.0; // a whisper is not made a shout
        // The 66 dB that -80 LUFS would need is cut to kMaxGainDb.
        QCOMPARE(LoudnessPass::gainFor(quiet), LoudnessPass::kMaxGainDb);
        // The gain is written with two decimals, after resampling to 48 kHz and before the
        // limiter.
        QCOMPARE(LoudnessPass::gainFilter(6.7),
                 QStringLiteral("aresample=48000,volume=6.70dB,alimiter=limit=0.7943:attack=20:release=100:level=0"));

        LoudnessPass::Measurement out;
        out.valid = true;
        out.integrated = -15.4;
        // The passing line lies between -15.4 and -15.6 LUFS, and a default, invalid Measurement
        // fails as well.
        QVERIFY(LoudnessPass::checkFailure(out).isEmpty());
        out.integrated = -15.6;
        QVERIFY(!LoudnessPass::checkFailure(out).isEmpty());
        QVERIFY(!LoudnessPass::checkFailure(LoudnessPass::Measurement()).isEmpty());
    }

    // One step of the gain search through the limiter, from the figures measured at the gain tried.
    void searchStep_data()
    {
        // Secant row traced: 0.7 LU over 1.9 dB is a slope of about 0.37, and the missing 1.2 LU
        // divided by it adds about 3.26, so 8.9 becomes about 12.16. A slope of 0.1/1.9 is taken
        // as 0.25, and a slope of zero or below falls back to one dB per LU. The third measurement
        // returns false yet still moves the gain, to about 11.09.
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("previousGain");
        QTest::addColumn<double>("previousLufs");
        QTest::addColumn<int>("measurementsBefore");
        QTest::addColumn<double>("measured"); // NaN: nothing could be measured
        QTest::addColumn<bool>("more");
        QTest::addColumn<double>("nextGain");
        QTest::newRow("close enough on the first try") << 7.0 << 0.0 << 0.0 << 0 << -14.2 << false << 7.0;
        QTest::newRow("first miss: the whole error") << 7.0 << 0.0 << 0.0 << 0 << -15.9 << true << 8.9;
        // 1.9 dB more gave 0.7 LU more: the limiter takes most of it, so the step is larger.
        QTest::newRow("secant from the last two") << 8.9 << 7.0 << -15.9 << 1 << -15.2 << true << 8.9 + 1.2 / (0.7 / 1.9);
        QTest::newRow("third measurement: the step is used unmeasured") << 12.0 << 8.9 << -15.2 << 2 << -13.5 << false
                                               << 12.0 - 0.5 / (1.7 / 3.1);
        // A limiter that seems to swallow almost all of it does not fling the gain up.
        QTest::newRow("a nearly flat answer") << 8.9 << 7.0 << -15.9 << 1 << -15.8 << true << 8.9 + 1.8 / 0.25;
        QTest::newRow("no louder with more gain: one to one") << 8.9 << 7.0 << -15.9 << 1 << -15.9 << true << 10.8;
        QTest::newRow("louder with less gain: one to one") << 8.9 << 7.0 << -15.0 << 1 << -15.2 << true << 10.1;
        QTest::newRow("at the cap") << LoudnessPass::kMaxGainDb << 25.0 << -17.0 << 1 << -16.0 << false
                                    << LoudnessPass::kMaxGainDb;
        QTest::newRow("not measured: the gain stays") << 7.0 << 0.0 << 0.0 << 0 << qQNaN() << false << 7.0;
    }

    void searchStep()
    {
        QFETCH(double, gain);
        QFETCH(double, previousGain);
        QFETCH(double, previousLufs);
        QFETCH(int, measurementsBefore);
        QFETCH(double, measured);
        QFETCH(bool, more);
        QFETCH(double, nextGain);
        // The search is set by hand to the state earlier steps would have left.
        LoudnessPass::GainSearch search;
        search.active = true;
        search.gainDb = gain;
        search.previousGainDb = previousGain;
        search.previousLufs = previousLufs;
        search.measurements = measurementsBefore;
        LoudnessPass::Measurement m;
        // NaN marks a failed measurement, and integrated is then -70 so that only valid tells the
        // cases apart.
        m.valid = !std::isnan(measured);
        m.integrated = m.valid ? measured : -70.0;
        QCOMPARE(LoudnessPass::searchStep(&search, m), more);
        // Secant results are compared within 1e-9 rather than exactly, and the reached gain is
        // printed on failure.
        QVERIFY2(std::abs(search.gainDb - nextGain) < 1e-9, qPrintable(QString::number(search.gainDb)));
    }

    // OFF is accepted and switches the pass off, while a positive level, one as low as -80, and
    // words are refused.
    void target_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("on");
        QTest::newRow("-14") << "-14" << true << true;
        QTest::newRow("-16.5") << "-16.5" << true << true;
        QTest::newRow("off") << "OFF" << true << false;
        QTest::newRow("positive") << "3" << false << false;
        QTest::newRow("too quiet") << "-80" << false << false;
        QTest::newRow("words") << "loud" << false << false;
    }

    void target()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(bool, on);
        bool isOn = false;
        double target = 0;
        QCOMPARE(LoudnessPass::parseTarget(text, &isOn, &target), accepted);
        // isOn is checked only for accepted text, and the parsed level is never compared.
        if (accepted)
            QCOMPARE(isOn, on);
    }
};

// Runs under a QCoreApplication, and the moc include is needed because the Q_OBJECT class is
// defined in this .cpp.
QTEST_GUILESS_MAIN(TestLoudnessPass)
#include "tst_loudnesspass.moc"
