#include <QTest>

#include "media/LoudnessPass.h"

class TestLoudnessPass : public QObject
{
    Q_OBJECT

private slots:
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
        QTest::newRow("silence") << QByteArray("Summary:\n  Integrated loudness:\n    I:         -70.0 LUFS\n"
                                               "  True peak:\n    Peak:       -inf dBFS\n")
                                 << true << -70.0 << -99.0 << true;
        QTest::newRow("no audio stream") << QByteArray("Output file #0 does not contain any stream\n") << false
                                         << -70.0 << -99.0 << false;
    }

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
        QCOMPARE(LoudnessPass::gainFor(quiet), 12.0);
        QVERIFY(!LoudnessPass::reachesLimiter(quiet, 12.0)); // peak ends at -4 dBTP
        quiet.truePeak = -12.0;
        QVERIFY(LoudnessPass::reachesLimiter(quiet, 12.0));
        quiet.integrated = -80.0; // a whisper is not made a shout
        QCOMPARE(LoudnessPass::gainFor(quiet), LoudnessPass::kMaxGainDb);
        QCOMPARE(LoudnessPass::gainFilter(6.7), QStringLiteral("volume=6.70dB,alimiter=limit=0.8128:attack=5:release=50:level=0"));

        LoudnessPass::Measurement out;
        out.valid = true;
        out.integrated = -15.4;
        QVERIFY(LoudnessPass::checkFailure(out).isEmpty());
        out.integrated = -15.6;
        QVERIFY(!LoudnessPass::checkFailure(out).isEmpty());
        QVERIFY(!LoudnessPass::checkFailure(LoudnessPass::Measurement()).isEmpty());
    }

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
        if (accepted)
            QCOMPARE(isOn, on);
    }
};

QTEST_GUILESS_MAIN(TestLoudnessPass)
#include "tst_loudnesspass.moc"
