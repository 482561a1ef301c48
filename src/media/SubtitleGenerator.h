#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "app/TimedWord.h"

struct CaptionCue;

// One timed line of subtitle text on the source video's timeline.
struct SubtitleSegment
{
    double start = 0.0;
    double end = 0.0;
    QString text;
};

// How a clip's captions are placed and marked beyond their style.
struct CaptionLook
{
    // Inside the part of a portrait frame that short-video apps leave uncovered (their description
    // and buttons): above the bottom 35 %, below the top 14 %, left of the right 15 %.
    bool safeArea = false;
    // Key words (KeyWords: the clip's hashtag terms, numbers, names) in the style's accent colour.
    bool emphasis = false;
    QStringList keyTerms;
};

// Turns the project's timestamped transcript into subtitle files for one clip: parsing, cutting to
// the clip's range, and the ASS and SRT writers. A clip's captions are short word-timed cues
// (CaptionCues) rather than one cue per transcript segment: four styles show each cue, "wordbyword"
// shows one to three words at a time and "highlight" colours each word as it is heard. Stateless.
class SubtitleGenerator final
{
public:
    SubtitleGenerator() = delete;

    static QList<SubtitleSegment> parseTranscript(const QString &transcript);
    static QList<SubtitleSegment> segmentsForClip(const QList<SubtitleSegment> &segments,
                                                  double clipStart, double clipEnd);

    // Both writers return false when the file cannot be opened or not every byte reaches it (a
    // full disk, a vanished medium), so a caller never burns a truncated file.
    static bool writeAss(const QString &path, const QList<SubtitleSegment> &segments,
                         double clipStart, const QString &style, int width, int height);
    static bool writeSrt(const QString &path, const QList<SubtitleSegment> &segments,
                         double clipStart);

    // Text as an ASS event shows it, never as markup: "{" and "}" become libass's "\{" and "\}", a
    // backslash is followed by a word joiner (invisible) so it can never start "\N", "\n", "\h"
    // or a brace escape, a line feed (or carriage return) becomes the line break "\N", and other
    // control characters, which could end the event's line in the file, become spaces. Every text
    // written into an ASS file goes through here; only the writer's own tags stay markup.
    static QString assEscape(const QString &text);

    static QString secondsToSrtTime(double seconds);
    static QString secondsToAssTime(double seconds);
    static QString assStyleBlock(const QString &style, int width, int height);
    static QString assStyleBlock(const QString &style, int width, int height, const CaptionLook &look);

    // The share of a portrait frame that short-video apps cover, per edge.
    static constexpr double kSafeBottom = 0.35;
    static constexpr double kSafeTop = 0.14;
    static constexpr double kSafeRight = 0.15;
    // The colour ("&HAABBGGRR") key words take in a style.
    static QString accentColour(const QString &style);

    // The style keys, in the order the style lists show them.
    static QStringList styleKeys();
    // Styles that show words as they are heard.
    static bool isWordStyle(const QString &style);

    // The cues as timed lines of text (two lines joined by a line feed).
    static QList<SubtitleSegment> cueSegments(const QList<CaptionCue> &cues);
    // What "wordbyword" shows: each cue in pieces of one to three words (up to four characters of
    // text written without spaces), each from its first word until the next piece.
    static QList<SubtitleSegment> wordByWordSegments(const QList<CaptionCue> &cues);
    // A cue's text with karaoke timing ("{\k<centiseconds>}" before each word): each word turns
    // from the secondary to the primary colour when it is heard. The words are escaped.
    static QString highlightText(const CaptionCue &cue);
    static bool writeCuesAss(const QString &path, const QList<CaptionCue> &cues, double clipStart,
                             const QString &style, int width, int height);
    static bool writeCuesAss(const QString &path, const QList<CaptionCue> &cues, double clipStart,
                             const QString &style, int width, int height, const CaptionLook &look);
    static bool writeCuesSrt(const QString &path, const QList<CaptionCue> &cues, double clipStart);
    // The ASS text of a cue's words [from, to) with its line break, key words (marks) in 'accent'
    // and the rest in 'primary'; 'karaoke' adds the highlight's per-word timing.
    static QString markedText(const CaptionCue &cue, qsizetype from, qsizetype to, const QList<bool> &marks,
                              const QString &accent, const QString &primary, bool karaoke);

    enum class CaptionFile { Written, NoCues, Failed };
    // The caption file an export of [clipStart, clipEnd) burns (ASS) or writes beside it (a path
    // ending in ".srt"): cues from the transcript and the recognised words kept beside it.
    static CaptionFile writeClipCaptions(const QString &path, const QString &transcript,
                                         const QList<TimedWord> &words, double clipStart,
                                         double clipEnd, const QString &style, int width, int height);
    static CaptionFile writeClipCaptions(const QString &path, const QString &transcript,
                                         const QList<TimedWord> &words, double clipStart, double clipEnd,
                                         const QString &style, int width, int height, const CaptionLook &look);

    // Seconds of an "HH:MM:SS.mmm" (or ",m") timestamp; 0 when it does not match.
    static double timestampSeconds(const QString &text);
};
