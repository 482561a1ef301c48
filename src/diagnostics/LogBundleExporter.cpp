#include "LogBundleExporter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "diagnostics/FileLogSink.h"

void LogBundleExporter::pruneOldLogs(int days)
{
    pruneOldLogsIn(FileLogSink::instance().logsDirectory(), days, QDate::currentDate());
}

void LogBundleExporter::pruneOldLogsIn(const QString &directory, int days, const QDate &today)
{
    const QDir dir(directory);
    if (!dir.exists())
        return;
    const int keep = days <= 0 ? 1 : days;
    const QDate cutoff = today.addDays(-(keep - 1));
    static const QRegularExpression datePattern(QStringLiteral("tovaly_(\\d{4}-\\d{2}-\\d{2})"));

    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                                                  QDir::NoSort);
    for (const QFileInfo &file : files) {
        QDate date;
        const QRegularExpressionMatch match = datePattern.match(file.fileName());
        if (match.hasMatch())
            date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
        if (!date.isValid())
            date = file.lastModified().date();
        if (date < cutoff)
            QFile::remove(file.absoluteFilePath());
    }
}
