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

    // The result files found in the video folders of DIR (the batch's own folder left out).
    static QList<QJsonObject> readResults(const QString &dir);
};
