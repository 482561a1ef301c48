/*
 * Data-driven test of TranscriptExcerpt::textInRange on lines of the form "[HH:MM:SS.mmm -->
 * HH:MM:SS.mmm] text". Each row gives a transcript, a start and end time, and the expected text. A
 * whole-file line whose end time is not a valid clock time yields nothing.
 */
#include <QTest>

#include "media/TranscriptExcerpt.h"

// What is said in a range: the segments whose middle lies inside it.
class TestTranscriptExcerpt : public QObject
{
    Q_OBJECT

private slots:
    void textInRange_data()
    {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("text");
        const QString english = QStringLiteral("[00:00:01.000 --> 00:00:03.000] First sentence.\n"
                                               "[00:00:03.500 --> 00:00:06.000] Second one,\n"
                                               "[00:00:06.000 --> 00:00:09.000]  third one.  \n");
        // The three English segments are trimmed and joined with single spaces, so the extra
        // spaces around "third one." disappear.
        QTest::newRow("whole") << english << 0.0 << 10.0 << "First sentence. Second one, third one.";
        // The middles fall at 2, 4.75 and 7.5 s. Only 4.75 lies in 3–6.5.
        QTest::newRow("inner") << english << 3.0 << 6.5 << "Second one,";
        // 1-3 s has its middle at 2 s: a range from 2 s keeps it, one from 2.1 s does not.
        QTest::newRow("middle on the edge") << english << 2.0 << 5.0 << "First sentence. Second one,";
        QTest::newRow("middle just outside") << english << 2.1 << 5.0 << "Second one,";
        // The last middle, 7.5 s, is before 9.5, so the range gets an empty string.
        QTest::newRow("silence") << english << 9.5 << 12.0 << "";
        // These segments are joined with no separator, even before the Latin "OK".
        QTest::newRow("chinese, no spaces")
            << QStringLiteral("[00:00:00.000 --> 00:00:02.000] 首先聊聊咖啡。\n"
                              "[00:00:02.000 --> 00:00:04.000] 咖啡豆要新鲜\n"
                              "[00:00:04.000 --> 00:00:06.000] OK 就这样\n")
            << 0.0 << 6.0 << "首先聊聊咖啡。咖啡豆要新鲜OK 就这样";
        QTest::newRow("no transcript") << QString() << 0.0 << 6.0 << "";
        // The end time 99:99:99.999 is not a valid clock time, and the expected result is empty.
        QTest::newRow("whole-file fallback")
            << QStringLiteral("[00:00:00.000 --> 99:99:99.999] everything at once\n") << 0.0 << 60.0 << "";
    }

    void textInRange()
    {
        QFETCH(QString, transcript);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, text);
        QCOMPARE(TranscriptExcerpt::textInRange(transcript, start, end), text);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptExcerpt)
#include "tst_transcriptexcerpt.moc"
