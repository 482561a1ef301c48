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
    static bool writeCuesSrt(const QString &path, const QList<CaptionCue> &cues, double clipStart);

    enum class CaptionFile { Written, NoCues, Failed };
    // The caption file an export of [clipStart, clipEnd) burns (ASS) or writes beside it (a path
    // ending in ".srt"): cues from the transcript and the recognised words kept beside it.
    static CaptionFile writeClipCaptions(const QString &path, const QString &transcript,
                                         const QList<TimedWord> &words, double clipStart,
                                         double clipEnd, const QString &style, int width, int height);

    // Seconds of an "HH:MM:SS.mmm" (or ",m") timestamp; 0 when it does not match.
    static double timestampSeconds(const QString &text);
};
