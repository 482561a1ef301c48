#include "ReportRunner.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/BatchUnit.h"
#include "cli/CliJson.h"

ReportRunner::ReportRunner(const CliContext &context, QObject *parent)
    : CliRunner(context, parent)
{
}

QList<QJsonObject> ReportRunner::readResults(const QString &dir)
{
    QList<QJsonObject> results;
    const QFileInfoList folders = QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &folder : folders) {
        const QString path = QDir(folder.absoluteFilePath()).filePath(QLatin1String(BatchUnit::kResultName));
        QJsonObject result;
        QString error;
        if (QFileInfo::exists(path) && CliJson::readObject(path, &result, &error))
            results << result;
    }
    return results;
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
    if (!writeFileAtomically(path, QJsonDocument(report).toJson(QJsonDocument::Indented), &error)) {
        finish(CliExitCode::Output, error);
        return;
    }
    printOut(path + QLatin1Char('\n'));
    finish(CliExitCode::Done);
}
