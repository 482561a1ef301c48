/*
 * Submits batches of videos to a Slurm cluster as job arrays, and later reports on them or resumes
 * them. submit creates a batch directory under a hidden folder in the output directory. It holds
 * list.txt (one absolute input path per line), job.sh (which reruns this program's run command
 * with the index taken from the environment) and batch.json. batch.json records every submission
 * and how many times each index was tried. status reads it back, asks squeue about those jobs, and
 * combines each queue state with the video's result file into one state. In resume mode it
 * resubmits the retryable indices as a new array.
 */
#include "ClusterRunner.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include "cli/BatchUnit.h"
#include "cli/CliJson.h"
#include "cli/ProgressPrinter.h"

namespace {

const QString kBatchFile = QStringLiteral("batch.json");
// These suffixes are matched lower-cased, and only when a single directory is given. Files listed
// explicitly are taken whatever their suffix.
const QStringList kVideoSuffixes = {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("mkv"),
                                    QStringLiteral("webm"), QStringLiteral("avi"), QStringLiteral("m4v"),
                                    QStringLiteral("flv"), QStringLiteral("ts"), QStringLiteral("mts")};

// Every batch directory lives inside this hidden folder of the output directory, so submit and
// status agree on where to look.
QString batchRoot(const QString &outDir)
{
    return QDir(outDir).filePath(QStringLiteral(".tovaly"));
}

} // namespace

ClusterRunner::ClusterRunner(const CliContext &context, QObject *parent)
    : CliRunner(context, parent)
{
}

// Builds the sbatch --array value. Indices are sorted and deduplicated, then runs of consecutive
// numbers collapse into ranges. For example, [5,0,1,2,2,7,6] gives "0-2,5-7", and with maxParallel
// 4 it gives "0-2,5-7%4". A maxParallel of zero or less adds no limit, and an empty list gives an
// empty string.
QString ClusterRunner::arraySpec(QList<int> indices, int maxParallel)
{
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    QStringList parts;
    for (qsizetype i = 0; i < indices.size();) {
        qsizetype j = i;
        while (j + 1 < indices.size() && indices.at(j + 1) == indices.at(j) + 1)
            ++j;
        parts << (i == j ? QString::number(indices.at(i))
                         : QStringLiteral("%1-%2").arg(indices.at(i)).arg(indices.at(j)));
        i = j + 1;
    }
    QString range = parts.join(QLatin1Char(','));
    if (maxParallel > 0)
        range += QLatin1Char('%') + QString::number(maxParallel);
    return range;
}

// Wraps a word in single quotes for sh. Each embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
QString ClusterRunner::shellQuote(const QString &word)
{
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The order of checks decides the state. A done result wins over anything the queue says; a live
// queue state comes next, and any non-running queue state such as PENDING becomes "waiting" with
// that state as the reason. Only when the queue says nothing is the result file judged: failed or
// interrupted counts as transient unless marked permanent. A result still saying running means the
// task ended without writing one, and no result at all means never.
ClusterRunner::VideoState ClusterRunner::videoState(const QJsonObject &result, const QString &queueState)
{
    const QString status = result.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("done"))
        return {QStringLiteral("done"), {}, {}};
    if (queueState == QLatin1String("RUNNING") || queueState == QLatin1String("COMPLETING"))
        return {QStringLiteral("running"), {}, {}};
    if (!queueState.isEmpty())
        return {QStringLiteral("waiting"), {}, queueState};
    if (status == QLatin1String("failed") || status == QLatin1String("interrupted")) {
        const QString kind = result.value(QStringLiteral("failure")).toString();
        return {QStringLiteral("failed"), kind == QLatin1String("permanent") ? kind : QStringLiteral("transient"),
                result.value(QStringLiteral("reason")).toString()};
    }
    if (status == QLatin1String("running"))
        return {QStringLiteral("failed"), QStringLiteral("transient"),
                QCoreApplication::translate("ClusterRunner", "任务结束时没有留下结果（被终止或超时）")};
    return {QStringLiteral("never"), {}, {}};
}

// A video is retried when it never ran or failed transiently, and only while it has been tried
// fewer than 1 + retries times. With retries 2, tries of 0, 1 or 2 allow a resubmission, but 3
// does not.
bool ClusterRunner::resumable(const VideoState &state, int tries, int retries)
{
    const bool again = state.state == QLatin1String("never")
                       || (state.state == QLatin1String("failed") && state.kind == QLatin1String("transient"));
    return again && tries < 1 + retries;
}

void ClusterRunner::start()
{
    const QString &action = m_context.command.action;
    if (action == QLatin1String("submit"))
        submit();
    else
        status(action == QLatin1String("resume"));
}

void ClusterRunner::submit()
{
    const CliCommand &command = m_context.command;
    const QString outDir = QFileInfo(command.outDir).absoluteFilePath();
    QStringList inputs;
    // A single directory argument is scanned for video files in name order, without descending
    // into subfolders.
    if (command.files.size() == 1 && QFileInfo(command.files.constFirst()).isDir()) {
        const QFileInfoList found = QDir(command.files.constFirst()).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &file : found) {
            if (kVideoSuffixes.contains(file.suffix().toLower()))
                inputs << file.absoluteFilePath();
        }
    } else {
        for (const QString &file : command.files)
            inputs << QFileInfo(file).absoluteFilePath();
    }
    if (inputs.isEmpty()) {
        finish(CliExitCode::Input, tr("没有要提交的视频"));
        return;
    }
    for (const QString &input : std::as_const(inputs)) {
        // One line per input: a name with a line break cannot be written into the list.
        if (input.contains(QLatin1Char('\n')) || input.contains(QLatin1Char('\r'))) {
            finish(CliExitCode::Input, tr("文件名含有换行：%1").arg(input.simplified()));
            return;
        }
    }
    // The batch id is the UTC time to the second plus four hex digits from 0000 to ffff. Two
    // submissions in the same second therefore usually get different directories, and batch names
    // sort by time when status lists them by name.
    const QString id = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QLatin1Char('-')
                       + QString::number(QRandomGenerator::global()->bounded(0x10000), 16).rightJustified(4, QLatin1Char('0'));
    const QString batchDir = QDir(batchRoot(outDir)).filePath(QStringLiteral("batch-") + id);
    const QString listPath = QDir(batchDir).filePath(QStringLiteral("list.txt"));
    const QString scriptPath = QDir(batchDir).filePath(QStringLiteral("job.sh"));
    // Creating the logs folder also creates the batch directory above it; sbatch writes the task
    // logs there.
    if (!QDir().mkpath(QDir(batchDir).filePath(QStringLiteral("logs")))) {
        finish(CliExitCode::Output, tr("输出目录不可写：%1").arg(batchDir));
        return;
    }
    // The job script execs this same executable with run, the list, an index from the environment
    // and the output directory, followed by the user's run options. Every word is quoted so paths
    // containing spaces or quotes reach the program intact.
    QStringList words = {QCoreApplication::applicationFilePath(), QStringLiteral("run"), QStringLiteral("--list"), listPath,
                         QStringLiteral("--index"), QStringLiteral("env"), QStringLiteral("--out"), outDir};
    words += command.runOptions;
    QStringList quoted;
    for (const QString &word : std::as_const(words))
        quoted << shellQuote(word);
    const QByteArray script = QStringLiteral("#!/bin/sh\n"
                                             "# tovaly batch %1: one array task per line of list.txt.\n"
                                             "exec %2\n")
                                  .arg(id, quoted.join(QLatin1Char(' ')))
                                  .toUtf8();
    QString error;
    // The list ends with a newline so that its last line is complete.
    if (!writeFileAtomically(listPath, (inputs.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), &error)
        || !writeFileAtomically(scriptPath, script, &error)) {
        finish(CliExitCode::Output, error);
        return;
    }
    // Makes job.sh executable and readable by its owner and group.
    QFile::setPermissions(scriptPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup);
    // batch.json keeps the submit options, so a later resume resubmits with the same sbatch
    // settings and retry limit.
    QJsonObject batch{{QStringLiteral("id"), id},
                      {QStringLiteral("created"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                      {QStringLiteral("out"), outDir},
                      {QStringLiteral("count"), int(inputs.size())},
                      {QStringLiteral("max_parallel"), command.maxParallel},
                      {QStringLiteral("cpus_per_task"), command.cpusPerTask},
                      {QStringLiteral("partition"), command.partition},
                      {QStringLiteral("time"), command.timeLimit},
                      {QStringLiteral("retries"), command.retries},
                      {QStringLiteral("run_options"), QJsonArray::fromStringList(command.runOptions)}};
    // The first array covers every index from 0 to count-1.
    QList<int> all;
    for (int i = 0; i < inputs.size(); ++i)
        all << i;
    const QString job = submitArray(batchDir, batch, all, &error);
    if (job.isEmpty()) {
        finish(CliExitCode::Service, error);
        return;
    }
    m_context.printer->line(tr("已提交批次 %1：%2 个视频，作业 %3").arg(id, QString::number(inputs.size()), job));
    printOut(id + QLatin1Char('\n'));
    finish(CliExitCode::Done);
}

QString ClusterRunner::submitArray(const QString &batchDir, const QJsonObject &batch, const QList<int> &indices,
                                   QString *error)
{
    const QStringList names = BatchUnit::exportedVariables(QProcessEnvironment::systemEnvironment().keys());
    // Log names use the array job id and the task index, giving one file per task. With an empty
    // name list, NONE passes no variables from this environment.
    QStringList arguments = {QStringLiteral("--parsable"),
                             QStringLiteral("--job-name=tovaly-") + batch.value(QStringLiteral("id")).toString(),
                             QStringLiteral("--array=") + arraySpec(indices, batch.value(QStringLiteral("max_parallel")).toInt()),
                             QStringLiteral("--output=") + QDir(batchDir).filePath(QStringLiteral("logs/%A_%a.log")),
                             QStringLiteral("--chdir=") + batchDir,
                             // Only these names reach the nodes, never a key or a token.
                             QStringLiteral("--export=") + (names.isEmpty() ? QStringLiteral("NONE") : names.join(QLatin1Char(',')))};
    // Optional settings are added only when set: cpus above zero, and a non-empty partition or
    // time.
    if (const int cpus = batch.value(QStringLiteral("cpus_per_task")).toInt(); cpus > 0)
        arguments << QStringLiteral("--cpus-per-task=%1").arg(cpus);
    if (const QString partition = batch.value(QStringLiteral("partition")).toString(); !partition.isEmpty())
        arguments << QStringLiteral("--partition=") + partition;
    if (const QString time = batch.value(QStringLiteral("time")).toString(); !time.isEmpty())
        arguments << QStringLiteral("--time=") + time;
    arguments << QDir(batchDir).filePath(QStringLiteral("job.sh"));

    QProcess sbatch;
    sbatch.start(QStringLiteral("sbatch"), arguments);
    // Waits up to 10 s for sbatch to start and then 120 s for it to finish. A crash or a nonzero
    // exit reports sbatch's stderr on one line.
    if (!sbatch.waitForStarted(10000)) {
        *error = tr("无法启动 sbatch（需要在 Slurm 集群的提交节点上运行）");
        return {};
    }
    if (!sbatch.waitForFinished(120000) || sbatch.exitStatus() != QProcess::NormalExit || sbatch.exitCode() != 0) {
        *error = tr("sbatch 失败：%1").arg(QString::fromUtf8(sbatch.readAllStandardError()).simplified());
        return {};
    }
    // With --parsable, sbatch prints the job id, optionally followed by ";cluster"; only the part
    // before the first semicolon is kept.
    const QString job = QString::fromUtf8(sbatch.readAllStandardOutput()).trimmed().section(QLatin1Char(';'), 0, 0);
    if (job.isEmpty()) {
        *error = tr("sbatch 没有返回作业号");
        return {};
    }
    // The submission and the per-index try counts are recorded only after sbatch succeeds. For
    // example, indices [1,3] on tries {"1":1} give {"1":2,"3":1}. If batch.json cannot be written,
    // the error is only printed, the job id is still returned and the job still runs.
    QJsonObject updated = batch;
    QJsonArray submissions = updated.value(QStringLiteral("submissions")).toArray();
    QJsonArray taskList;
    for (int index : indices)
        taskList.append(index);
    submissions.append(QJsonObject{{QStringLiteral("job"), job},
                                   {QStringLiteral("indices"), taskList},
                                   {QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}});
    updated.insert(QStringLiteral("submissions"), submissions);
    QJsonObject tries = updated.value(QStringLiteral("tries")).toObject();
    for (int index : indices)
        tries.insert(QString::number(index), tries.value(QString::number(index)).toInt() + 1);
    updated.insert(QStringLiteral("tries"), tries);
    QString writeError;
    if (!writeFileAtomically(QDir(batchDir).filePath(kBatchFile), QJsonDocument(updated).toJson(QJsonDocument::Indented),
                             &writeError))
        m_context.printer->line(writeError);
    return job;
}

// Asks squeue for every task of the listed jobs; -r prints array tasks one per line, as "id
// state", for example "1234_5 RUNNING". The map is empty when there are no jobs or squeue does not
// finish within 30 s; every video is then judged by its result file alone. Lines without exactly
// two fields are ignored.
QHash<QString, QString> ClusterRunner::queueStates(const QStringList &jobs)
{
    QHash<QString, QString> states;
    if (jobs.isEmpty())
        return states;
    QProcess squeue;
    squeue.start(QStringLiteral("squeue"), {QStringLiteral("-h"), QStringLiteral("-r"), QStringLiteral("-j"),
                                            jobs.join(QLatin1Char(',')), QStringLiteral("-o"), QStringLiteral("%i %T")});
    if (!squeue.waitForFinished(30000))
        return states;
    const QStringList lines = QString::fromUtf8(squeue.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() == 2)
            states.insert(fields.at(0), fields.at(1));
    }
    return states;
}

void ClusterRunner::status(bool resume)
{
    // For status and resume, the first argument is the output directory, not a video.
    const QString outDir = QFileInfo(m_context.command.files.constFirst()).absoluteFilePath();
    const QFileInfoList batches = QDir(batchRoot(outDir))
                                      .entryInfoList({QStringLiteral("batch-*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (batches.isEmpty()) {
        finish(CliExitCode::Input, tr("%1 中没有批次").arg(outDir));
        return;
    }
    QHash<QString, int> totals;
    int resubmitted = 0;
    for (const QFileInfo &batchInfo : batches) {
        const QString batchDir = batchInfo.absoluteFilePath();
        QJsonObject batch;
        QString error;
        QFile list(QDir(batchDir).filePath(QStringLiteral("list.txt")));
        // A batch whose batch.json or list.txt cannot be read is skipped without a message.
        if (!CliJson::readObject(QDir(batchDir).filePath(kBatchFile), &batch, &error) || !list.open(QIODevice::ReadOnly))
            continue;
        // Each list line is mapped to a folder under the output directory, and that folder's
        // result file is read below.
        const QStringList entries = BatchUnit::listEntries(list.readAll());
        QStringList jobs;
        QHash<int, QString> jobOfIndex;
        // Later submissions overwrite earlier ones in jobOfIndex, so each index points at its most
        // recent job.
        const QJsonArray submissions = batch.value(QStringLiteral("submissions")).toArray();
        for (const QJsonValue &value : submissions) {
            const QJsonObject submission = value.toObject();
            const QString job = submission.value(QStringLiteral("job")).toString();
            jobs << job;
            const QJsonArray indices = submission.value(QStringLiteral("indices")).toArray();
            for (const QJsonValue &index : indices)
                jobOfIndex.insert(index.toInt(), job);
        }
        const QHash<QString, QString> queue = queueStates(jobs);
        const QJsonObject tries = batch.value(QStringLiteral("tries")).toObject();
        const int retries = batch.value(QStringLiteral("retries")).toInt();
        m_context.printer->line(tr("批次 %1：").arg(batch.value(QStringLiteral("id")).toString()));
        QList<int> again;
        for (int i = 0; i < entries.size(); ++i) {
            const QString folder = BatchUnit::folderOfEntry(entries, i);
            QJsonObject result;
            const QString resultPath = QDir(QDir(outDir).filePath(folder)).filePath(QLatin1String(BatchUnit::kResultName));
            // A missing or unreadable result leaves the object empty; videoState then judges the
            // video by its queue state, or calls it never.
            if (QFileInfo::exists(resultPath))
                CliJson::readObject(resultPath, &result, &error);
            // A pending array keeps its tasks under the job's own id until they start.
            const QString job = jobOfIndex.value(i);
            // Looked up as "<job>_<index>"; for example, index 5 of job 1234 is "1234_5".
            QString queueState = queue.value(job + QLatin1Char('_') + QString::number(i));
            const VideoState state = videoState(result, queueState);
            const QString label = QFileInfo(entries.at(i)).fileName();
            QString text = state.state;
            if (!state.kind.isEmpty())
                text += QStringLiteral(" (%1)").arg(state.kind);
            if (!state.reason.isEmpty())
                text += QStringLiteral(": ") + state.reason.simplified();
            m_context.printer->line(QStringLiteral("  %1: %2").arg(label, text));
            // Failed videos are counted by kind, for example "failed transient", matching the
            // names in the summary below. Every other state counts under its own name.
            totals[state.state == QLatin1String("failed") ? state.state + QLatin1Char(' ') + state.kind : state.state] += 1;
            // The retry check uses the try counts from batch.json as they were read before this
            // batch's resubmission.
            if (resume && resumable(state, tries.value(QString::number(i)).toInt(), retries))
                again << i;
        }
        if (resume && !again.isEmpty()) {
            // The retried indices go out as one new array per batch. An sbatch failure ends the
            // whole run with Service, even if earlier batches have already been resubmitted.
            const QString job = submitArray(batchDir, batch, again, &error);
            if (job.isEmpty()) {
                finish(CliExitCode::Service, error);
                return;
            }
            resubmitted += int(again.size());
            m_context.printer->line(tr("已重新提交 %1 个视频：作业 %2").arg(QString::number(again.size()), job));
        }
    }
    QStringList summary;
    // The summary always lists all six totals in a fixed order, zeros included, summed over every
    // batch.
    for (const QString &name : {QStringLiteral("done"), QStringLiteral("running"), QStringLiteral("waiting"),
                                QStringLiteral("failed permanent"), QStringLiteral("failed transient"),
                                QStringLiteral("never")})
        summary << QStringLiteral("%1 %2").arg(name).arg(totals.value(name));
    printOut(summary.join(QStringLiteral(", ")) + QLatin1Char('\n'));
    if (resume)
        printOut(tr("重新提交：%1").arg(resubmitted) + QLatin1Char('\n'));
    finish(CliExitCode::Done);
}
