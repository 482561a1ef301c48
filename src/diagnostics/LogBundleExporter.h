#pragma once

#include <QDate>
#include <QString>

// Housekeeping of the logs directory: removal of old log files at session start.
class LogBundleExporter final
{
public:
    LogBundleExporter() = delete;

    // Deletes files of the logs directory dated before today - (days - 1); days <= 0 counts as 1.
    static void pruneOldLogs(int days);
    // The same on any directory and reference day (tests).
    static void pruneOldLogsIn(const QString &directory, int days, const QDate &today);
};
