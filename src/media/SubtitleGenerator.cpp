/*
 * Turns a transcript of bracketed time ranges into timed segments, cuts them to a clip, and writes
 * them as SRT or ASS text through one UTF-8 file writer. Caption cues from CaptionCues::forClip
 * feed the cue writers. Whole-cue styles print each cue as one event, "wordbyword" splits cues
 * into short pieces through wordPieces, and "highlight" adds per-word karaoke timing through
 * markedText. Every ASS file is assHeader followed by one dialogue line per shown piece. assHeader
 * holds the script info, the single Default style from assStyleBlock and the event format, and
 * each event's times are shifted so the clip starts at zero. All functions are static and share no
 * state beyond constant regexes.
 */
#include "SubtitleGenerator.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include "media/CaptionCues.h"
#include "media/KeyWords.h"

namespace {

// Writes the whole text and reports whether every byte reached the file. Text mode gives the
// platform's line ends.
bool writeTextFile(const QString &path, const QString &text)
{
    QFile file(path);
    // Truncate drops an older, longer file's tail, so no stale bytes follow the new text.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    const QByteArray bytes = text.toUtf8();
    // A short write, a failed flush or a device error each count as failure. close() can still
    // flush buffered bytes, so the error is checked once more after it.
    const bool written = file.write(bytes) == bytes.size() && file.flush()
                         && file.error() == QFileDevice::NoError;
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

// Zero-pads on the left to at least 'width' digits and keeps wider values whole, e.g. pad(7, 3)
// gives "007" and pad(1234, 2) gives "1234".
QString pad(qint64 value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

} // namespace

double SubtitleGenerator::timestampSeconds(const QString &text)
{
    // Hours may have any number of digits, minutes and seconds exactly two, and the fraction one
    // to three digits after a dot or a comma. The text is trimmed before matching.
    static const QRegularExpression pattern(QStringLiteral("^(\\d+):(\\d{2}):(\\d{2})[.,](\\d{1,3})$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return 0.0;
    // The fraction is padded on the right to milliseconds, so "1:02:03,5" reads as 500 ms: 3600 +
    // 120 + 3 + 0.5 = 3723.5 seconds.
    const QString fraction = match.captured(4).leftJustified(3, QLatin1Char('0'));
    return match.captured(1).toLongLong() * 3600.0 + match.captured(2).toInt() * 60.0
           + match.captured(3).toInt() + fraction.toInt() / 1000.0;
}

QList<SubtitleSegment> SubtitleGenerator::parseTranscript(const QString &transcript)
{
    QList<SubtitleSegment> segments;
    if (transcript.isEmpty())
        return segments;
    // A kept line looks like "[00:00:01.000 --> 00:00:02.500] text". Both times need two-digit
    // fields and exactly three fraction digits, which is stricter than timestampSeconds. The match
    // is not anchored, so text before the bracket is ignored.
    static const QRegularExpression line(QStringLiteral(
        "\\[(\\d{2}:\\d{2}:\\d{2}\\.\\d{3})\\s*-->\\s*(\\d{2}:\\d{2}:\\d{2}\\.\\d{3})\\]\\s*(.*)"));
    // Splitting is on '\n' only; a carriage return left by CRLF endings is removed by trimmed().
    const QStringList parts = transcript.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QRegularExpressionMatch match = line.match(part.trimmed());
        if (!match.hasMatch())
            continue;
        SubtitleSegment segment;
        segment.start = timestampSeconds(match.captured(1));
        segment.end = timestampSeconds(match.captured(2));
        segment.text = match.captured(3).trimmed();
        // Lines with no text or with no positive duration are dropped; order and overlaps stay as
        // in the transcript.
        if (!segment.text.isEmpty() && segment.start < segment.end)
            segments.append(segment);
    }
    return segments;
}

QList<SubtitleSegment> SubtitleGenerator::segmentsForClip(const QList<SubtitleSegment> &segments,
                                                          double clipStart, double clipEnd)
{
    QList<SubtitleSegment> result;
    for (const SubtitleSegment &segment : segments) {
        if (segment.end <= clipStart)
            continue;
        // This expects segments sorted by start: the first one starting at or after clipEnd ends
        // the scan.
        if (segment.start >= clipEnd)
            break;
        SubtitleSegment cut = segment;
        // Overhanging segments are clipped to the range and keep source-timeline times, e.g. 8–12
        // s in a clip of 10–20 s becomes 10–12 s.
        cut.start = std::max(clipStart, segment.start);
        cut.end = std::min(segment.end, clipEnd);
        if (cut.end > cut.start)
            result.append(cut);
    }
    return result;
}

QString SubtitleGenerator::assEscape(const QString &text)
{
    // U+2060 WORD JOINER: no width, no glyph, and not one of the characters libass reads after a
    // backslash.
    static const QString backslash = QStringLiteral("\\\u2060");
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            escaped += backslash;
        } else if (c == QLatin1Char('{')) {
            escaped += QStringLiteral("\\{");
        } else if (c == QLatin1Char('}')) {
            escaped += QStringLiteral("\\}");
        } else if (c == QLatin1Char('\r')) {
            // "\r\n" is one break; a lone carriage return ends a line in the file just the same.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                continue;
            escaped += QStringLiteral("\\N");
        } else if (c == QLatin1Char('\n')) {
            escaped += QStringLiteral("\\N");
        } else if (c.category() == QChar::Other_Control) {
            escaped += QLatin1Char(' ');
        } else {
            escaped += c;
        }
    }
    return escaped;
}

QString SubtitleGenerator::secondsToSrtTime(double seconds)
{
    // Negative times clamp to zero.
    if (seconds < 0)
        return QStringLiteral("00:00:00,000");
    // The time is rounded to whole milliseconds first, so 3723.4996 s gives 3723500 ms and
    // "01:02:03,500". Hours are padded to two digits but grow past 99.
    const auto total = static_cast<qint64>(std::llround(seconds * 1000.0));
    return QStringLiteral("%1:%2:%3,%4")
        .arg(pad(total / 3600000, 2), pad((total % 3600000) / 60000, 2),
             pad((total % 60000) / 1000, 2), pad(total % 1000, 3));
}

QString SubtitleGenerator::secondsToAssTime(double seconds)
{
    if (seconds < 0)
        return QStringLiteral("0:00:00.00");
    // ASS times are in centiseconds with unpadded hours: 3723.456 s rounds to 372346 cs and prints
    // "1:02:03.46".
    const auto total = static_cast<qint64>(std::llround(seconds * 100.0));
    return QStringLiteral("%1:%2:%3.%4")
        .arg(QString::number(total / 360000), pad((total % 360000) / 6000, 2),
             pad((total % 6000) / 100, 2), pad(total % 100, 2));
}

QString SubtitleGenerator::assStyleBlock(const QString &style, int width, int height)
{
    // With a default look there are no safe-area margins.
    return assStyleBlock(style, width, height, CaptionLook());
}

// Colours are ASS "&HAABBGGRR" values. Each accent differs from its style's primary colour, so key
// words stand out.
QString SubtitleGenerator::accentColour(const QString &style)
{
    if (style == QLatin1String("bold"))
        return QStringLiteral("&H005AFF5A"); // green on its gold text
    if (style == QLatin1String("highlight"))
        return QStringLiteral("&H0070E04C"); // green: gold is already the heard word
    return QStringLiteral("&H0000D7FF");     // gold
}

namespace {

// The fill colour for unmarked text: "bold" and "highlight" use the gold that accentColour gives
// by default, and every other style uses white.
QString primaryColour(const QString &style)
{
    return style == QLatin1String("bold") || style == QLatin1String("highlight") ? QStringLiteral("&H0000D7FF")
                                                                                 : QStringLiteral("&H00FFFFFF");
}

} // namespace

QString SubtitleGenerator::assStyleBlock(const QString &style, int width, int height, const CaptionLook &look)
{
    // Base sizes follow the play height. At 1080 the font is 1080/22 = 49, the outline 49/16 = 3
    // and the vertical margin 1080/14 = 77. Heights under 396 keep an 18 font, the font stops at
    // 72, and heights under 704 keep a 1-pixel outline.
    const int fontSize = height < 396 ? 18 : std::min(height / 22, 72);
    const int defaultOutline = height < 704 ? 1 : fontSize / 16;
    const int marginV = height / 14;

    QString fontName = QStringLiteral("Arial");
    const QString primary = primaryColour(style);
    QString outlineColour = QStringLiteral("&H00000000");
    QString back = QStringLiteral("&H00000000");
    int borderStyle = 1;
    int outline = defaultOutline;
    // Alignment uses the numpad layout: 2 is bottom centre, 5 is middle centre.
    int alignment = 2;
    int size = fontSize;
    int margin = marginV;
    if (style == QLatin1String("classic")) {
        // At a 1080 height the font is 49, so the outline is 49/12 = 4.
        outline = fontSize < 36 ? 2 : fontSize / 12;
    } else if (style == QLatin1String("bold")) {
        fontName = QStringLiteral("Impact");
        back = QStringLiteral("&H80000000");
        borderStyle = 3;
    } else if (style == QLatin1String("modern")) {
        outlineColour = QStringLiteral("&H00ED3A7C");
        outline = fontSize < 30 ? 2 : fontSize / 10;
        alignment = 5;
    } else if (style == QLatin1String("minimal")) {
        back = QStringLiteral("&H80000000");
        borderStyle = 3;
        outline = 0;
    } else if (style == QLatin1String("wordbyword")) {
        // A few words at a time, large, centred in the lower part of the picture.
        size = height < 396 ? 28 : std::min(height / 13, 140);
        // At a 1080 height: size min(83, 140) = 83, outline max(2, 6) = 6, vertical margin 216.
        outline = std::max(2, size / 12);
        margin = height / 5;
    } else if (style == QLatin1String("highlight")) {
        // Words not yet heard are white (the secondary colour), heard ones gold.
        outline = fontSize < 36 ? 2 : fontSize / 12;
    }
    int marginRight = 20;
    if (look.safeArea) {
        // Bottom-anchored captions rise above the covered band; centred ones already sit between
        // the bands; all keep left of the buttons' column.
        if (alignment == 2)
            margin = std::max(margin, int(std::ceil(height * kSafeBottom)));
        // The right margin becomes about 15 % of the width, never less than 20.
        marginRight = std::max(marginRight, int(std::ceil(width * kSafeRight)));
    }

    // One Default style. Its placeholders fill Fontname, Fontsize, PrimaryColour, OutlineColour,
    // BackColour, Bold (1), BorderStyle, Outline, Shadow (0), Alignment, MarginR and MarginV.
    // SecondaryColour is white, which karaoke shows for words not yet heard, and MarginL is fixed
    // at 20.
    return QStringLiteral("[V4+ Styles]\n")
           + QStringLiteral("Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                            "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, "
                            "ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
                            "MarginL, MarginR, MarginV, Encoding\n")
           + QStringLiteral("Style: Default,%1,%2,%3,&H00FFFFFF,%4,%5,%6,0,0,0,100,100,0,0,%7,%8,%9,"
                            "%10,20,%11,%12,1\n\n")
                 .arg(fontName, QString::number(size), primary, outlineColour, back,
                      QString::number(1), QString::number(borderStyle), QString::number(outline),
                      QString::number(0), QString::number(alignment), QString::number(marginRight),
                      QString::number(margin));
}

namespace {

QString assHeader(const QString &style, int width, int height, const CaptionLook &look = CaptionLook())
{
    // PlayRes equals the output size, so the pixel values from assStyleBlock map one to one.
    // ScaledBorderAndShadow scales outlines with it, and WrapStyle 0 is ASS smart wrapping for
    // long lines.
    return QStringLiteral("[Script Info]\n") + QStringLiteral("ScriptType: v4.00+\n")
                   + QStringLiteral("PlayResX: ") + QString::number(width) + QStringLiteral("\n")
                   + QStringLiteral("PlayResY: ") + QString::number(height) + QStringLiteral("\n")
                   + QStringLiteral("WrapStyle: 0\n") + QStringLiteral("ScaledBorderAndShadow: yes\n\n")
                   + SubtitleGenerator::assStyleBlock(style, width, height, look) + QStringLiteral("[Events]\n")
                   + QStringLiteral("Format: Layer, Start, End, Style, Name, MarginL, MarginR, "
                                    "MarginV, Effect, Text\n");
}

QString dialogue(double start, double end, const QString &text)
{
    // The fields follow the event Format in assHeader: layer 0, start, end, the Default style, an
    // empty name, zero margins (the style's apply), no effect, then the already escaped text.
    return QStringLiteral("Dialogue: 0,") + SubtitleGenerator::secondsToAssTime(start) + QLatin1Char(',')
           + SubtitleGenerator::secondsToAssTime(end) + QStringLiteral(",Default,,0,0,0,,") + text
           + QLatin1Char('\n');
}

} // namespace

bool SubtitleGenerator::writeAss(const QString &path, const QList<SubtitleSegment> &segments,
                                 double clipStart, const QString &style, int width, int height)
{
    QString text = assHeader(style, width, height);
    for (const SubtitleSegment &segment : segments) {
        // Times become clip-relative. A segment begun before the clip starts at 0, and one ending
        // at or before clipStart is skipped.
        const double s = std::max(0.0, segment.start - clipStart);
        const double e = segment.end - clipStart;
        if (s >= e)
            continue;
        // Segment text is escaped here, so nothing in it can act as an override tag.
        text += dialogue(s, e, assEscape(segment.text));
    }
    return writeTextFile(path, text);
}

bool SubtitleGenerator::writeSrt(const QString &path, const QList<SubtitleSegment> &segments,
                                 double clipStart)
{
    QString text;
    // Numbers count written entries only, so skipped segments leave no gaps.
    int counter = 1;
    for (const SubtitleSegment &segment : segments) {
        const double s = std::max(0.0, segment.start - clipStart);
        const double e = segment.end - clipStart;
        if (s >= e)
            continue;
        // SRT text is written as it is, without escaping; a line feed inside a cue gives its
        // second line.
        text += QString::number(counter) + QLatin1Char('\n') + secondsToSrtTime(s)
                + QStringLiteral(" --> ") + secondsToSrtTime(e) + QLatin1Char('\n') + segment.text
                + QStringLiteral("\n\n");
        ++counter;
    }
    return writeTextFile(path, text);
}

QStringList SubtitleGenerator::styleKeys()
{
    return {QStringLiteral("classic"), QStringLiteral("bold"), QStringLiteral("modern"),
            QStringLiteral("minimal"), QStringLiteral("wordbyword"), QStringLiteral("highlight")};
}

bool SubtitleGenerator::isWordStyle(const QString &style)
{
    return style == QLatin1String("wordbyword") || style == QLatin1String("highlight");
}

QList<SubtitleSegment> SubtitleGenerator::cueSegments(const QList<CaptionCue> &cues)
{
    QList<SubtitleSegment> segments;
    for (const CaptionCue &cue : cues)
        segments.append({cue.start, cue.end, cue.text()});
    return segments;
}

namespace {

// One piece "wordbyword" shows: words [from, to) of a cue, from 'start' until 'end'.
struct WordPiece
{
    // The index into the cue list passed to wordPieces.
    qsizetype cue = 0;
    qsizetype from = 0;
    qsizetype to = 0;
    // Source-timeline seconds.
    double start = 0.0;
    double end = 0.0;
};

// Each cue in pieces of one to three words (up to four characters of unspaced text).
QList<WordPiece> wordPieces(const QList<CaptionCue> &cues)
{
    // A piece ends after three words. For CJK words it ends when adding the next word would pass
    // four characters: words of 2, 2 and 1 characters give pieces of [2, 2] and [1].
    constexpr int kWords = 3;
    constexpr int kCjkCharacters = 4;
    QList<WordPiece> pieces;
    for (qsizetype c = 0; c < cues.size(); ++c) {
        const CaptionCue &cue = cues.at(c);
        QList<std::pair<qsizetype, qsizetype>> groups;
        qsizetype groupStart = 0;
        int characters = 0;
        for (qsizetype i = 0; i < cue.words.size(); ++i) {
            const TimedWord &word = cue.words.at(i);
            const bool cjk = CaptionCues::containsCjk(word.text);
            const bool full = cjk ? characters + word.text.size() > kCjkCharacters : i - groupStart >= kWords;
            // A piece never runs over the cue's line break.
            if (i > groupStart && (full || i == cue.secondLineStart)) {
                groups.append({groupStart, i});
                groupStart = i;
                characters = 0;
            }
            characters += int(word.text.size());
        }
        // The remaining words form the last piece; a cue with no words gives none.
        if (groupStart < cue.words.size())
            groups.append({groupStart, cue.words.size()});
        for (qsizetype g = 0; g < groups.size(); ++g) {
            // Each piece shows from its first word (never before the cue) until the next piece's
            // first word, and the last until the cue's end, so pieces leave no gaps. A piece with
            // no positive duration, such as two pieces starting at the same time, is dropped.
            const double start = std::max(cue.words.at(groups.at(g).first).start, cue.start);
            const double end = g + 1 < groups.size() ? cue.words.at(groups.at(g + 1).first).start : cue.end;
            if (end > start)
                pieces.append({c, groups.at(g).first, groups.at(g).second, start, end});
        }
    }
    return pieces;
}

} // namespace

QList<SubtitleSegment> SubtitleGenerator::wordByWordSegments(const QList<CaptionCue> &cues)
{
    QList<SubtitleSegment> segments;
    for (const WordPiece &piece : wordPieces(cues))
        segments.append({piece.start, piece.end, CaptionCues::join(cues.at(piece.cue).words, piece.from, piece.to)});
    return segments;
}

QString SubtitleGenerator::markedText(const CaptionCue &cue, qsizetype from, qsizetype to, const QList<bool> &marks,
                                      const QString &accent, const QString &primary, bool karaoke)
{
    QString text;
    // Converts a time to centiseconds from the cue's start. Each \k is a difference of rounded
    // positions, so the lengths add up without rounding drift.
    const auto at = [&cue](double t) { return qint64(std::llround((t - cue.start) * 100.0)); };
    bool inAccent = false;
    for (qsizetype i = from; i < to && i < cue.words.size(); ++i) {
        const TimedWord &word = cue.words.at(i);
        if (i > from) {
            // A break at the cue's second line; otherwise a space only where CaptionCues::join
            // puts something between the two words.
            if (i == cue.secondLineStart)
                text += QStringLiteral("\\N");
            else if (CaptionCues::join(cue.words, i - 1, i + 1).size()
                     > cue.words.at(i - 1).text.size() + word.text.size())
                text += QLatin1Char(' ');
        }
        QString tags;
        if (karaoke) {
            // The first word starts at the cue start and each word lasts until the next starts
            // (the last until the cue's end), so the \k values cover the whole cue. For a cue at
            // 10.00–11.30 s with words at 10.20 and 10.75 this gives \k75 then \k55.
            const double start = i == 0 ? cue.start : std::max(word.start, cue.start);
            const double end = i + 1 < cue.words.size() ? std::max(cue.words.at(i + 1).start, start) : cue.end;
            tags += QStringLiteral("\\k%1").arg(std::max<qint64>(at(end) - at(start), 0));
        }
        // A marks list shorter than the words leaves the rest unmarked; an empty one marks none.
        const bool marked = i < marks.size() && marks.at(i);
        // Colour tags are written only where marking changes, since \1c lasts until the next
        // change. inAccent starts false, so an unmarked first word adds no colour tag.
        if (marked != inAccent) {
            // Karaoke turns a word from the secondary to the primary colour: a key word keeps its
            // accent in both.
            const QString colour = marked ? accent : primary;
            tags += QStringLiteral("\\1c%1&").arg(colour);
            if (karaoke)
                tags += QStringLiteral("\\2c%1&").arg(marked ? accent : QStringLiteral("&H00FFFFFF"));
            inAccent = marked;
        }
        // Only the tags are markup; the word goes through assEscape, so its own braces cannot open
        // a tag.
        if (!tags.isEmpty())
            text += QLatin1Char('{') + tags + QLatin1Char('}');
        text += assEscape(word.text);
    }
    return text;
}

QString SubtitleGenerator::highlightText(const CaptionCue &cue)
{
    // With no marks and karaoke on, only \k tags are written, and the style's secondary and
    // primary colours do the highlighting.
    return markedText(cue, 0, cue.words.size(), {}, QString(), QString(), true);
}

bool SubtitleGenerator::writeCuesAss(const QString &path, const QList<CaptionCue> &cues, double clipStart,
                                     const QString &style, int width, int height)
{
    if (style == QLatin1String("wordbyword"))
        return writeAss(path, wordByWordSegments(cues), clipStart, style, width, height);
    if (style != QLatin1String("highlight"))
        return writeAss(path, cueSegments(cues), clipStart, style, width, height);
    QString text = assHeader(style, width, height);
    for (const CaptionCue &cue : cues) {
        const double s = cue.start - clipStart;
        const double e = cue.end - clipStart;
        // Unlike writeAss, a highlight cue starting before clipStart is left out, since its \k
        // timing counts from the cue's own start.
        if (s < 0 || s >= e)
            continue;
        text += dialogue(s, e, highlightText(cue));
    }
    return writeTextFile(path, text);
}

bool SubtitleGenerator::writeCuesAss(const QString &path, const QList<CaptionCue> &cues, double clipStart,
                                     const QString &style, int width, int height, const CaptionLook &look)
{
    // With neither option set, the plain overload writes the file.
    if (!look.emphasis && !look.safeArea)
        return writeCuesAss(path, cues, clipStart, style, width, height);
    QString text = assHeader(style, width, height, look);
    const QString accent = accentColour(style);
    const QString primary = primaryColour(style);
    QList<QList<bool>> marks;
    for (const CaptionCue &cue : cues)
        marks.append(look.emphasis ? KeyWords::marks(cue.words, look.keyTerms) : QList<bool>());
    const auto event = [&](double start, double end, const QString &line) {
        // Clamped and skipped as in writeAss.
        const double s = std::max(0.0, start - clipStart);
        const double e = end - clipStart;
        if (s < e)
            text += dialogue(s, e, line);
    };
    if (style == QLatin1String("wordbyword")) {
        for (const WordPiece &piece : wordPieces(cues))
            event(piece.start, piece.end,
                  markedText(cues.at(piece.cue), piece.from, piece.to, marks.at(piece.cue), accent, primary, false));
    } else {
        // Whole-cue styles also go through markedText, so key words get colour tags without
        // karaoke.
        const bool karaoke = style == QLatin1String("highlight");
        for (qsizetype c = 0; c < cues.size(); ++c) {
            const CaptionCue &cue = cues.at(c);
            // The highlight's timing counts from the cue's start: a cue cut by the clip is left out.
            if (karaoke && cue.start < clipStart)
                continue;
            event(cue.start, cue.end,
                  markedText(cue, 0, cue.words.size(), marks.at(c), accent, primary, karaoke));
        }
    }
    return writeTextFile(path, text);
}

bool SubtitleGenerator::writeCuesSrt(const QString &path, const QList<CaptionCue> &cues, double clipStart)
{
    return writeSrt(path, cueSegments(cues), clipStart);
}

SubtitleGenerator::CaptionFile SubtitleGenerator::writeClipCaptions(
    const QString &path, const QString &transcript, const QList<TimedWord> &words, double clipStart,
    double clipEnd, const QString &style, int width, int height)
{
    // An empty cue list gives NoCues and writes no file. The extension alone picks SRT (in any
    // case); any other path gets ASS.
    const QList<CaptionCue> cues = CaptionCues::forClip(parseTranscript(transcript), words, clipStart, clipEnd);
    if (cues.isEmpty())
        return CaptionFile::NoCues;
    const bool written = path.endsWith(QLatin1String(".srt"), Qt::CaseInsensitive)
                             ? writeCuesSrt(path, cues, clipStart)
                             : writeCuesAss(path, cues, clipStart, style, width, height);
    return written ? CaptionFile::Written : CaptionFile::Failed;
}

SubtitleGenerator::CaptionFile SubtitleGenerator::writeClipCaptions(
    const QString &path, const QString &transcript, const QList<TimedWord> &words, double clipStart, double clipEnd,
    const QString &style, int width, int height, const CaptionLook &look)
{
    const QList<CaptionCue> cues = CaptionCues::forClip(parseTranscript(transcript), words, clipStart, clipEnd);
    if (cues.isEmpty())
        return CaptionFile::NoCues;
    const bool written = path.endsWith(QLatin1String(".srt"), Qt::CaseInsensitive)
                             ? writeCuesSrt(path, cues, clipStart)
                             : writeCuesAss(path, cues, clipStart, style, width, height, look);
    return written ? CaptionFile::Written : CaptionFile::Failed;
}
