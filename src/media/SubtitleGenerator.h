#pragma once

#include <QList>
#include <QString>

// One timed line of subtitle text on the source video's timeline.
struct SubtitleSegment
{
    double start = 0.0;
    double end = 0.0;
    QString text;
};

// Turns the project's timestamped transcript into subtitle files for one clip: parsing, cutting to
// the clip's range, and the ASS (four styles) and SRT writers. Stateless.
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

    static QString secondsToSrtTime(double seconds);
    static QString secondsToAssTime(double seconds);
    static QString assStyleBlock(const QString &style, int width, int height);

    // Seconds of an "HH:MM:SS.mmm" (or ",m") timestamp; 0 when it does not match.
    static double timestampSeconds(const QString &text);
};
