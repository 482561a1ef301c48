/*
 * Pure rules for one array task of a batch, each computed only from its arguments: which list
 * entry and folder the task gets, whether a folder's lock still stands, how an exit code is
 * classed, which scheduler ids the environment gives, and how the tasks' result files join into
 * one report. The environment, the clock and the liveness checks come in as arguments, so a table
 * of cases can drive every rule. folderOfEntry names folders with BatchRunner::outputFolderName,
 * the same rule a whole run uses.
 */
#include "BatchUnit.h"

#include <algorithm>

#include <QJsonArray>
#include <QRegularExpression>

#include "cli/BatchRunner.h"

// Trimming comes first, so a Windows line end is dropped and an indented "# note" also counts as a
// comment; entries keep their order, which gives each entry its index.
QStringList BatchUnit::listEntries(const QByteArray &text)
{
    QStringList entries;
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString entry = line.trimmed();
        if (!entry.isEmpty() && !entry.startsWith(QLatin1Char('#')))
            entries << entry;
    }
    return entries;
}

// With env, the Slurm index is preferred to the Kubernetes one. One to nine digits keep toInt
// inside int and rule out signs, so only count is left to check: with three entries "2" is taken
// and "3" refused, and with none every index fails. *index is written only on success.
bool BatchUnit::resolveIndex(const QString &indexText, const QHash<QString, QString> &environment, int count, int *index,
                             QString *error)
{
    QString text = indexText;
    if (indexText == QLatin1String("env")) {
        text = environment.value(QStringLiteral("SLURM_ARRAY_TASK_ID"));
        if (text.isEmpty())
            text = environment.value(QStringLiteral("JOB_COMPLETION_INDEX"));
        if (text.isEmpty()) {
            *error = tr("--index env：环境中没有 SLURM_ARRAY_TASK_ID 或 JOB_COMPLETION_INDEX");
            return false;
        }
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch()) {
        *error = tr("序号无效：%1").arg(text);
        return false;
    }
    const int value = text.toInt();
    if (value >= count) {
        *error = tr("序号 %1 超出列表（%2 项）").arg(text, QString::number(count));
        return false;
    }
    *index = value;
    return true;
}

// Replays the naming of entries 0 to index with the names taken so far, as a run over the whole
// list would, so each task reaches the same folder without seeing the others: for "a/talk.mp4" and
// "b/talk.mp4", entry 1 gets a name other than entry 0's. An empty list gives an empty name.
QString BatchUnit::folderOfEntry(const QStringList &entries, int index)
{
    QStringList taken;
    QString name;
    for (int i = 0; i <= index && i < entries.size(); ++i) {
        name = BatchRunner::outputFolderName(entries.at(i), taken);
        taken << name;
    }
    return name;
}

// Done has no kind and returns empty; Service, Output and Interrupted fall through the switch to
// transient.
QString BatchUnit::failureKind(CliExitCode code)
{
    switch (code) {
    case CliExitCode::Usage:
    case CliExitCode::Input:
    case CliExitCode::Tool:
    case CliExitCode::Check:
        return QStringLiteral("permanent");
    case CliExitCode::Done:
        return QString();
    case CliExitCode::Service:
    case CliExitCode::Output:
    case CliExitCode::Interrupted:
        break;
    }
    return QStringLiteral("transient");
}

// Checks run from surest to weakest. No host or pid: stale. On this host, a dead pid: stale. The
// asking task's own job: a requeued earlier run, stale. With a job id the scheduler decides (0
// stale, 1 held); when it cannot tell (-1), a lock of this host is held because its pid passed as
// alive. Any other lock is held until it is older than kForeignLockSeconds: at 48 h and one second
// it turns stale.
BatchUnit::LockVerdict BatchUnit::judgeLock(const QJsonObject &lock, const QString &thisHost, const QString &ownJob,
                                            qint64 nowSecs,
                                            const std::function<bool(qint64)> &pidAlive,
                                            const std::function<int(const QString &)> &jobAlive)
{
    if (lock.isEmpty())
        return LockVerdict::Free;
    const QString host = lock.value(QStringLiteral("host")).toString();
    const qint64 pid = qint64(lock.value(QStringLiteral("pid")).toDouble(0));
    const QString job = schedulerJob(lock.value(QStringLiteral("engine")).toObject());
    // A lock that names no holder was not written by a task: nobody can be waited for.
    if (host.isEmpty() || pid <= 0)
        return LockVerdict::Stale;
    if (host == thisHost && !pidAlive(pid))
        return LockVerdict::Stale;
    // The scheduler never runs one array task twice at once.
    if (!job.isEmpty() && job == ownJob)
        return LockVerdict::Stale;
    if (!job.isEmpty()) {
        const int alive = jobAlive(job);
        if (alive == 0)
            return LockVerdict::Stale;
        if (alive == 1 || host == thisHost)
            return LockVerdict::Held;
    } else if (host == thisHost) {
        return LockVerdict::Held;
    }
    const qint64 since = qint64(lock.value(QStringLiteral("since")).toDouble(0));
    return nowSecs - since > kForeignLockSeconds ? LockVerdict::Stale : LockVerdict::Held;
}

// Slurm array ids come first, then a plain Slurm job (no task, so schedulerJob gives the job
// alone), then a Kubernetes indexed job, whose job field is the HOSTNAME variable; anything else
// gives an empty object.
QJsonObject BatchUnit::engineIds(const QHash<QString, QString> &environment)
{
    const QString slurmJob = environment.value(QStringLiteral("SLURM_ARRAY_JOB_ID"));
    if (!slurmJob.isEmpty())
        return {{QStringLiteral("engine"), QStringLiteral("slurm")},
                {QStringLiteral("job"), slurmJob},
                {QStringLiteral("task"), environment.value(QStringLiteral("SLURM_ARRAY_TASK_ID"))},
                {QStringLiteral("job_id"), environment.value(QStringLiteral("SLURM_JOB_ID"))}};
    const QString plainSlurm = environment.value(QStringLiteral("SLURM_JOB_ID"));
    if (!plainSlurm.isEmpty())
        return {{QStringLiteral("engine"), QStringLiteral("slurm")}, {QStringLiteral("job"), plainSlurm}};
    const QString k8sIndex = environment.value(QStringLiteral("JOB_COMPLETION_INDEX"));
    if (!k8sIndex.isEmpty())
        return {{QStringLiteral("engine"), QStringLiteral("kubernetes")},
                {QStringLiteral("job"), environment.value(QStringLiteral("HOSTNAME"))},
                {QStringLiteral("task"), k8sIndex}};
    return {};
}

// Only Slurm ids are asked about, so a Kubernetes or empty engine gives an empty id, which
// judgeLock treats as no job. Job "1234" with task "5" gives "1234_5"; without a task, "1234".
QString BatchUnit::schedulerJob(const QJsonObject &engine)
{
    if (engine.value(QStringLiteral("engine")).toString() != QLatin1String("slurm"))
        return {};
    const QString job = engine.value(QStringLiteral("job")).toString();
    const QString task = engine.value(QStringLiteral("task")).toString();
    if (job.isEmpty())
        return {};
    return task.isEmpty() ? job : job + QLatin1Char('_') + task;
}

// Entries with equal index keep their given order, and one without an index counts as -1 and goes
// first. Settings come from the first sorted entry that has any and are stripped from every entry;
// the start is the smallest one compared as text, or updated when no entry has one.
QJsonObject BatchUnit::joinResults(const QList<QJsonObject> &results, const QString &updated)
{
    QList<QJsonObject> sorted = results;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("index")).toInt(-1) < b.value(QStringLiteral("index")).toInt(-1);
    });
    QJsonArray inputs;
    QJsonObject settings;
    QString started;
    for (QJsonObject entry : std::as_const(sorted)) {
        if (settings.isEmpty())
            settings = entry.value(QStringLiteral("settings")).toObject();
        const QString entryStart = entry.value(QStringLiteral("started")).toString();
        if (!entryStart.isEmpty() && (started.isEmpty() || entryStart < started))
            started = entryStart;
        entry.remove(QStringLiteral("settings"));
        inputs.append(entry);
    }
    return {{QStringLiteral("started"), started.isEmpty() ? updated : started},
            {QStringLiteral("updated"), updated},
            {QStringLiteral("settings"), settings},
            {QStringLiteral("inputs"), inputs}};
}

// A name passes when it is on the plain list or starts with TOVALY_ and contains none of the
// secret words in any case: TOVALY_API_BASE_URL passes, TOVALY_API_KEY does not. Sorting makes the
// same names give the same list.
QStringList BatchUnit::exportedVariables(const QStringList &names)
{
    static const QStringList kPlain = {QStringLiteral("PATH"), QStringLiteral("HOME"), QStringLiteral("LANG"),
                                       QStringLiteral("LC_ALL"), QStringLiteral("TZ"), QStringLiteral("USER"),
                                       QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_DATA_HOME"),
                                       QStringLiteral("XDG_STATE_HOME"), QStringLiteral("XDG_CACHE_HOME")};
    static const QRegularExpression secret(QStringLiteral("KEY|TOKEN|SECRET|PASSWORD|PASSWD|CREDENTIAL|SESSION"),
                                           QRegularExpression::CaseInsensitiveOption);
    QStringList kept;
    for (const QString &name : names) {
        const bool ours = name.startsWith(QLatin1String("TOVALY_"));
        if ((kPlain.contains(name) || ours) && !secret.match(name).hasMatch())
            kept << name;
    }
    kept.sort();
    return kept;
}
