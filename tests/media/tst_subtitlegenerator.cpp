#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "media/SubtitleGenerator.h"

Q_DECLARE_METATYPE(QList<SubtitleSegment>)

namespace {

SubtitleSegment seg(double start, double end, const QString &text)
{
    return {start, end, text};
}

QString segmentsText(const QList<SubtitleSegment> &segments)
{
    QStringList parts;
    for (const SubtitleSegment &s : segments)
        parts << QStringLiteral("%1-%2:%3").arg(QString::number(s.start), QString::number(s.end), s.text);
    return parts.join(QLatin1Char('|'));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSubtitleGenerator : public QObject
{
    Q_OBJECT

private slots:
    void parseTranscript_data()
    {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("two lines")
            << QStringLiteral("[00:00:01.000 --> 00:00:02.500] Hello\n[00:01:00.250 --> 01:00:00.000]  你好 世界 \n")
            << QStringLiteral("1-2.5:Hello|60.25-3600:你好 世界");
        QTest::newRow("end before start dropped")
            << QStringLiteral("[00:00:05.000 --> 00:00:04.000] backwards") << QString();
        QTest::newRow("equal times dropped")
            << QStringLiteral("[00:00:05.000 --> 00:00:05.000] nothing") << QString();
        QTest::newRow("no text dropped") << QStringLiteral("[00:00:05.000 --> 00:00:07.000]   ") << QString();
        QTest::newRow("blank and carriage return tolerated")
            << QStringLiteral("   [00:00:05.000 --> 00:00:07.000] ok\r\n") << QStringLiteral("5-7:ok");
        QTest::newRow("prefix before bracket")
            << QStringLiteral("note [00:00:01.000-->00:00:02.000]x") << QStringLiteral("1-2:x");
        QTest::newRow("comma or short fraction refused in transcript")
            << QStringLiteral("[00:00:01,000 --> 00:00:02,000] a\n[00:00:01.5 --> 00:00:02.000] b")
            << QString();
        QTest::newRow("other lines skipped")
            << QStringLiteral("WEBVTT\n\n1\n[00:00:01.000 --> 00:00:02.000] kept\ngarbage")
            << QStringLiteral("1-2:kept");
    }

    void parseTranscript()
    {
        QFETCH(QString, transcript);
        QFETCH(QString, expected);
        QCOMPARE(segmentsText(SubtitleGenerator::parseTranscript(transcript)), expected);
    }

    void timestampSeconds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");
        QTest::newRow("dot") << QStringLiteral("00:00:01.250") << 1.25;
        QTest::newRow("one-digit fraction padded") << QStringLiteral("00:00:01,5") << 1.5;
        QTest::newRow("two-digit fraction padded") << QStringLiteral(" 01:02:03.05 ") << 3723.05;
        QTest::newRow("no match") << QStringLiteral("1:2:3") << 0.0;
    }

    void timestampSeconds()
    {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        QCOMPARE(SubtitleGenerator::timestampSeconds(text), seconds);
    }

    void segmentsForClip()
    {
        const QList<SubtitleSegment> segments{seg(8, 12, QStringLiteral("a")), seg(15, 18, QStringLiteral("b")),
                                              seg(19, 25, QStringLiteral("c")), seg(20, 22, QStringLiteral("d")),
                                              seg(11, 13, QStringLiteral("after the stop"))};
        QCOMPARE(segmentsText(SubtitleGenerator::segmentsForClip(segments, 10, 20)),
                 QStringLiteral("10-12:a|15-18:b|19-20:c"));
        // Segments ending at the clip start are skipped, not cut to nothing.
        QCOMPARE(segmentsText(SubtitleGenerator::segmentsForClip(segments, 12, 15)), QString());
    }

    void srtTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << QStringLiteral("00:00:00,000");
        QTest::newRow("negative") << -1.0 << QStringLiteral("00:00:00,000");
        QTest::newRow("rounds to nearest ms") << 725.0006 << QStringLiteral("00:12:05,001");
        QTest::newRow("hours") << 3723.5 << QStringLiteral("01:02:03,500");
        QTest::newRow("over 99 hours") << 360000.0 << QStringLiteral("100:00:00,000");
    }

    void srtTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(SubtitleGenerator::secondsToSrtTime(seconds), text);
    }

    void assTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0:00:00.00");
        QTest::newRow("negative") << -0.5 << QStringLiteral("0:00:00.00");
        QTest::newRow("half rounds up") << 725.005 << QStringLiteral("0:12:05.01");
        QTest::newRow("down") << 0.994 << QStringLiteral("0:00:00.99");
        QTest::newRow("carry") << 0.996 << QStringLiteral("0:00:01.00");
        QTest::newRow("hours not padded") << 36000.0 << QStringLiteral("10:00:00.00");
    }

    void assTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(SubtitleGenerator::secondsToAssTime(seconds), text);
    }

    void styleBlock_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("styleLine");

        QTest::newRow("classic 1920") << QStringLiteral("classic") << 1920
            << QStringLiteral("Style: Default,Arial,72,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,6,0,2,20,20,137,1");
        QTest::newRow("modern 1920") << QStringLiteral("modern") << 1920
            << QStringLiteral("Style: Default,Arial,72,&H00FFFFFF,&H00FFFFFF,&H00ED3A7C,&H00000000,1,0,0,0,100,100,0,0,1,7,0,5,20,20,137,1");
        QTest::newRow("bold 1080") << QStringLiteral("bold") << 1080
            << QStringLiteral("Style: Default,Impact,49,&H0000D7FF,&H00FFFFFF,&H00000000,&H80000000,1,0,0,0,100,100,0,0,3,3,0,2,20,20,77,1");
        QTest::newRow("classic 1080") << QStringLiteral("classic") << 1080
            << QStringLiteral("Style: Default,Arial,49,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,4,0,2,20,20,77,1");
        QTest::newRow("modern 720") << QStringLiteral("modern") << 720
            << QStringLiteral("Style: Default,Arial,32,&H00FFFFFF,&H00FFFFFF,&H00ED3A7C,&H00000000,1,0,0,0,100,100,0,0,1,3,0,5,20,20,51,1");
        QTest::newRow("classic 720") << QStringLiteral("classic") << 720
            << QStringLiteral("Style: Default,Arial,32,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,2,0,2,20,20,51,1");
        QTest::newRow("minimal 360") << QStringLiteral("minimal") << 360
            << QStringLiteral("Style: Default,Arial,18,&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,1,0,0,0,100,100,0,0,3,0,0,2,20,20,25,1");
        QTest::newRow("capital key is neutral") << QStringLiteral("Classic") << 1080
            << QStringLiteral("Style: Default,Arial,49,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,3,0,2,20,20,77,1");
        QTest::newRow("395 by the first rule") << QStringLiteral("x") << 395
            << QStringLiteral("Style: Default,Arial,18,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,1,0,2,20,20,28,1");
        QTest::newRow("396 by division") << QStringLiteral("x") << 396
            << QStringLiteral("Style: Default,Arial,18,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,1,0,2,20,20,28,1");
        QTest::newRow("cap at 1584") << QStringLiteral("x") << 1584
            << QStringLiteral("Style: Default,Arial,72,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,4,0,2,20,20,113,1");
    }

    void styleBlock()
    {
        QFETCH(QString, style);
        QFETCH(int, height);
        QFETCH(QString, styleLine);
        const QString block = SubtitleGenerator::assStyleBlock(style, 1234, height);
        QCOMPARE(block,
                 QStringLiteral("[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                                "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                                "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                                "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n")
                     + styleLine + QStringLiteral("\n\n"));
    }

    void writeAss()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sub.ass"));
        const QList<SubtitleSegment> segments{seg(9.5, 11, QStringLiteral("before the clip")),
                                              seg(12, 13.25, QStringLiteral("two\nlines {\\b1}")),
                                              seg(5, 9, QStringLiteral("ends before: skipped"))};
        QVERIFY(SubtitleGenerator::writeAss(path, segments, 10, QStringLiteral("bold"), 1080, 1920));
        const QByteArray expected =
            "[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\nWrapStyle: 0\n"
            "ScaledBorderAndShadow: yes\n\n"
            + SubtitleGenerator::assStyleBlock(QStringLiteral("bold"), 1080, 1920).toUtf8()
            + "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
              "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,before the clip\n"
              "Dialogue: 0,0:00:02.00,0:00:03.25,Default,,0,0,0,,two\\Nlines {\\b1}\n";
        QCOMPARE(readAll(path), expected);
    }

    void writeSrt()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sub.srt"));
        QVERIFY(SubtitleGenerator::writeSrt(path,
                                            {seg(1, 2, QStringLiteral("skipped")),
                                             seg(9, 11.5, QStringLiteral("第一")),
                                             seg(12, 13, QStringLiteral("second"))},
                                            10));
        QCOMPARE(readAll(path), QStringLiteral("1\n00:00:00,000 --> 00:00:01,500\n第一\n\n"
                                               "2\n00:00:02,000 --> 00:00:03,000\nsecond\n\n")
                                    .toUtf8());
    }

    void writersReportFailures()
    {
        QTemporaryDir dir;
        const QList<SubtitleSegment> segments{seg(0, 1, QStringLiteral("x"))};
        const QString missingDir = dir.filePath(QStringLiteral("no/such/dir/sub.ass"));
        QVERIFY(!SubtitleGenerator::writeAss(missingDir, segments, 0, QStringLiteral("classic"), 1080, 1920));
        QVERIFY(!SubtitleGenerator::writeSrt(missingDir, segments, 0));
        QVERIFY(!QFile::exists(missingDir));

        // A device that opens but refuses every byte, like a full disk.
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full on this system");
        QVERIFY(!SubtitleGenerator::writeAss(QStringLiteral("/dev/full"), segments, 0,
                                             QStringLiteral("classic"), 1080, 1920));
        QVERIFY(!SubtitleGenerator::writeSrt(QStringLiteral("/dev/full"), segments, 0));
    }
};

QTEST_GUILESS_MAIN(TestSubtitleGenerator)
#include "tst_subtitlegenerator.moc"
