#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "app/TimedWord.h"

struct SubtitleSegment;

// One caption on screen: one or two lines of words, shown from when its first word is heard.
struct CaptionCue
{
    double start = 0.0;
    double end = 0.0;
    // The cue's words in order; text without spaces comes one character a word.
    QList<TimedWord> words;
    // Index of the word that begins the second line; -1 for a cue of one line.
    int secondLineStart = -1;

    QStringList lines() const;
    // The lines joined with a line feed.
    QString text() const;
};

// Turns timed words into caption cues a viewer can read on a phone: short cues of at most two
// balanced lines that appear with the voice. Also supplies the words of a transcript segment: its
// own recognised word times while its text is unchanged, an even split of its span otherwise.
// Stateless.
class CaptionCues final
{
public:
    CaptionCues() = delete;

    static constexpr int kLatinLineChars = 42;
    static constexpr int kCjkLineChars = 16;
    static constexpr double kMaxCueSeconds = 3.5;
    static constexpr double kPauseSeconds = 0.5;
    static constexpr double kMinCueSeconds = 0.7;
    // How long a cue stays after its last word when a pause follows.
    static constexpr double kHoldSeconds = 0.4;

    // The cues of the clip [clipStart, clipEnd) from words in time order; times stay on the
    // source timeline. A new cue begins at a sentence end, at a pause longer than kPauseSeconds
    // and before a cue would last longer than kMaxCueSeconds or need a third line, but not before
    // the current cue could be shown kMinCueSeconds.
    static QList<CaptionCue> fromWords(const QList<TimedWord> &words, double clipStart, double clipEnd);

    // The cues of a clip from the transcript's segments and the recognised words beside them.
    static QList<CaptionCue> forClip(const QList<SubtitleSegment> &segments, const QList<TimedWord> &words,
                                     double clipStart, double clipEnd);

    // The words of one segment: the recognised ones within its span when they still spell its
    // text, else its span split evenly by characters.
    static QList<TimedWord> wordsOfSegment(const SubtitleSegment &segment, const QList<TimedWord> &words);
    static QList<TimedWord> evenSplit(const SubtitleSegment &segment);
    // The recognised words that still belong to a segment of the transcript as it now reads (an
    // edited segment loses its words).
    static QList<TimedWord> keepMatchingWords(const QList<SubtitleSegment> &segments,
                                              const QList<TimedWord> &words);

    // The units a line may break between: words of Latin scripts (with their punctuation), single
    // characters of scripts written without spaces (a Latin word inside them stays whole).
    static QStringList units(const QString &text);
    // Words split into such units; a word of several characters shares its time evenly.
    static QList<TimedWord> toUnits(const QList<TimedWord> &words);
    // Units joined as they are written: a space only between two units of scripts written with
    // spaces.
    static QString join(const QList<TimedWord> &words, qsizetype from, qsizetype to);
    static bool isCjk(char32_t c);
    // Scripts written without spaces between words: the CJK ones, Thai, Lao, Myanmar, Khmer.
    static bool isUnspaced(char32_t c);
    // Combining marks (vowel signs, tone marks, accents), which never start a unit of their own.
    static bool isMark(char32_t c);
    static bool containsCjk(const QString &text);
    // Characters allowed on one line for these words.
    static int lineLimit(const QList<TimedWord> &words);
    // Where the second line begins for balanced lines within the limit (-1: one line fits);
    // false when two lines do not hold the words.
    static bool breakLines(const QList<TimedWord> &words, int *secondLineStart);
};
