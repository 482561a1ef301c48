#pragma once

#include <functional>

#include <QCoreApplication>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "cli/CliExitCode.h"

// The rules of one array task of a batch (`tovaly run --list FILE --index I`), kept apart from the
// flow so that each can be checked with a table: which line it takes, which folder that line gets,
// whether a lock on the folder still stands, how a failure is classed, and how the tasks' result
// files join into one report. Nothing here starts a process or names a scheduler's program.
class BatchUnit final
{
    Q_DECLARE_TR_FUNCTIONS(BatchUnit)

public:
    BatchUnit() = delete;

    static constexpr const char *kResultName = "result.json";
    static constexpr const char *kLockName = ".tovaly-lock";
    static constexpr const char *kReportName = "report.json";
    // A lock from another machine with no scheduler job to ask about is trusted this long.
    static constexpr qint64 kForeignLockSeconds = 48 * 3600;

    // The inputs of a list file: one per line, blank lines and lines starting with '#' left out,
    // surrounding spaces and a Windows line end trimmed.
    static QStringList listEntries(const QByteArray &text);
    // "--index I" or "--index env" (SLURM_ARRAY_TASK_ID, else JOB_COMPLETION_INDEX); false with a reason.
    static bool resolveIndex(const QString &indexText, const QHash<QString, QString> &environment, int count, int *index,
                             QString *error);
    // The folder of entry index: the same on every node, and unique among the list's entries (an
    // earlier entry with the same file name keeps the plain name).
    static QString folderOfEntry(const QStringList &entries, int index);

    // "permanent": retrying the same input cannot help (bad input, a file that fails its check, wrong
    // usage, a tool missing on the node); "transient": a retry may help (a service, the network, the
    // output folder, a killed or timed-out task).
    static QString failureKind(CliExitCode code);

    enum class LockVerdict { Free, Held, Stale };
    // Whether a lock file's holder still works on the folder. pidAlive answers for a process of this
    // machine; jobAlive for a scheduler job: 1 alive, 0 gone, -1 cannot tell. ownJob is the scheduler
    // job of the asking task: a lock of that same job and task is an earlier run of it (a requeue).
    static LockVerdict judgeLock(const QJsonObject &lock, const QString &thisHost, const QString &ownJob, qint64 nowSecs,
                                 const std::function<bool(qint64)> &pidAlive,
                                 const std::function<int(const QString &)> &jobAlive);

    // The engine's ids of this task, from the environment: {"engine", "job", "task"}; empty when no
    // array engine started it.
    static QJsonObject engineIds(const QHash<QString, QString> &environment);
    // The scheduler's job id to ask about for a lock ("1234_5" for an array task); empty without one.
    static QString schedulerJob(const QJsonObject &engine);

    // One report, in the shape `tovaly run` writes, from the tasks' result files (any order): the
    // entries sorted by their list index, the settings of the first, the earliest start.
    static QJsonObject joinResults(const QList<QJsonObject> &results, const QString &updated);

    // The names of the environment variables a job may carry to the nodes: what the program needs
    // to find its tools, folders and endpoints, never a key, token, secret or password.
    static QStringList exportedVariables(const QStringList &names);
};
