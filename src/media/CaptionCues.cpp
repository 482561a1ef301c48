/*
 * Turns recognised timed words into caption cues for a clip. forClip assigns words to subtitle
 * segments via wordsOfSegment, using the recogniser's words when their letters match the segment
 * text and an even time split otherwise. fromWords then splits words into display units (toUnits),
 * cuts them to the clip and groups them into cues at sentence ends, pauses or length. Each cue is
 * broken into at most two lines no longer than lineLimit, and join rebuilds the text with spaces
 * only between spaced scripts.
 */
#include "CaptionCues.h"

#include <QStringView>

#include <algorithm>
#include <cmath>

#include "media/SubtitleGenerator.h"

namespace {

// A segment's own words lie within its span, give or take this much.
constexpr double kSpanSlack = 0.05;

bool endsSentence(const QString &text)
{
    static const QString enders = QStringLiteral(".!?\u3002\uff01\uff1f\u2026");
    QString trimmed = text.trimmed();
    // A closing quote or bracket after the full stop still ends the sentence.
    while (!trimmed.isEmpty()
           && QStringLiteral("\"'\u201d\u2019)\u300d\u300f\uff09").contains(trimmed.back()))
        trimmed.chop(1);
    // Example: "Hi!)" loses the ")" and ends with "!", so it ends a sentence.
    return !trimmed.isEmpty() && enders.contains(trimmed.back());
}

// Letters and digits only, lower case: what a word list and a segment text have to agree on.
QString spelling(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            result += c.toLower();
    }
    return result;
}

} // namespace

QStringList CaptionCue::lines() const
{
    if (words.isEmpty())
        return {};
    // A secondLineStart of -1 (no break from breakLines), 0 or past the end gives one line.
    if (secondLineStart <= 0 || secondLineStart >= words.size())
        return {CaptionCues::join(words, 0, words.size())};
    return {CaptionCues::join(words, 0, secondLineStart),
            CaptionCues::join(words, secondLineStart, words.size())};
}

QString CaptionCue::text() const
{
    return lines().join(QLatin1Char('\n'));
}

bool CaptionCues::isCjk(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF)      // radicals, CJK punctuation, kana, ideographs
           || (c >= 0xAC00 && c <= 0xD7AF)   // Hangul syllables
           || (c >= 0xF900 && c <= 0xFAFF)   // compatibility ideographs
           || (c >= 0xFF00 && c <= 0xFFEF)   // full-width forms
           || (c >= 0x20000 && c <= 0x3FFFF); // supplementary ideographs
}

// Scripts written without spaces between words; join puts no space next to them.
bool CaptionCues::isUnspaced(char32_t c)
{
    return isCjk(c)
           || (c >= 0x0E00 && c <= 0x0EFF)  // Thai, Lao
           || (c >= 0x1000 && c <= 0x109F)  // Myanmar
           || (c >= 0x1780 && c <= 0x17FF); // Khmer
}

bool CaptionCues::isMark(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
           || category == QChar::Mark_Enclosing;
}

bool CaptionCues::containsCjk(const QString &text)
{
    // toUcs4 makes a supplementary ideograph one code point rather than two surrogates.
    const QList<uint> codes = text.toUcs4();
    return std::any_of(codes.cbegin(), codes.cend(), [](uint c) { return isCjk(char32_t(c)); });
}

QStringList CaptionCues::units(const QString &text)
{
    QStringList result;
    QString latin;
    const auto flush = [&] {
        if (!latin.isEmpty())
            result.append(latin);
        latin.clear();
    };
    // Example: "你好, world" gives "你", "好," and "world". Each CJK character is its own unit, the
    // comma joins the CJK unit before it, and the space flushes the run.
    for (const uint code : text.toUcs4()) {
        const auto c = char32_t(code);
        const QString piece = QString::fromUcs4(&c, 1);
        if (QChar::isSpace(c)) {
            flush();
        } else if (isCjk(c)) {
            const bool punctuation = QChar::isPunct(c);
            // CJK punctuation with nothing before it in the text becomes a unit of its own.
            if (punctuation && (!latin.isEmpty() || !result.isEmpty())) {
                // Punctuation stays with what it follows, so no line starts with it.
                if (!latin.isEmpty())
                    latin += piece;
                else
                    result.last() += piece;
                continue;
            }
            flush();
            result.append(piece);
        } else if (QChar::isPunct(c) && latin.isEmpty() && !result.isEmpty()
                   && containsCjk(result.last())) {
            result.last() += piece; // ASCII punctuation after CJK text
        } else {
            latin += piece;
        }
    }
    flush();
    return result;
}

QList<TimedWord> CaptionCues::toUnits(const QList<TimedWord> &words)
{
    QList<TimedWord> result;
    for (const TimedWord &word : words) {
        const QStringList parts = units(word.text);
        // A recogniser that times pieces of a character (a vowel sign, a tone mark) gives the mark
        // as a word of its own: it belongs to the character before it.
        if (parts.size() == 1 && !result.isEmpty() && isMark(char32_t(parts.first().toUcs4().first()))) {
            result.last().text += parts.first();
            result.last().end = std::max(result.last().end, word.end);
            continue;
        }
        // A single unit keeps the word's own timing. A word with no units, such as only
        // whitespace, is dropped.
        if (parts.size() <= 1) {
            if (!parts.isEmpty())
                result.append({word.start, word.end, parts.first()});
            continue;
        }
        // Several units share the word's span in proportion to their character counts. Example:
        // "你好吗" at 1.0–2.0 gives 1.0–1.333, 1.333–1.667 and 1.667–2.0.
        qsizetype total = 0;
        for (const QString &part : parts)
            total += part.size();
        double at = word.start;
        // A negative span becomes zero, putting every part at the word's start.
        const double span = std::max(word.end - word.start, 0.0);
        qsizetype done = 0;
        for (const QString &part : parts) {
            done += part.size();
            const double end = word.start + span * double(done) / double(total);
            result.append({at, end, part});
            at = end;
        }
    }
    return result;
}

QString CaptionCues::join(const QList<TimedWord> &words, qsizetype from, qsizetype to)
{
    QString text;
    // Indices are clamped to the list, so out-of-range from/to are safe to pass.
    for (qsizetype i = std::max<qsizetype>(from, 0); i < std::min(to, words.size()); ++i) {
        const QString &piece = words.at(i).text;
        if (!text.isEmpty() && !piece.isEmpty()) {
            // Two UTF-16 units on each side let a surrogate pair decode as one code point.
            const QList<uint> before = QStringView(text).right(2).toUcs4();
            const QList<uint> after = QStringView(piece).left(2).toUcs4();
            // Example: "a"+"b" gives "a b", "你"+"好" gives "你好", and "你"+"ok" gives "你ok".
            if (!isUnspaced(char32_t(before.last())) && !isUnspaced(char32_t(after.first()))
                && !isMark(char32_t(after.first())))
                text += QLatin1Char(' ');
        }
        text += piece;
    }
    return text;
}

int CaptionCues::lineLimit(const QList<TimedWord> &words)
{
    // A single CJK word anywhere gives the whole word list the CJK limit.
    for (const TimedWord &word : words) {
        if (containsCjk(word.text))
            return kCjkLineChars;
    }
    return kLatinLineChars;
}

bool CaptionCues::breakLines(const QList<TimedWord> &words, int *secondLineStart)
{
    *secondLineStart = -1;
    const int limit = lineLimit(words);
    // Fitting on one line, or a single word even if too long, counts as success with no break.
    if (words.size() <= 1 || join(words, 0, words.size()).size() <= limit)
        return true;
    int best = -1;
    qsizetype bestLonger = 0;
    qsizetype bestDifference = 0;
    // Every break point is tried. The split whose longer line is shortest wins: 11/11 beats 10/12.
    for (int k = 1; k < words.size(); ++k) {
        const qsizetype first = join(words, 0, k).size();
        const qsizetype second = join(words, k, words.size()).size();
        if (first > limit || second > limit)
            continue;
        const qsizetype longer = std::max(first, second);
        const qsizetype difference = std::abs(first - second);
        // The most even pair of lines; between two as even, the one with the shorter first line
        // (a wider bottom line reads more calmly).
        if (best < 0 || longer < bestLonger || (longer == bestLonger && difference < bestDifference)) {
            best = k;
            bestLonger = longer;
            bestDifference = difference;
        }
    }
    // False when no break keeps both lines within the limit; fromWords uses this to start a new
    // cue.
    if (best < 0)
        return false;
    *secondLineStart = best;
    return true;
}

QList<CaptionCue> CaptionCues::fromWords(const QList<TimedWord> &words, double clipStart, double clipEnd)
{
    QList<TimedWord> heard;
    for (const TimedWord &word : toUnits(words)) {
        // Words only touching the clip's edges are outside it.
        if (word.end <= clipStart || word.start >= clipEnd)
            continue;
        TimedWord cut = word;
        cut.start = std::max(word.start, clipStart);
        cut.end = std::clamp(word.end, cut.start, clipEnd);
        // Starts never go backwards, so cue starts and gap measurements stay in order.
        if (!heard.isEmpty())
            cut.start = std::max(cut.start, heard.last().start);
        heard.append(cut);
    }

    QList<QList<TimedWord>> groups;
    QList<TimedWord> current;
    for (const TimedWord &word : std::as_const(heard)) {
        if (!current.isEmpty()) {
            const TimedWord &previous = current.last();
            const double cueStart = current.first().start;
            QList<TimedWord> longer = current;
            longer.append(word);
            int unused = -1;
            const bool noRoom = !breakLines(longer, &unused);
            const bool sentenceEnd = endsSentence(previous.text);
            const bool pause = word.start - previous.end > kPauseSeconds;
            const bool tooLong = word.end - cueStart > kMaxCueSeconds;
            // The cue could be shown its minimum time before this word begins.
            const bool longEnough = word.start - cueStart >= kMinCueSeconds;
            // No room forces a new cue even if it is short. A sentence end, pause or long cue
            // splits only once the current cue could get its minimum time.
            if (noRoom || ((sentenceEnd || pause || tooLong) && longEnough)) {
                groups.append(current);
                current.clear();
            }
        }
        current.append(word);
    }
    if (!current.isEmpty())
        groups.append(current);

    QList<CaptionCue> cues;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        CaptionCue cue;
        cue.words = groups.at(i);
        // Every group either passed breakLines when it grew or is a single word, so this always
        // yields lines that fit or one line.
        breakLines(cue.words, &cue.secondLineStart);
        cue.start = cue.words.first().start;
        const double next = i + 1 < groups.size() ? groups.at(i + 1).first().start : clipEnd;
        // A cue is held past its last word and for at least the minimum time, but ends no later
        // than the next cue's start or the clip's end.
        const double held = std::max(cue.words.last().end + kHoldSeconds, cue.start + kMinCueSeconds);
        cue.end = std::min({held, next, clipEnd});
        // A zero-length cue gets 0.01 s where the clip allows it; otherwise it is dropped.
        if (cue.end <= cue.start)
            cue.end = std::min(cue.start + 0.01, clipEnd);
        if (cue.end > cue.start)
            cues.append(cue);
    }
    return cues;
}

QList<TimedWord> CaptionCues::evenSplit(const SubtitleSegment &segment)
{
    const QStringList parts = units(segment.text);
    QList<TimedWord> result;
    qsizetype total = 0;
    for (const QString &part : parts)
        total += part.size();
    // Text with no units gives no words, avoiding a division by zero.
    if (total == 0)
        return result;
    const double span = std::max(segment.end - segment.start, 0.0);
    qsizetype done = 0;
    double at = segment.start;
    for (const QString &part : parts) {
        done += part.size();
        const double end = segment.start + span * double(done) / double(total);
        result.append({at, end, part});
        at = end;
    }
    return result;
}

QList<TimedWord> CaptionCues::wordsOfSegment(const SubtitleSegment &segment, const QList<TimedWord> &words)
{
    QList<TimedWord> own;
    for (const TimedWord &word : words) {
        const double middle = (word.start + word.end) / 2.0;
        // Example: a word at 2.0–2.08 has middle 2.04 and still belongs to a segment starting at
        // 2.06, because of the 0.05 slack.
        if (middle >= segment.start - kSpanSlack && middle <= segment.end + kSpanSlack)
            own.append(word);
    }
    if (!own.isEmpty()) {
        QString spelled;
        for (const TimedWord &word : std::as_const(own))
            spelled += word.text;
        const QString wanted = spelling(segment.text);
        // Example: words "Hello," and "world" match the segment "hello world", since both spell
        // "helloworld". Any mismatch, or a segment with no letters, falls back to the even split.
        if (!wanted.isEmpty() && spelling(spelled) == wanted)
            return own;
    }
    return evenSplit(segment);
}

QList<TimedWord> CaptionCues::keepMatchingWords(const QList<SubtitleSegment> &segments,
                                                const QList<TimedWord> &words)
{
    QList<TimedWord> kept;
    for (const SubtitleSegment &segment : segments) {
        const QList<TimedWord> own = wordsOfSegment(segment, words);
        // An even split is made afresh when needed; only recognised words are kept.
        if (!own.isEmpty() && words.contains(own.first()))
            kept += own;
    }
    return kept;
}

QList<CaptionCue> CaptionCues::forClip(const QList<SubtitleSegment> &segments, const QList<TimedWord> &words,
                                       double clipStart, double clipEnd)
{
    QList<TimedWord> timed;
    // The same walk as cutting segments to a clip, but each segment keeps its whole span: its
    // words belong to all of it, and the words are cut to the clip afterwards.
    for (const SubtitleSegment &segment : segments) {
        // Segments are expected in time order: the walk stops at the first one starting at or
        // after clipEnd.
        if (segment.end <= clipStart)
            continue;
        if (segment.start >= clipEnd)
            break;
        timed += wordsOfSegment(segment, words);
    }
    return fromWords(timed, clipStart, clipEnd);
}
