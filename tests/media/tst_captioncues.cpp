/*
 * Tests how timed words become caption cues and the caption files built from them. The helper
 * `words` parses compact "text@start-end" patterns, `steady` makes evenly paced speech, and
 * `describe` prints cues with two-decimal times, so each expectation fits in one string. The cases
 * cover cue splits at sentence ends and pauses, minimum and maximum cue lengths, cutting cues to a
 * clip's range, line breaks in Chinese and Thai, and matching edited segment text to recognised
 * words. The writer test checks SRT and ASS output, whose times are relative to the clip start.
 */
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "media/CaptionCues.h"
#include "media/SubtitleGenerator.h"

namespace {

// "text@start-end" tokens separated by blanks; "_" inside a text stands for a space.
QList<TimedWord> words(const QString &pattern)
{
    QList<TimedWord> result;
    for (const QString &token : pattern.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The split is at the last '@', so a word's text may itself hold an '@'. The times part
        // must contain a '-', because at(1) needs two pieces.
        const int at = int(token.lastIndexOf(QLatin1Char('@')));
        const QStringList times = token.mid(at + 1).split(QLatin1Char('-'));
        result.append({times.at(0).toDouble(), times.at(1).toDouble(),
                       token.left(at).replace(QLatin1Char('_'), QLatin1Char(' '))});
    }
    return result;
}

// Words spoken one after the other without pauses, each `pace` seconds long, from `start`.
QList<TimedWord> steady(const QStringList &texts, double start, double pace)
{
    QList<TimedWord> result;
    for (const QString &text : texts) {
        result.append({start, start + pace, text});
        start += pace;
    }
    return result;
}

// Each cue as "start-end:line1/line2", joined with " | ".
QString describe(const QList<CaptionCue> &cues)
{
    QStringList parts;
    // Two-decimal formatting rounds, so 10.571 prints as 10.57; a cue's lines are joined with '/'.
    for (const CaptionCue &cue : cues)
        parts << QStringLiteral("%1-%2:%3").arg(QString::number(cue.start, 'f', 2),
                                                QString::number(cue.end, 'f', 2),
                                                cue.lines().join(QLatin1Char('/')));
    return parts.join(QStringLiteral(" | "));
}

QString readAll(const QString &path)
{
    QFile file(path);
    // A missing file reads as an empty string, so the comparison fails with a visible difference.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestCaptionCues : public QObject
{
    Q_OBJECT

private slots:
    void cues_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<double>("clipStart");
        QTest::addColumn<double>("clipEnd");
        QTest::addColumn<QString>("expected");

        // In these rows a cue ends about 0.4 s after its last word, but never after the next cue's
        // start. Here "world." ends at 1.9 and is cut at 1.95; "one" ends at 2.8 and is held to
        // 3.20.
        QTest::newRow("sentence end starts a cue; held into the pause, not over the next cue")
            << "Hello@1-1.4 world.@1.4-1.9 Next@1.95-2.3 one@2.3-2.8" << 0.0 << 10.0
            << "1.00-1.95:Hello world. | 1.95-3.20:Next one";
        // The gap from 1.2 to 1.8 is 0.6 s, which splits the cue; in the next row the 0.5 s gap
        // from 0.8 to 1.3 does not.
        QTest::newRow("a pause over half a second starts a cue")
            << "we@0-0.4 went@0.4-0.8 home@0.8-1.2 and@1.8-2.1 slept@2.1-2.6" << 0.0 << 10.0
            << "0.00-1.60:we went home | 1.80-3.00:and slept";
        QTest::newRow("a pause of half a second does not")
            << "we@0-0.4 went@0.4-0.8 home@1.3-1.6" << 0.0 << 10.0 << "0.00-2.00:we went home";
        QTest::newRow("a short sentence joins the next rather than flash")
            << "Yes.@0-0.3 So@0.35-0.6 today@0.6-1.0" << 0.0 << 10.0 << "0.00-1.40:Yes. So today";
        // "Yes." ends at 0.2; 0.4 s of hold would give 0.6, but the minimum cue length stretches
        // it to 0.70.
        QTest::newRow("a short sentence before a pause is held for the minimum")
            << "Yes.@0-0.2 Then@2-2.4 go.@2.4-2.8" << 0.0 << 10.0 << "0.00-0.70:Yes. | 2.00-3.20:Then go.";
        // "before" lies outside the clip and is dropped; "after" runs past 2.2 and stays, with the
        // cue cut at the clip end.
        QTest::newRow("the clip cuts words and the last cue")
            << "before@0-0.5 inside@1-1.5 words@1.5-2 after@2-2.6" << 1.0 << 2.2
            << "1.00-2.20:inside words after";
        QTest::newRow("the clip's end may leave a cue shorter than the minimum")
            << "last@4.8-5.2" << 0.0 << 5.1 << "4.80-5.10:last";
        QTest::newRow("Chinese breaks between characters, not inside a Latin word")
            << QStringLiteral("我们@0-0.4 今天@0.4-0.8 用@0.8-1.0 iPhone@1.0-1.5 拍@1.5-1.7 一个@1.7-2.0 "
                              "很长很长的视频@2.0-3.2 吧。@3.2-3.4")
            << 0.0 << 10.0 << QStringLiteral("0.00-3.80:我们今天用iPhone/拍一个很长很长的视频吧。");
        // Each Thai character arrives as its own word; the marks must not start a line, and the
        // cue runs to 0.9 + 0.4 = 1.30.
        QTest::newRow("Thai: no spaces, vowel and tone marks stay on their consonant")
            << QStringLiteral("\u0E2A@0-0.1 \u0E27@0.1-0.2 \u0E31@0.2-0.3 \u0E2A@0.3-0.4 \u0E14@0.4-0.5 "
                              "\u0E35@0.5-0.6 \u0E04@0.6-0.7 \u0E48@0.7-0.8 \u0E30@0.8-0.9")
            << 0.0 << 10.0 << QStringLiteral("0.00-1.30:\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E48\u0E30");
        QTest::newRow("Chinese punctuation stays on the line it closes")
            << QStringLiteral("你好，@0-0.6 世界。@0.6-1.2 再见@1.3-1.8") << 0.0 << 10.0
            << QStringLiteral("0.00-1.30:你好，世界。 | 1.30-2.20:再见");
    }

    void cues()
    {
        QFETCH(QString, words);
        QFETCH(double, clipStart);
        QFETCH(double, clipEnd);
        QFETCH(QString, expected);
        // `::words` names the helper, because the fetched QString called words hides it.
        QCOMPARE(describe(CaptionCues::fromWords(::words(words), clipStart, clipEnd)), expected);
    }

    // Long unpunctuated speech: every cue keeps the shape rules.
    void shapeOfLongSpeech_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<double>("pace");
        QStringList latin;
        for (int i = 0; i < 120; ++i)
            latin << QStringList{QStringLiteral("remarkable"), QStringLiteral("a"), QStringLiteral("way"),
                                 QStringLiteral("understanding"), QStringLiteral("of")}.at(i % 5);
        QTest::newRow("fast English") << latin << 0.12;
        QTest::newRow("slow English") << latin << 0.45;
        QStringList chinese;
        const QString text = QStringLiteral("这是一个没有任何标点符号的很长的句子我们一直说下去看看字幕怎么断行");
        for (int i = 0; i < 90; ++i)
            chinese << text.at(i % text.size());
        QTest::newRow("fast Chinese") << chinese << 0.1;
        QTest::newRow("slow Chinese") << chinese << 0.3;
    }

    void shapeOfLongSpeech()
    {
        QFETCH(QStringList, texts);
        QFETCH(double, pace);
        const QList<TimedWord> spoken = steady(texts, 0.0, pace);
        const double end = spoken.last().end;
        const QList<CaptionCue> cues = CaptionCues::fromWords(spoken, 0.0, end);
        QVERIFY(cues.size() > 1);
        // Per-line character limit: 16 for CJK text, 42 otherwise.
        const int limit = CaptionCues::containsCjk(texts.first()) ? 16 : 42;
        qsizetype wordsSeen = 0;
        for (qsizetype i = 0; i < cues.size(); ++i) {
            const CaptionCue &cue = cues.at(i);
            const QStringList lines = cue.lines();
            QVERIFY2(lines.size() <= 2, qPrintable(cue.text()));
            for (const QString &line : lines)
                QVERIFY2(line.size() <= limit, qPrintable(line));
            // The formula allows 6 characters of slack: lines of 10 and 26 pass (26 <= 2*10+6),
            // while 10 and 27 fail.
            if (lines.size() == 2) // balanced: neither line is more than twice the other
                QVERIFY2(std::max(lines[0].size(), lines[1].size()) <= 2 * std::min(lines[0].size(), lines[1].size()) + 6,
                         qPrintable(cue.text()));
            // Measured from the first word's start to the last word's end, not to the cue end,
            // which includes the hold.
            const double spokenSpan = cue.words.last().end - cue.words.first().start;
            QVERIFY2(spokenSpan <= CaptionCues::kMaxCueSeconds + 1e-9, qPrintable(cue.text()));
            // Only the last cue may be shorter than the minimum, as the clip end can cut it short.
            QVERIFY(cue.end - cue.start >= CaptionCues::kMinCueSeconds - 1e-9 || i == cues.size() - 1);
            QCOMPARE(cue.start, cue.words.first().start);
            if (i + 1 < cues.size())
                QVERIFY(cue.end <= cues.at(i + 1).start);
            wordsSeen += cue.words.size();
        }
        // The per-cue word counts must add up to the number of words spoken.
        QCOMPARE(wordsSeen, spoken.size());
    }

    void segmentWords_data()
    {
        QTest::addColumn<QString>("segmentText");
        QTest::addColumn<QString>("recognised");
        QTest::addColumn<QString>("expected");
        // The segment runs from 10.0 to 12.0; "other" at 13 lies outside it.
        const QString recognised = QStringLiteral("Hello,@10.3-10.8 world.@11-11.6 other@13-13.5");
        QTest::newRow("unchanged text keeps the recognised times")
            << "Hello, world." << recognised << "10.30-10.80:Hello, | 11.00-11.60:world.";
        // Spaces are not counted, so "Hi" gets 2 of 7 characters: 2 s * 2/7 = 0.57 s.
        QTest::newRow("an edited text is split evenly by characters")
            << "Hi there" << recognised << "10.00-10.57:Hi | 10.57-12.00:there";
        // Three characters over 2 s give 0.67 s each.
        QTest::newRow("no recognised words: even split")
            << QStringLiteral("你好吗") << QString()
            << QStringLiteral("10.00-10.67:你 | 10.67-11.33:好 | 11.33-12.00:吗");
    }

    void segmentWords()
    {
        QFETCH(QString, segmentText);
        QFETCH(QString, recognised);
        QFETCH(QString, expected);
        const QList<TimedWord> result = CaptionCues::wordsOfSegment({10.0, 12.0, segmentText}, words(recognised));
        QStringList parts;
        for (const TimedWord &w : result)
            parts << QStringLiteral("%1-%2:%3").arg(QString::number(w.start, 'f', 2), QString::number(w.end, 'f', 2), w.text);
        QCOMPARE(parts.join(QStringLiteral(" | ")), expected);
    }

    void editedSegmentLosesItsWords()
    {
        const QList<TimedWord> recognised = words(QStringLiteral("one@0-0.5 two@0.5-1 three@2-2.5 four@2.5-3"));
        const QList<SubtitleSegment> edited{{0.0, 1.0, QStringLiteral("one two")},
                                            {2.0, 3.0, QStringLiteral("three for")}};
        // The second segment now says "for" instead of "four", so its words are dropped and only
        // the first segment's two words remain.
        QCOMPARE(CaptionCues::keepMatchingWords(edited, recognised), recognised.mid(0, 2));
    }

    void writersUseTheCues()
    {
        QTemporaryDir dir;
        const QString transcript = QStringLiteral("[00:00:10.000 --> 00:00:20.000] Hello world. This is a test\n");
        const QList<TimedWord> recognised = words(
            QStringLiteral("Hello@10.5-10.9 world.@10.9-11.4 This@13-13.3 is@13.3-13.5 a@13.5-13.6 test@13.6-14"));

        const QString srt = dir.filePath(QStringLiteral("c.srt"));
        QCOMPARE(SubtitleGenerator::writeClipCaptions(srt, transcript, recognised, 10.0, 20.0,
                                                      QStringLiteral("classic"), 1080, 1920),
                 SubtitleGenerator::CaptionFile::Written);
        // Times are relative to the clip start at 10: "Hello" at 10.5 becomes 0.500, and "world."
        // ends at 11.4, held to 11.8, giving 1.800.
        QCOMPARE(readAll(srt), QStringLiteral("1\n00:00:00,500 --> 00:00:01,800\nHello world.\n\n"
                                              "2\n00:00:03,000 --> 00:00:04,400\nThis is a test\n\n"));

        const QString ass = dir.filePath(QStringLiteral("c.ass"));
        QCOMPARE(SubtitleGenerator::writeClipCaptions(ass, transcript, recognised, 10.0, 20.0,
                                                      QStringLiteral("highlight"), 1080, 1920),
                 SubtitleGenerator::CaptionFile::Written);
        const QString highlight = readAll(ass);
        // \k counts centiseconds: "Hello" lasts 40, and "world." gets 90 because the last word
        // runs on to the cue end at 11.8.
        QVERIFY(highlight.contains(QStringLiteral("Dialogue: 0,0:00:00.50,0:00:01.80,Default,,0,0,0,,{\\k40}Hello {\\k90}world.\n")));
        QVERIFY(highlight.contains(QStringLiteral("Style: Default,Arial,72,&H0000D7FF,&H00FFFFFF,")));

        QCOMPARE(SubtitleGenerator::writeClipCaptions(ass, transcript, recognised, 10.0, 20.0,
                                                      QStringLiteral("wordbyword"), 1080, 1920),
                 SubtitleGenerator::CaptionFile::Written);
        const QString pieces = readAll(ass);
        QVERIFY(pieces.contains(QStringLiteral("Dialogue: 0,0:00:00.50,0:00:01.80,Default,,0,0,0,,Hello world.\n")));
        // In this style the second cue is split at 13.6, where "test" starts, giving 3.60 in clip
        // time.
        QVERIFY(pieces.contains(QStringLiteral("Dialogue: 0,0:00:03.00,0:00:03.60,Default,,0,0,0,,This is a\n")));
        QVERIFY(pieces.contains(QStringLiteral("Dialogue: 0,0:00:03.60,0:00:04.40,Default,,0,0,0,,test\n")));
        QVERIFY(pieces.contains(QStringLiteral(",140,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,11,0,2,20,20,384,1")));

        // No recognised words fall in 30–40, so nothing is written and NoCues comes back.
        QCOMPARE(SubtitleGenerator::writeClipCaptions(ass, transcript, recognised, 30.0, 40.0,
                                                      QStringLiteral("classic"), 1080, 1920),
                 SubtitleGenerator::CaptionFile::NoCues);
    }

    void highlightLineBreak()
    {
        CaptionCue cue;
        cue.start = 1.0;
        cue.end = 2.0;
        cue.words = words(QStringLiteral("一@1-1.25 二@1.25-1.5 three@1.5-1.75 four@1.75-1.9"));
        // Index 2 puts \N before "three". CJK words get no trailing space and Latin words do;
        // "four" gets \k25 because it runs to the cue end at 2.0.
        cue.secondLineStart = 2;
        QCOMPARE(SubtitleGenerator::highlightText(cue),
                 QStringLiteral("{\\k25}一{\\k25}二\\N{\\k25}three {\\k25}four"));
    }
};

// No GUI is needed; the cue and file functions are called directly.
QTEST_GUILESS_MAIN(TestCaptionCues)
#include "tst_captioncues.moc"
