#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include "cli/CliRunner.h"

// tovaly cluster submit | status | resume: a batch as one Slurm job array, one task per video, each
// task `tovaly run --list … --index env`. The batch lives in SHARED_DIR/.tovaly/batch-ID/ (the list,
// the job script, batch.json with the jobs submitted and the tries per video, the tasks' logs).
// The scheduler is only called as its own programs (sbatch, squeue), with argument lists.
class ClusterRunner final : public CliRunner
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClusterRunner)

public:
    explicit ClusterRunner(const CliContext &context, QObject *parent = nullptr);
    void start() override;

    // "0-2,5,7-8%K" for sbatch --array (no throttle when maxParallel is 0).
    static QString arraySpec(QList<int> indices, int maxParallel);
    // One word for /bin/sh, single-quoted.
    static QString shellQuote(const QString &word);
    // What a video of the batch is: "done", "running", "waiting", "failed" (kind "permanent" or
    // "transient", with a reason) or "never" (no result and no task in the queue). result is its
    // result.json (empty when none), queueState the scheduler's state of its task (empty when not queued).
    struct VideoState
    {
        QString state;
        QString kind;
        QString reason;
    };
    static VideoState videoState(const QJsonObject &result, const QString &queueState);
    // Whether resume runs the video again: a transient failure or never run, with tries left.
    static bool resumable(const VideoState &state, int tries, int retries);

private:
    void submit();
    void status(bool resume);
    // Submits the indices of a batch as one array; the scheduler's job id, or empty with a reason.
    QString submitArray(const QString &batchDir, const QJsonObject &batch, const QList<int> &indices, QString *error);
    // The scheduler's state of every queued task of the jobs, "JOB_TASK" → state.
    static QHash<QString, QString> queueStates(const QStringList &jobs);
};
