#pragma once

#include "cli/CliRunner.h"

// tovaly report DIR: joins the tasks' DIR/*/result.json into DIR/report.json, the shape run writes.
// Only this command writes the batch's report, so no two tasks ever write it at once.
class ReportRunner final : public CliRunner
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReportRunner)

public:
    explicit ReportRunner(const CliContext &context, QObject *parent = nullptr);
    void start() override;

    // The result files found in the video folders of DIR (the batch's own folder left out), each
    // settled: a result still "running" whose task holds no live lock any more was killed.
    static QList<QJsonObject> readResults(const QString &dir);
    // A "running" result of a task whose lock is gone or stale becomes a transient failure.
    static QJsonObject settled(const QJsonObject &result, const QString &folderPath);
};
