#pragma once

#include <QDate>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

// The log files of the application: removal of old ones at session start, and a zip of the most
// recent log text (at most 3 MiB, secrets taken out) for a feedback report.
class LogBundleExporter final
{
public:
    LogBundleExporter() = delete;

    static constexpr qint64 kByteBudget = 3145728;
    static constexpr qint64 kCutLineWindow = 4096;
    static constexpr qint64 kCopyBlock = 262144;

    struct LogSlice
    {
        QString path;
        qint64 limit = -1; // -1: the whole file, else only its last so many bytes
    };

    // Deletes files of the logs directory dated before today - (days - 1); days <= 0 counts as 1.
    static void pruneOldLogs(int days);
    // The same on any directory and reference day (tests).
    static void pruneOldLogsIn(const QString &directory, int days, const QDate &today);

    // Packs the newest log text into "tovaly_feedback_logs_<time>.zip" inside a private directory
    // of its own under the temporary location; returns its path, or empty with *error set.
    static QString createFeedbackArchive(QString *error = nullptr);
    // The same from any logs directory into any temporary root (tests).
    static QString createFeedbackArchiveIn(const QString &logsDirectory, const QString &temporaryRoot,
                                           QString *error);
    // Removes an archive made here together with its private directory.
    static void removeFeedbackArchive(const QString &archivePath);

    static QList<LogSlice> selectFeedbackLogSlices(const QDir &dir, const QStringList &names);
};
