/*
 * Checks subtitle generation from whisper-style transcript lines to SRT and ASS files: parsing and
 * clock formats, clipping segments to a clip window, the ASS style header, escaping of untrusted
 * text, key-word marks, and, through a real ffmpeg with its libass filter, what actually gets
 * drawn. Most checks are data-driven, so each `_data` slot fills rows that the slot of the same
 * name reads through QFETCH. The helpers in the anonymous namespace flatten segments into a
 * comparable string, read written files back, render an ASS file to a PNG, and measure the lit
 * pixels. The slots that render are skipped when no ffmpeg is found.
 */
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "MediaProbe.h"
#include "app/TimedWord.h"
#include "media/CaptionCues.h"
#include "media/KeyWords.h"
#include "media/SubtitleGenerator.h"

// Registers the segment list with Qt's metatype system so it can be held in a QVariant, which is
// how QTest columns store their values.
Q_DECLARE_METATYPE(QList<SubtitleSegment>)

namespace {

// Aggregate initialisation, so the argument order must match the field order start, end, text.
SubtitleSegment seg(double start, double end, const QString &text)
{
    return {start, end, text};
}

// Flattens segments to "start-end:text" joined by '|'; QString::number drops trailing zeros, so
// seg(60.25, 3600, "x") gives "60.25-3600:x". An empty list yields an empty string, which compares
// equal to the QString() expected in the rows.
QString segmentsText(const QList<SubtitleSegment> &segments)
{
    QStringList parts;
    for (const SubtitleSegment &s : segments)
        parts << QStringLiteral("%1-%2:%3").arg(QString::number(s.start), QString::number(s.end), s.text);
    return parts.join(QLatin1Char('|'));
}

// An unopenable file gives empty bytes, so the QCOMPARE fails on content instead of the test
// crashing.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A backslash as the writer shows it: followed by a word joiner.
const QString kShownBackslash = QStringLiteral("\\\u2060");

// What libass draws of an ASS file on a black picture (320x180 unless another size is given).
QImage renderAss(const QString &assPath, const QString &size = QStringLiteral("320x180"))
{
    // The PNG lands beside the ASS file inside the temporary directory, so it is removed together
    // with it.
    const QString png = assPath + QStringLiteral(".png");
    QProcess ffmpeg;
    // Running in the file's directory lets the ass filter take a bare file name, which keeps the
    // directory path out of ffmpeg's filter-graph syntax, where characters such as ':' and '\'
    // have meaning.
    ffmpeg.setWorkingDirectory(QFileInfo(assPath).absolutePath());
    // A one-second black lavfi colour source of the given size, with the subtitles burnt in by the
    // ass filter; only the first frame is written.
    ffmpeg.start(tovaly::test::realFfmpeg(),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=black:s=%1:d=1").arg(size),
                  QStringLiteral("-vf"), QStringLiteral("ass=") + QFileInfo(assPath).fileName(),
                  QStringLiteral("-frames:v"), QStringLiteral("1"), png});
    // A timeout of 60 s or a non-zero exit returns a null image, and drawn() then reports an empty
    // box, so the caller's emptiness check fails.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    // Converting to RGB32 gives pixel() one fixed layout whatever format the PNG loader picks.
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// Summary of a rendered frame; since the background is black, the box is the bounding rectangle of
// the text.
struct Drawn
{
    QRect box;      // where anything was drawn
    int red = 0;    // pixels in the colour the hostile word asks for
};

// Visits every pixel once. A pixel counts as drawn when any channel exceeds 80, and the box grows
// by union with its 1×1 rectangle. It counts as red when R > 180 while G and B stay under 60, the
// look of the &H0000FF& colour that the hostile override requests (ASS colours are BBGGRR).
Drawn drawn(const QImage &image)
{
    Drawn result;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 80)
                result.box |= QRect(x, y, 1, 1);
            if (qRed(pixel) > 180 && qGreen(pixel) < 60 && qBlue(pixel) < 60)
                ++result.red;
        }
    }
    return result;
}

} // namespace

// Test slots run in declaration order. Each pair "x_data"/"x" shares its row names, so a failure
// reports which row broke.
class TestSubtitleGenerator : public QObject
{
    Q_OBJECT

private slots:
    // The rows fix the strict transcript grammar. The bracket needs hh:mm:ss followed by a dot and
    // exactly three digits; spaces around "-->" are optional; the text is trimmed, but inner
    // spaces stay. A segment whose end is not after its start, or whose text is empty, is dropped.
    // Text before the bracket, a trailing \r, and lines without a bracket are ignored. Example:
    // "[00:01:00.250 --> 01:00:00.000]" yields 60.25 to 3600.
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
        // Compares through segmentsText so that every field of every segment is checked in one
        // string.
        QCOMPARE(segmentsText(SubtitleGenerator::parseTranscript(transcript)), expected);
    }

    // Unlike the transcript grammar, single timestamps accept a comma and one or two fraction
    // digits padded on the right. " 01:02:03.05 " gives 3600 + 120 + 3 + 0.050 = 3723.05. Fields
    // that are not two digits, as in "1:2:3", give 0.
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
        // QCOMPARE on doubles uses qFuzzyCompare, so a sum like 3723.05 need not match bit for
        // bit.
        QCOMPARE(SubtitleGenerator::timestampSeconds(text), seconds);
    }

    // Segments are cut to the window, not shifted: 8–12 becomes 10–12, and 19–25 becomes 20–20's
    // neighbour 19–20. The walk ends at the first segment starting at or after the stop, here d at
    // 20, so the later "after the stop" segment at 11–13 is never reached even though it overlaps
    // the window. That makes input order matter.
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

    // SRT times are clamped at zero and rounded to the nearest millisecond: 725.0006 s gives
    // 725001 ms, which is 12 min 5 s 1 ms. Hours grow past two digits, so 360000 s gives "100".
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

    // ASS times use centiseconds and unpadded hours. 725.005 rounds to 72501 cs, giving 05.01.
    // 0.996 gives 99.6 cs, which rounds to 100 and carries into the seconds, giving 0:00:01.00.
    // Negatives clamp to zero.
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

    // The expected lines depend only on the style key and the height. They fit a font size of
    // height/22 held within 18..72: 1080/22 ≈ 49, 396/22 = 18 exactly, 1584/22 = 72 exactly, and
    // 1920 is capped at 72. MarginV fits height/14, e.g. 1920/14 ≈ 137. Style keys are
    // case-sensitive: "Classic" gets the same fallback as "x", which has a smaller outline than
    // "classic" at 1080. Alignment 5 places modern captions in the middle; 2 places the others at
    // bottom centre.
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
        // The width of 1234 leaves no trace in the expected text, so these rows show that the
        // width plays no part in the block.
        const QString block = SubtitleGenerator::assStyleBlock(style, 1234, height);
        QCOMPARE(block,
                 QStringLiteral("[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                                "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                                "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                                "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n")
                     + styleLine + QStringLiteral("\n\n"));
    }

    // Times are shifted by the clip start of 10. 9.5–11 becomes a negative start clamped to 0,
    // ending at 1. 12–13.25 becomes 2–3.25. 5–9 ends before the clip and is dropped even though it
    // comes last, so this writer filters each segment rather than stopping early. The newline
    // becomes \N, the braces become \{ and \}, and the backslash becomes the shown backslash.
    void writeAss()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sub.ass"));
        const QList<SubtitleSegment> segments{seg(9.5, 11, QStringLiteral("before the clip")),
                                              seg(12, 13.25, QStringLiteral("two\nlines {\\b1}")),
                                              seg(5, 9, QStringLiteral("ends before: skipped"))};
        // PlayResX and PlayResY come from the last two arguments, width 1080 then height 1920,
        // which is the order assStyleBlock takes as well.
        QVERIFY(SubtitleGenerator::writeAss(path, segments, 10, QStringLiteral("bold"), 1080, 1920));
        const QByteArray expected =
            "[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\nWrapStyle: 0\n"
            "ScaledBorderAndShadow: yes\n\n"
            + SubtitleGenerator::assStyleBlock(QStringLiteral("bold"), 1080, 1920).toUtf8()
            + "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
              "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,before the clip\n"
              "Dialogue: 0,0:00:02.00,0:00:03.25,Default,,0,0,0,,two\\Nlines \\{"
            + kShownBackslash.toUtf8() + "b1\\}\n";
        QCOMPARE(readAll(path), expected);
    }

    // The escaping rules are as follows. Braces gain a backslash so libass reads no override
    // block. Each typed backslash gets a following word joiner, so \N, \n and \h stay visible
    // text. \n, \r\n and \r each become one \N. Other control characters, including NUL and
    // U+0085, become a space.
    void assEscape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        const QString bs = kShownBackslash;
        QTest::newRow("plain") << QStringLiteral("Hello, 世界!") << QStringLiteral("Hello, 世界!");
        QTest::newRow("override block") << QStringLiteral("{\\fs300\\c&H0000FF&}HUGE")
                                        << QStringLiteral("\\{%1fs300%1c&H0000FF&\\}HUGE").arg(bs);
        QTest::newRow("position") << QStringLiteral("{\\pos(10,10)}") << QStringLiteral("\\{%1pos(10,10)\\}").arg(bs);
        // Outside a block libass still reads these three; shown as typed.
        QTest::newRow("line break, soft break, hard space")
            << QStringLiteral("a\\Nb\\nc\\hd") << QStringLiteral("a%1Nb%1nc%1hd").arg(bs);
        // The input's own "\{" is not taken as already escaped: the backslash and the brace are
        // each escaped separately.
        QTest::newRow("brace escapes typed") << QStringLiteral("\\{x\\}") << QStringLiteral("%1\\{x%1\\}").arg(bs);
        QTest::newRow("trailing backslash") << QStringLiteral("end\\") << QStringLiteral("end") + bs;
        QTest::newRow("lone braces") << QStringLiteral("{ }") << QStringLiteral("\\{ \\}");
        QTest::newRow("line feeds break the line") << QStringLiteral("one\ntwo\r\nthree\rfour")
                                                   << QStringLiteral("one\\Ntwo\\Nthree\\Nfour");
        // A control character must not end the event's line in the file or hide the rest.
        QTest::newRow("control characters")
            << QStringLiteral("a\tb") + QChar(0) + QStringLiteral("c\u0085d") << QStringLiteral("a b c d");
    }

    void assEscape()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QCOMPARE(SubtitleGenerator::assEscape(text), written);
    }

    // Words from a recogniser or the cloud are shown as written in every style; the highlight
    // style's own timings stay markup.
    void hostileWordsStayText_data()
    {
        QTest::addColumn<QString>("style");
        // One row per style key, so a style added later is covered without editing the test.
        for (const QString &style : SubtitleGenerator::styleKeys())
            QTest::newRow(qPrintable(style)) << style;
    }

    void hostileWordsStayText()
    {
        QFETCH(QString, style);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("c.ass"));
        // The same hostile text arrives both as the transcript line and as the timed words, so
        // both the transcript path and the word-timed path are exercised.
        const QString transcript =
            QStringLiteral("[00:00:01.000 --> 00:00:03.000] {\\fs300\\c&H0000FF&}HUGE {\\pos(10,10)}x\\N\n");
        const QList<TimedWord> words{{1.0, 2.0, QStringLiteral("{\\fs300\\c&H0000FF&}HUGE")},
                                     {2.0, 3.0, QStringLiteral("{\\pos(10,10)}x\\N")}};
        QCOMPARE(SubtitleGenerator::writeClipCaptions(path, transcript, words, 0.0, 5.0, style, 1080, 1920),
                 SubtitleGenerator::CaptionFile::Written);
        const QString written = QString::fromUtf8(readAll(path));
        // Only the [Events] part is searched, because the header lines before it come from the
        // style and not from the words.
        const QString events = written.mid(written.indexOf(QStringLiteral("[Events]")));
        // "x\\N" must not survive raw: the word's typed backslash would otherwise make a line
        // break.
        QVERIFY2(!events.contains(QStringLiteral("{\\fs")) && !events.contains(QStringLiteral("{\\pos"))
                     && !events.contains(QStringLiteral("x\\N")),
                 qPrintable(events));
        QVERIFY2(events.contains(QStringLiteral("\\{%1fs300%1c&H0000FF&\\}HUGE").arg(kShownBackslash)),
                 qPrintable(events));
        // \k counts centiseconds, so the first word, timed 1.0–2.0 s, gets \k100, and the escaped
        // brace of its text follows straight after that markup.
        if (style == QLatin1String("highlight"))
            QVERIFY2(events.contains(QStringLiteral("{\\k100}\\{")), qPrintable(events));
    }

    // libass itself draws the escaped word as text: "{\fs300}" does not change the size, "{\c}"
    // not the colour, "{\pos}" not the place.
    void hostileWordsRenderAsText_data() { hostileWordsStayText_data(); }

    // Empty timed words make the captions come from the transcript line alone. Each render returns
    // Drawn() on write failure, whose empty box fails the checks below. Plain, hostile and placed
    // renders of the same word are compared on the same 320x180 frame.
    void hostileWordsRenderAsText()
    {
        QFETCH(QString, style);
        if (tovaly::test::realFfmpeg().isEmpty())
            QSKIP("no ffmpeg on this system");
        QTemporaryDir dir;
        const auto render = [&](const QString &name, const QString &line) {
            const QString path = dir.filePath(name);
            const QString transcript = QStringLiteral("[00:00:00.000 --> 00:00:02.000] ") + line + QLatin1Char('\n');
            if (SubtitleGenerator::writeClipCaptions(path, transcript, {}, 0.0, 2.0, style, 320, 180)
                != SubtitleGenerator::CaptionFile::Written)
                return Drawn();
            return drawn(renderAss(path));
        };
        const Drawn plain = render(QStringLiteral("plain.ass"), QStringLiteral("HUGE"));
        const Drawn hostile = render(QStringLiteral("hostile.ass"), QStringLiteral("{\\fs300\\c&H0000FF&}HUGE"));
        const Drawn placed = render(QStringLiteral("placed.ass"), QStringLiteral("{\\pos(10,10)}HUGE"));
        QVERIFY(!plain.box.isEmpty());
        QVERIFY(!hostile.box.isEmpty());
        // No red pixel at all means the \c override was shown as text and never applied.
        QCOMPARE(hostile.red, 0);
        // Braces reach a little above and below the capitals; a font size of 300 fills the frame.
        QVERIFY2(hostile.box.height() <= plain.box.height() * 3 / 2 + 2,
                 qPrintable(QStringLiteral("%1 vs %2").arg(hostile.box.height()).arg(plain.box.height())));
        // The vertical centre stays within 4 px of the plain render, so the escaped markup did not
        // move the line.
        QVERIFY2(std::abs(hostile.box.center().y() - plain.box.center().y()) <= 4,
                 qPrintable(QStringLiteral("%1 vs %2").arg(hostile.box.center().y()).arg(plain.box.center().y())));
        QVERIFY2(std::abs(placed.box.center().y() - plain.box.center().y()) <= 4,
                 qPrintable(QStringLiteral("%1 vs %2").arg(placed.box.center().y()).arg(plain.box.center().y())));
    }

    // Each expected digit belongs to one unit from CaptionCues::units. "#wood" matches regardless
    // of case, and trailing punctuation is ignored, giving units 3, 5 and 7. A two-word term marks
    // only the adjacent pair, so the lone "sharp" before "chisel" stays 0. Without terms, "Anna",
    // "2019." and "3x" are marked, but "So", "Then" and "I" are not. Chinese splits into ten
    // single-character units, and only 木 and 工 together match "#木工"; the 木 in 木头 does not.
    void keyWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<QString>("expected");
        QTest::newRow("terms, any case and punctuation")
            << QStringLiteral("First the wood. Good Wood, dry wood!") << QStringList{QStringLiteral("#wood")}
            << QStringLiteral("0010101");
        QTest::newRow("a term of two words only together")
            << QStringLiteral("sharp chisel and a sharp blade") << QStringList{QStringLiteral("sharp blade")}
            << QStringLiteral("000011");
        QTest::newRow("numbers and names, not sentence starts or I")
            << QStringLiteral("So I met Anna in 2019. Then we left 3x faster") << QStringList()
            << QStringLiteral("00010100010");
        QTest::newRow("Chinese term over its characters")
            << QStringLiteral("今天讲木工，木头很重要") << QStringList{QStringLiteral("#木工")}
            << QStringLiteral("0001100000");
        QTest::newRow("no terms, nothing plain") << QStringLiteral("the quiet part") << QStringList() << QStringLiteral("000");
    }

    void keyWords()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, terms);
        QFETCH(QString, expected);
        // Times are set to zero because the marks are expected to follow from the text alone.
        QList<TimedWord> words;
        for (const QString &unit : CaptionCues::units(text))
            words.append({0.0, 0.0, unit});
        QString got;
        for (const bool mark : KeyWords::marks(words, terms))
            got += mark ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(got, expected);
    }

    void captionStyles_data()
    {
        QTest::addColumn<QString>("style");
        for (const QString &style : SubtitleGenerator::styleKeys())
            QTest::newRow(qPrintable(style)) << style;
    }

    // With the safe area, what libass draws of every style stays out of the bands the phone apps
    // cover (bottom 35 %, top 14 %, right 15 % of a 9:16 frame); without it the bottom styles
    // reach into the bottom band.
    void safeAreaKeepsCaptionsClear_data() { captionStyles_data(); }

    void safeAreaKeepsCaptionsClear()
    {
        QFETCH(QString, style);
        if (tovaly::test::realFfmpeg().isEmpty())
            QSKIP("no ffmpeg on this system");
        const int width = 360;
        const int height = 640;
        QTemporaryDir dir;
        // The line is long enough to wrap, so the box covers the full caption height in a 360x640
        // (9:16) frame.
        const QString transcript = QStringLiteral(
            "[00:00:00.000 --> 00:00:02.000] Sharpen the chisel on the finest stone you own today\n");
        const QList<TimedWord> words;
        const auto render = [&](bool safe) {
            const QString path = dir.filePath(safe ? QStringLiteral("safe.ass") : QStringLiteral("plain.ass"));
            CaptionLook look;
            look.safeArea = safe;
            if (SubtitleGenerator::writeClipCaptions(path, transcript, words, 0.0, 2.0, style, width, height, look)
                != SubtitleGenerator::CaptionFile::Written)
                return Drawn();
            return drawn(renderAss(path, QStringLiteral("%1x%2").arg(width).arg(height)));
        };
        const Drawn safe = render(true);
        QVERIFY(!safe.box.isEmpty());
        const auto where = [&](const Drawn &d) {
            return qPrintable(QStringLiteral("box %1,%2 %3x%4").arg(d.box.x()).arg(d.box.y()).arg(d.box.width()).arg(d.box.height()));
        };
        // QRect::bottom() is the last row inside the box, so a strict < keeps the ink off the
        // first covered row; with 35 %, that bound is 640 × 0.65 = 416.
        QVERIFY2(safe.box.bottom() < height * (1.0 - SubtitleGenerator::kSafeBottom), where(safe));
        QVERIFY2(safe.box.top() >= height * SubtitleGenerator::kSafeTop, where(safe));
        QVERIFY2(safe.box.right() < width * (1.0 - SubtitleGenerator::kSafeRight), where(safe));
        const Drawn plain = render(false);
        // Alignment 5 centres modern captions, so they stay clear even without the safe area, and
        // only the other styles must reach the bottom band.
        if (style != QLatin1String("modern")) // centred in the picture either way
            QVERIFY2(plain.box.bottom() >= height * (1.0 - SubtitleGenerator::kSafeBottom), where(plain));
    }

    // Key words are drawn in the style's accent colour, by libass, in every style; without
    // emphasis that colour does not appear.
    void keyWordsDrawnInAccent_data() { captionStyles_data(); }

    void keyWordsDrawnInAccent()
    {
        QFETCH(QString, style);
        if (tovaly::test::realFfmpeg().isEmpty())
            QSKIP("no ffmpeg on this system");
        QTemporaryDir dir;
        const QList<TimedWord> words{{0.0, 0.5, QStringLiteral("WOOD")}, {0.5, 1.0, QStringLiteral("is")},
                                     {1.0, 1.5, QStringLiteral("here")}};
        const QString transcript = QStringLiteral("[00:00:00.000 --> 00:00:02.000] WOOD is here\n");
        // Takes the six digits after "&H" and the two alpha digits, read as BBGGRR. For example,
        // "&H00112233" gives R 0x33, G 0x22, B 0x11.
        const QRgb accent = [&] {
            const QString hex = SubtitleGenerator::accentColour(style).mid(4, 6); // BBGGRR
            return qRgb(hex.mid(4, 2).toInt(nullptr, 16), hex.mid(2, 2).toInt(nullptr, 16), hex.mid(0, 2).toInt(nullptr, 16));
        }();
        // Both runs carry the same key term "#wood", so only the emphasis flag differs. A write
        // failure returns -1, which fails the on > 20 check or passes into the ratio.
        const auto accentPixels = [&](bool emphasis) {
            const QString path = dir.filePath(emphasis ? QStringLiteral("on.ass") : QStringLiteral("off.ass"));
            CaptionLook look;
            look.emphasis = emphasis;
            look.keyTerms = {QStringLiteral("#wood")};
            if (SubtitleGenerator::writeClipCaptions(path, transcript, words, 0.0, 2.0, style, 320, 180, look)
                != SubtitleGenerator::CaptionFile::Written)
                return -1;
            const QImage image = renderAss(path);
            int count = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    // A tolerance of 24 per channel counts antialiased text pixels that sit close
                    // to the accent colour.
                    if (std::abs(qRed(p) - qRed(accent)) < 24 && std::abs(qGreen(p) - qGreen(accent)) < 24
                        && std::abs(qBlue(p) - qBlue(accent)) < 24)
                        ++count;
                }
            }
            return count;
        };
        const int on = accentPixels(true);
        const int off = accentPixels(false);
        // For example, on = 300 requires off below 30, leaving room for white or outline pixels
        // that happen to fall near the accent.
        QVERIFY2(on > 20, qPrintable(QString::number(on)));
        QVERIFY2(off < on / 10, qPrintable(QStringLiteral("%1 vs %2").arg(off).arg(on)));
    }

    void writeSrt()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sub.srt"));
        // Segments are shifted by the clip start of 10. The 1–2 segment, which ends before the
        // clip, is dropped, and numbering counts only written cues, so the first written cue is 1.
        // Each cue ends with a blank line, and the text is written as UTF-8.
        QVERIFY(SubtitleGenerator::writeSrt(path,
                                            {seg(1, 2, QStringLiteral("skipped")),
                                             seg(9, 11.5, QStringLiteral("第一")),
                                             seg(12, 13, QStringLiteral("second"))},
                                            10));
        QCOMPARE(readAll(path), QStringLiteral("1\n00:00:00,000 --> 00:00:01,500\n第一\n\n"
                                               "2\n00:00:02,000 --> 00:00:03,000\nsecond\n\n")
                                    .toUtf8());
    }

    // Both writers return false for a path whose directory is missing, and leave nothing behind,
    // which shows they create no directories.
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
        // On Linux, writing to /dev/full fails with no space left even though opening succeeds, so
        // the false result shows that write errors are caught, not only open errors.
        QVERIFY(!SubtitleGenerator::writeAss(QStringLiteral("/dev/full"), segments, 0,
                                             QStringLiteral("classic"), 1080, 1920));
        QVERIFY(!SubtitleGenerator::writeSrt(QStringLiteral("/dev/full"), segments, 0));
    }
};

// Runs the slots under a QCoreApplication. The moc include supplies the Q_OBJECT code for a class
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSubtitleGenerator)
#include "tst_subtitlegenerator.moc"
