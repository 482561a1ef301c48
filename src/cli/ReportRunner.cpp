/*
 * Builds a batch report from a folder of per-video results. readResults collects each sub-folder's
 * result file in name order, settled turns a result still marked running into an interrupted
 * failure when no live holder keeps its lock, and start joins them through BatchUnit and writes
 * the report atomically, printing its path.
 */
#include "ReportRunner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include "cli/BatchUnit.h"
#include "cli/CliJson.h"
#include "cli/TaskLiveness.h"

ReportRunner::ReportRunner(const CliContext &context, QObject *parent)
    : CliRunner(context, parent)
{
}

QList<QJsonObject> ReportRunner::readResults(const QString &dir)
{
    QList<QJsonObject> results;
    // Sorting by name keeps the report's order independent of the file system's listing.
    const QFileInfoList folders = QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &folder : folders) {
        const QString path = QDir(folder.absoluteFilePath()).filePath(QLatin1String(BatchUnit::kResultName));
        QJsonObject result;
        QString error;
        // A folder without a result file, or with one that cannot be read as a JSON object, is
        // skipped without a message.
        if (QFileInfo::exists(path) && CliJson::readObject(path, &result, &error))
            results << settled(result, folder.absoluteFilePath());
    }
    return results;
}

QJsonObject ReportRunner::settled(const QJsonObject &result, const QString &folderPath)
{
    if (result.value(QStringLiteral("status")).toString() != QLatin1String("running"))
        return result;
    // A task writes its last result before it lets go of the lock: no lock means it never got there.
    QFile lockFile(QDir(folderPath).filePath(QLatin1String(BatchUnit::kLockName)));
    // A lock file that cannot be opened skips the check and leads straight to the failure below.
    if (lockFile.open(QIODevice::ReadOnly)) {
        QJsonObject lock = QJsonDocument::fromJson(lockFile.readAll()).object();
        // An empty or unparsable lock is flagged as unreadable, so judgeLock gets a marker rather
        // than an empty object.
        if (lock.isEmpty())
            lock.insert(QStringLiteral("unreadable"), true);
        // Only a Held verdict keeps the result as running; this machine's host name lets judgeLock
        // tell a local process id from a scheduler job.
        if (BatchUnit::judgeLock(lock, QSysInfo::machineHostName(), QString(), QDateTime::currentSecsSinceEpoch(),
                                 TaskLiveness::processAlive, TaskLiveness::schedulerJobAlive)
            == BatchUnit::LockVerdict::Held)
            return result;
    }
    // The copy keeps every other field of the result and records the Interrupted exit code with
    // its failure kind.
    QJsonObject ended = result;
    ended.insert(QStringLiteral("status"), QStringLiteral("failed"));
    ended.insert(QStringLiteral("failure"), BatchUnit::failureKind(CliExitCode::Interrupted));
    ended.insert(QStringLiteral("reason"), tr("任务结束时没有留下结果（被终止或超时）"));
    ended.insert(QStringLiteral("code"), int(CliExitCode::Interrupted));
    return ended;
}

void ReportRunner::start()
{
    const QString dir = QFileInfo(m_context.command.files.constFirst()).absoluteFilePath();
    if (!QFileInfo(dir).isDir()) {
        finish(CliExitCode::Input, tr("不是目录：%1").arg(dir));
        return;
    }
    const QList<QJsonObject> results = readResults(dir);
    const QJsonObject report =
        BatchUnit::joinResults(results, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    const QString path = QDir(dir).filePath(QLatin1String(BatchUnit::kReportName));
    QString error;
    // Writing atomically means a reader sees either the old report or the whole new one.
    if (!writeFileAtomically(path, QJsonDocument(report).toJson(QJsonDocument::Indented), &error)) {
        finish(CliExitCode::Output, error);
        return;
    }
    printOut(path + QLatin1Char('\n'));
    finish(CliExitCode::Done);
}
