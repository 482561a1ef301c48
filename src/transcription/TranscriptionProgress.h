#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringView>

// How far a transcription has come: whisper.cpp's progress lines ("-pp") read from its standard
// error as it arrives, an estimate of the time left, and the words the overlay and the command line
// show for them. Pure functions; the service feeds them.
class TranscriptionProgress final
{
    Q_DECLARE_TR_FUNCTIONS(TranscriptionProgress)

public:
    TranscriptionProgress() = delete;

    // The percentage of one progress line ("whisper_print_progress_callback: progress =  45%"),
    // or -1 for any other line.
    static int parsePercent(QStringView line);

    // Appends newly read standard error to *pending, takes every complete line out of it and
    // returns the last percentage among them (-1 when none). An unfinished line stays pending.
    // Every complete line is also appended to *consumed, so the caller keeps the whole text.
    static int takePercent(QByteArray *pending, const QByteArray &chunk, QByteArray *consumed);

    // Seconds left when percent of the work took elapsedMs, at the same pace; -1 when no estimate
    // can be made yet (nothing done or no time measured).
    static int secondsLeft(qint64 elapsedMs, int percent);

    // "m:ss" ("h:mm:ss" from an hour on).
    static QString durationText(int seconds);

    // "已转写 45%，预计还需 1:05" and its translation; without the time when none is known.
    static QString localDetail(int percent, int secondsLeft);
    // "预计还需 1:05", or empty when no time is known.
    static QString timeLeftNote(int secondsLeft);
    static QString uploadDetail(int percent);
    static QString cloudWaitingDetail();
};
