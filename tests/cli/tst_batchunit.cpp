/*
 * Exercises the pieces of one batch task in isolation and then the built command-line program as a
 * whole. The pure functions are each driven by data rows: reading the list file, picking the task
 * index from a number or the scheduler's environment, naming each entry's output folder, classing
 * exit codes, judging an existing lock, collecting scheduler ids, joining per-task results,
 * filtering exported variable names, building array specs, quoting for /bin/sh, classing a video's
 * state and retry chance, and parsing batch command lines. Each slot ending in _data only adds
 * rows; QTest then runs the slot of the same name once per row, fetching columns by name. The one
 * shared state is the local service member, started in initTestCase before any slot, whose
 * exported environment reaches the child processes started in taskHonoursTheLock.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "LocalService.h"
#include "TestSupport.h"
#include "cli/BatchUnit.h"
#include "cli/ClusterRunner.h"
#include "cli/CliCommandParser.h"
#include "cli/ReportRunner.h"

// One task of a batch: which line and folder it takes, when a lock on the folder stands, how a failure
// is classed, how results join into report.json, what a job carries to the nodes; and the real program
// as an array task against a held, a stale and no lock (no scheduler needed).
class TestBatchUnit : public QObject
{
    Q_OBJECT

    using Hash = QHash<QString, QString>;

private slots:
    // Runs once before every other slot: home is isolated first, then the service is started and
    // its settings exported into this process's environment, so later QProcess children that copy
    // systemEnvironment inherit them.
    void initTestCase()
    {
        tovaly::test::isolateHome();
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        m_service.exportEnvironment();
    }

    void listEntries()
    {
        // Carriage returns and bare newlines both end a line, empty lines and lines starting with
        // # after blanks are dropped, outer blanks are trimmed while the inner blank of "/v/b
        // c.mp4" is kept, and a last line with no newline still counts.
        QCOMPARE(BatchUnit::listEntries("a.mp4\r\n\n  # a note\n /v/b c.mp4 \r\nlast.mov"),
                 QStringList({"a.mp4", "/v/b c.mp4", "last.mov"}));
        QVERIFY(BatchUnit::listEntries("\n\n").isEmpty());
    }

    // The list length is fixed at 3 in resolveIndex below, so accepted indices run from 0 to 2 and
    // "3" is refused as past the end.
    void resolveIndex_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<Hash>("environment");
        QTest::addColumn<int>("index"); // -1: refused

        QTest::newRow("number") << "2" << Hash{} << 2;
        QTest::newRow("first") << "0" << Hash{} << 0;
        QTest::newRow("past the end") << "3" << Hash{} << -1;
        // The word "env" means the index comes from the environment rather than from the argument
        // itself.
        QTest::newRow("slurm") << "env" << Hash{{"SLURM_ARRAY_TASK_ID", "1"}} << 1;
        QTest::newRow("kubernetes") << "env" << Hash{{"JOB_COMPLETION_INDEX", "2"}} << 2;
        // With both variables set the Slurm one wins, so the row expects 0 and not the 2 from
        // JOB_COMPLETION_INDEX.
        QTest::newRow("slurm before kubernetes")
            << "env" << Hash{{"SLURM_ARRAY_TASK_ID", "0"}, {"JOB_COMPLETION_INDEX", "2"}} << 0;
        QTest::newRow("env without engine") << "env" << Hash{} << -1;
        // A Slurm range form such as "1-2" is not a number and must be refused, not read as 1.
        QTest::newRow("env not a number") << "env" << Hash{{"SLURM_ARRAY_TASK_ID", "1-2"}} << -1;
        QTest::newRow("negative") << "-1" << Hash{} << -1;
    }

    void resolveIndex()
    {
        QFETCH(QString, given);
        QFETCH(Hash, environment);
        QFETCH(int, index);
        // Preset to -1 and compared only on success, so a refusal may leave it unchanged.
        int found = -1;
        QString error;
        const bool ok = BatchUnit::resolveIndex(given, environment, 3, &found, &error);
        QCOMPARE(ok, index >= 0);
        // Ties the message to the outcome: every refusal must carry error text and every success
        // must leave it empty.
        QCOMPARE(error.isEmpty(), ok);
        if (ok)
            QCOMPARE(found, index);
    }

    // Every task computes its folder alone: two inputs with one name must not share a folder,
    // and the answer cannot depend on which task asks first.
    void folderOfEntry()
    {
        // Folders come from the file's base name; the clash count ignores case but the entry keeps
        // its own spelling, so talk, talk-2, other and then Talk-3 for the third of the
        // talk/talk/Talk stems.
        const QStringList entries{"/a/talk.mp4", "/b/talk.mp4", "/c/other.mov", "/d/Talk.mkv"};
        QCOMPARE(BatchUnit::folderOfEntry(entries, 0), QStringLiteral("talk"));
        QCOMPARE(BatchUnit::folderOfEntry(entries, 1), QStringLiteral("talk-2"));
        QCOMPARE(BatchUnit::folderOfEntry(entries, 2), QStringLiteral("other"));
        QCOMPARE(BatchUnit::folderOfEntry(entries, 3), QStringLiteral("Talk-3"));
    }

    void failureKind_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("kind");
        // Done maps to an empty kind, meaning no failure at all.
        QTest::newRow("done") << int(CliExitCode::Done) << "";
        QTest::newRow("usage") << int(CliExitCode::Usage) << "permanent";
        QTest::newRow("not a video") << int(CliExitCode::Input) << "permanent";
        QTest::newRow("tool missing") << int(CliExitCode::Tool) << "permanent";
        QTest::newRow("check failed") << int(CliExitCode::Check) << "permanent";
        // Service, output and interruption failures are transient, while usage, input, tool and
        // check failures above are permanent.
        QTest::newRow("service") << int(CliExitCode::Service) << "transient";
        QTest::newRow("output") << int(CliExitCode::Output) << "transient";
        QTest::newRow("killed or timed out") << int(CliExitCode::Interrupted) << "transient";
    }

    void failureKind()
    {
        QFETCH(int, code);
        QFETCH(QString, kind);
        QCOMPARE(BatchUnit::failureKind(CliExitCode(code)), kind);
    }

    void judgeLock_data()
    {
        QTest::addColumn<QJsonObject>("lock");
        QTest::addColumn<bool>("pidAlive");
        // Tri-state scheduler answer for the lock's job: 1 running, 0 gone, -1 the scheduler
        // cannot tell.
        QTest::addColumn<int>("jobAlive");
        QTest::addColumn<int>("verdict");

        // Clock fixed at 1,000,000 seconds; a lock's since is now minus age, so the default age of
        // 60 gives a fresh lock and kForeignLockSeconds + 1 gives one just past the limit.
        const qint64 now = 1'000'000;
        const auto lock = [now](const QString &host, const QString &job, qint64 age = 60) {
            QJsonObject object{{"host", host}, {"pid", 4242}, {"since", double(now - age)}};
            // The engine block is added only when a job is named; with job "7" and task "3" the
            // lock's scheduler job differs from the caller's own "9_3".
            if (!job.isEmpty())
                object.insert("engine", QJsonObject{{"engine", "slurm"}, {"job", job}, {"task", "3"}});
            return object;
        };
        const int held = int(BatchUnit::LockVerdict::Held), stale = int(BatchUnit::LockVerdict::Stale);
        QTest::newRow("no lock") << QJsonObject{} << true << 1 << int(BatchUnit::LockVerdict::Free);
        QTest::newRow("unreadable") << QJsonObject{{"unreadable", true}} << true << 1 << stale;
        // Same host, no engine block: only the pid callback matters, and a live pid keeps the lock
        // held.
        QTest::newRow("here, process alive") << lock("me", "") << true << -1 << held;
        QTest::newRow("here, process gone") << lock("me", "") << false << 1 << stale;
        // Same host with a live pid, yet the scheduler says job 7 is gone: the scheduler's answer
        // outranks pid liveness, since the pid may now belong to another process.
        QTest::newRow("here, pid reused by another job") << lock("me", "7") << true << 0 << stale;
        QTest::newRow("here, scheduler cannot tell") << lock("me", "7") << true << -1 << held;
        // On another node the pid cannot be checked, so pidAlive false is ignored and the running
        // job keeps the lock held.
        QTest::newRow("other node, job running") << lock("n2", "7") << false << 1 << held;
        QTest::newRow("other node, job gone") << lock("n2", "7") << true << 0 << stale;
        // When the scheduler cannot tell, a foreign lock is judged by age alone: 60 seconds is
        // held, kForeignLockSeconds + 1 is stale.
        QTest::newRow("other node, cannot tell, fresh") << lock("n2", "7") << true << -1 << held;
        QTest::newRow("other node, cannot tell, old")
            << lock("n2", "7", BatchUnit::kForeignLockSeconds + 1) << true << -1 << stale;
        QTest::newRow("other node, no job, fresh") << lock("n2", "") << true << -1 << held;
        QTest::newRow("other node, no job, old") << lock("n2", "", BatchUnit::kForeignLockSeconds + 1) << true << -1
                                                 << stale;
        // The lock names job 9 task 3, the caller's own "9_3", and that job is running, yet the
        // lock is stale because it was left by an earlier attempt of this same task.
        QTest::newRow("requeue of this very task") << lock("n2", "9") << true << 1 << stale;
    }

    void judgeLock()
    {
        QFETCH(QJsonObject, lock);
        QFETCH(bool, pidAlive);
        QFETCH(int, jobAlive);
        QFETCH(int, verdict);
        const auto verdictOf = BatchUnit::judgeLock(
            lock, QStringLiteral("me"), QStringLiteral("9_3"), 1'000'000, [&](qint64) { return pidAlive; },
            [&](const QString &) { return jobAlive; });
        QCOMPARE(int(verdictOf), verdict);
    }

    void engineIds()
    {
        // SLURM_JOB_ID is present but ignored for the job name: schedulerJob joins the array job
        // id and task id into "40_2".
        const QJsonObject slurm = BatchUnit::engineIds(
            {{"SLURM_ARRAY_JOB_ID", "40"}, {"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_JOB_ID", "43"}});
        QCOMPARE(slurm.value("engine").toString(), QStringLiteral("slurm"));
        QCOMPARE(BatchUnit::schedulerJob(slurm), QStringLiteral("40_2"));
        // Kubernetes yields a task number from JOB_COMPLETION_INDEX but no scheduler job, and an
        // empty environment yields an empty object.
        const QJsonObject kubernetes = BatchUnit::engineIds({{"JOB_COMPLETION_INDEX", "5"}, {"HOSTNAME", "pod-5"}});
        QCOMPARE(kubernetes.value("task").toString(), QStringLiteral("5"));
        QVERIFY(BatchUnit::schedulerJob(kubernetes).isEmpty());
        QVERIFY(BatchUnit::engineIds({}).isEmpty());
    }

    void joinResults()
    {
        const QJsonObject settings{{"count", 3}, {"ratio", "9:16"}};
        const QList<QJsonObject> results{
            {{"index", 2}, {"input", "/v/c.mp4"}, {"status", "failed"}, {"failure", "permanent"},
             {"started", "2026-12-14T10:05:00.000Z"}, {"settings", settings}},
            {{"index", 0}, {"input", "/v/a.mp4"}, {"status", "done"}, {"started", "2026-12-14T10:00:00.000Z"},
             {"settings", settings}},
        };
        // Results arrive out of order (index 2 before 0); the report orders inputs by index, takes
        // the earliest started time, uses the given time as updated, and lifts the shared settings
        // to the top.
        const QJsonObject report = BatchUnit::joinResults(results, QStringLiteral("2026-12-14T11:00:00.000Z"));
        QCOMPARE(report.value("started").toString(), QStringLiteral("2026-12-14T10:00:00.000Z"));
        QCOMPARE(report.value("updated").toString(), QStringLiteral("2026-12-14T11:00:00.000Z"));
        QCOMPARE(report.value("settings").toObject(), settings);
        const QJsonArray inputs = report.value("inputs").toArray();
        QCOMPARE(inputs.size(), 2);
        QCOMPARE(inputs.at(0).toObject().value("input").toString(), QStringLiteral("/v/a.mp4"));
        QCOMPARE(inputs.at(1).toObject().value("failure").toString(), QStringLiteral("permanent"));
        // Settings lifted to the report are removed from each input entry, so they appear once.
        QVERIFY(!inputs.at(0).toObject().contains("settings"));
    }

    // What reaches the nodes by name only; a key or a token never does.
    void exportedVariables()
    {
        // Names holding a key, a secret, a token or a session file are dropped, and so are DISPLAY
        // and foreign keys; the kept names come back in alphabetical order.
        QCOMPARE(BatchUnit::exportedVariables({"TOVALY_API_BASE_URL", "TOVALY_OPENAI_API_KEY", "TOVALY_REFRESH_TOKEN",
                                               "PATH", "HOME", "AWS_SECRET_ACCESS_KEY", "OPENAI_API_KEY", "DISPLAY",
                                               "TOVALY_SESSION_FILE", "TOVALY_USE_STANDIN"}),
                 QStringList({"HOME", "PATH", "TOVALY_API_BASE_URL", "TOVALY_USE_STANDIN"}));
    }

    void arraySpec_data()
    {
        QTest::addColumn<QList<int>>("indices");
        QTest::addColumn<int>("maxParallel");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all, throttled") << QList<int>{0, 1, 2} << 2 << "0-2%2";
        QTest::newRow("one") << QList<int>{4} << 0 << "4";
        // Indices are sorted and deduplicated to 1,2,5,7,8, consecutive runs collapse to ranges,
        // and %3 is appended; with maxParallel 0, as in the row above, no throttle suffix is
        // written.
        QTest::newRow("gaps, unordered, twice") << QList<int>{7, 1, 2, 5, 8, 2} << 3 << "1-2,5,7-8%3";
    }

    void arraySpec()
    {
        QFETCH(QList<int>, indices);
        QFETCH(int, maxParallel);
        QFETCH(QString, expected);
        QCOMPARE(ClusterRunner::arraySpec(indices, maxParallel), expected);
    }

    void shellQuote()
    {
        // The job script is read by /bin/sh: a name with a quote, a blank or a $ stays one word.
        QTemporaryDir dir;
        // The name holds a quote, $HOME, backticks and blanks; any quoting slip would expand the
        // variable, run x, or split the word so printf %s joins the pieces without their blanks,
        // and the output would no longer equal the name.
        const QString odd = dir.filePath(QStringLiteral("it's $HOME `x`.txt"));
        QProcess sh;
        // sh -c sees the quoted name as printf's single argument, so its output must be the name
        // byte for byte.
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + ClusterRunner::shellQuote(odd)});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), odd);
    }

    void videoState_data()
    {
        QTest::addColumn<QJsonObject>("result");
        // Queue is the scheduler's state for the task; empty means the task is no longer in the
        // queue.
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("tries");
        // Resumable is judged with a limit of 2 retries, that is 3 tries in all: 2 tries still
        // resumable, 3 not.
        QTest::addColumn<bool>("resumable"); // with 2 retries

        QTest::newRow("done") << QJsonObject{{"status", "done"}} << "" << "done" << "" << 1 << false;
        // A done result wins over a queue state that still shows the old task completing.
        QTest::newRow("done, old task still completing")
            << QJsonObject{{"status", "done"}} << "COMPLETING" << "done" << "" << 1 << false;
        QTest::newRow("running") << QJsonObject{{"status", "running"}} << "RUNNING" << "running" << "" << 1 << false;
        QTest::newRow("queued") << QJsonObject{} << "PENDING" << "waiting" << "" << 1 << false;
        // No result and nothing queued means the task never ran, which may be started again.
        QTest::newRow("never ran") << QJsonObject{} << "" << "never" << "" << 1 << true;
        QTest::newRow("not a video")
            << QJsonObject{{"status", "failed"}, {"failure", "permanent"}, {"reason", "not a video"}} << ""
            << "failed" << "permanent" << 1 << false;
        QTest::newRow("service down")
            << QJsonObject{{"status", "failed"}, {"failure", "transient"}} << "" << "failed" << "transient" << 1 << true;
        QTest::newRow("cancelled") << QJsonObject{{"status", "interrupted"}, {"failure", "transient"}} << ""
                                   << "failed" << "transient" << 2 << true;
        // A result still saying running while the queue is empty means the task died without
        // writing; it counts as a transient failure.
        QTest::newRow("killed without a word") << QJsonObject{{"status", "running"}} << "" << "failed" << "transient"
                                               << 1 << true;
        // Third try already used against 2 retries, so even a transient failure is no longer
        // resumable.
        QTest::newRow("retries used up") << QJsonObject{{"status", "failed"}, {"failure", "transient"}} << ""
                                         << "failed" << "transient" << 3 << false;
    }

    void videoState()
    {
        QFETCH(QJsonObject, result);
        QFETCH(QString, queue);
        QFETCH(QString, state);
        QFETCH(QString, kind);
        QFETCH(int, tries);
        QFETCH(bool, resumable);
        const ClusterRunner::VideoState found = ClusterRunner::videoState(result, queue);
        QCOMPARE(found.state, state);
        QCOMPARE(found.kind, kind);
        // resumable takes the classed state, the tries so far and the retry limit.
        QCOMPARE(ClusterRunner::resumable(found, tries, 2), resumable);
    }

    void parseBatchOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("task") << QStringList{"run", "--list", "l.txt", "--index", "env", "--out", "d"} << true;
        QTest::newRow("task by number") << QStringList{"run", "--list", "l.txt", "--index", "4", "--out", "d"} << true;
        // --list and --index must come together, a list excludes file arguments, and the index
        // must be a number or env.
        QTest::newRow("list without index") << QStringList{"run", "--list", "l.txt", "--out", "d"} << false;
        QTest::newRow("index without list") << QStringList{"run", "a.mp4", "--index", "0", "--out", "d"} << false;
        QTest::newRow("list and files") << QStringList{"run", "a.mp4", "--list", "l", "--index", "0", "--out", "d"}
                                        << false;
        QTest::newRow("bad index") << QStringList{"run", "--list", "l", "--index", "x", "--out", "d"} << false;
        QTest::newRow("report") << QStringList{"report", "d"} << true;
        QTest::newRow("report without dir") << QStringList{"report"} << false;
        QTest::newRow("submit") << QStringList{"cluster", "submit", "a.mp4", "b.mp4", "--out", "d", "--max-parallel",
                                               "2", "--retries", "0", "--time", "30", "--ratio", "1:1"}
                                << true;
        QTest::newRow("submit without out") << QStringList{"cluster", "submit", "a.mp4"} << false;
        // Cluster submit requires --out and refuses --jobs; a partition with a blank is refused
        // too.
        QTest::newRow("submit with jobs") << QStringList{"cluster", "submit", "a.mp4", "--out", "d", "--jobs", "2"}
                                          << false;
        QTest::newRow("partition with a blank") << QStringList{"cluster", "submit", "a", "--out", "d", "--partition",
                                                               "a b"}
                                                << false;
        QTest::newRow("status") << QStringList{"cluster", "status", "d"} << true;
        // Cluster status takes only the folder; run options and unknown actions such as cancel are
        // refused.
        QTest::newRow("status with run option") << QStringList{"cluster", "status", "d", "--count", "2"} << false;
        QTest::newRow("unknown action") << QStringList{"cluster", "cancel", "d"} << false;
        QTest::newRow("run cannot take cluster options") << QStringList{"run", "a", "--out", "d", "--retries", "1"}
                                                         << false;
    }

    void parseBatchOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        const CliCommand command = CliCommandParser::parse(arguments);
        QVERIFY2(command.error.isEmpty() == accepted, qPrintable(command.error));
        // Only the accepted submit row passes a.mp4 and b.mp4 with these values, so the field
        // checks apply to that row alone.
        if (accepted && arguments.contains(QStringLiteral("submit"))) {
            QCOMPARE(command.action, QStringLiteral("submit"));
            QCOMPARE(command.files, QStringList({"a.mp4", "b.mp4"}));
            QCOMPARE(command.maxParallel, 2);
            QCOMPARE(command.retries, 0);
            // Only the run options travel to the tasks.
            QCOMPARE(command.runOptions, QStringList({"--ratio", "1:1"}));
        }
    }

    // A result left "running" by a task that was killed (no lock, or a dead holder's) is a transient
    // failure in the report; one whose task still holds its lock stays running.
    void reportSettlesKilledTasks_data()
    {
        QTest::addColumn<int>("lockPid"); // 0: no lock file; -1: this test process
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("failure");
        QTest::newRow("no lock") << 0 << "failed" << "transient";
        // The row name treats this pid as one no live process holds.
        QTest::newRow("holder gone") << 999999999 << "failed" << "transient";
        QTest::newRow("holder alive") << -1 << "running" << "";
    }

    void reportSettlesKilledTasks()
    {
        QFETCH(int, lockPid);
        QFETCH(QString, status);
        QFETCH(QString, failure);
        QTemporaryDir dir;
        if (lockPid != 0) {
            QFile lock(dir.filePath(QLatin1String(BatchUnit::kLockName)));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            const qint64 pid = lockPid < 0 ? QCoreApplication::applicationPid() : lockPid;
            // The lock carries this machine's host name, so it is judged on the same-host path
            // where the pid decides.
            lock.write(QJsonDocument(QJsonObject{{"host", QSysInfo::machineHostName()},
                                                 {"pid", double(pid)},
                                                 {"since", double(QDateTime::currentSecsSinceEpoch())}})
                           .toJson());
        }
        // Only a running result is settled against the folder's lock; the done result on the next
        // check comes back unchanged.
        const QJsonObject settled = ReportRunner::settled({{"status", "running"}, {"input", "/v/a.mp4"}}, dir.path());
        QCOMPARE(settled.value("status").toString(), status);
        QCOMPARE(settled.value("failure").toString(), failure);
        QCOMPARE(ReportRunner::settled({{"status", "done"}}, dir.path()).value("status").toString(),
                 QStringLiteral("done"));
    }

    // The real program as one array task: a live task's lock is left alone, a dead one's is taken
    // over, the result is written beside the folder and joined by report.
    void taskHonoursTheLock()
    {
        QTemporaryDir dir;
        // Builds a list naming a text file with a video extension, so the task must fail on input
        // rather than on a missing file.
        const QString out = dir.filePath(QStringLiteral("out"));
        const QString notVideo = dir.filePath(QStringLiteral("notes.mp4"));
        QFile text(notVideo);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("this is no video\n");
        text.close();
        const QString list = dir.filePath(QStringLiteral("list.txt"));
        QFile listFile(list);
        QVERIFY(listFile.open(QIODevice::WriteOnly));
        listFile.write("notes.mp4\n"); // relative: read from the list's folder
        listFile.close();
        // Pre-creates the folder that folderOfEntry picks for notes.mp4, so the lock sits where
        // the task will look.
        QVERIFY(QDir().mkpath(out + QStringLiteral("/notes")));
        const QString lockPath = out + QStringLiteral("/notes/") + QLatin1String(BatchUnit::kLockName);
        const QString resultPath = out + QStringLiteral("/notes/result.json");

        // Truncate makes the second call replace the first lock instead of appending to it.
        const auto writeLock = [&](qint64 pid) {
            QFile lock(lockPath);
            QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
            lock.write(QJsonDocument(QJsonObject{{"host", QSysInfo::machineHostName()},
                                                 {"pid", double(pid)},
                                                 {"since", double(QDateTime::currentSecsSinceEpoch())}})
                           .toJson());
        };
        const auto runTask = [&](int *exitCode, QByteArray *err) {
            QProcess process;
            // Starts from this process's environment, which carries what initTestCase exported;
            // automatic sign-in with the consent script as browser, and SLURM_ARRAY_TASK_ID 0, so
            // --index env resolves to the list's only line.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("TOVALY_CLI_SIGN_IN"), QStringLiteral("auto"));
            environment.insert(QStringLiteral("BROWSER"), QStringLiteral(TOVALY_SOURCE_DIR "/scripts/follow-consent.sh"));
            environment.insert(QStringLiteral("SLURM_ARRAY_TASK_ID"), QStringLiteral("0"));
            process.setProcessEnvironment(environment);
            process.start(QStringLiteral(TOVALY_BINARY_DIR "/src/cli/tovaly"),
                          {QStringLiteral("run"), QStringLiteral("--list"), list, QStringLiteral("--index"),
                           QStringLiteral("env"), QStringLiteral("--out"), out});
            // The task starts the whole pipeline, hence the two-minute limit.
            QVERIFY(process.waitForFinished(120000));
            *exitCode = process.exitCode();
            *err = process.readAllStandardError();
        };

        // Held by a live process of this machine (this test): the task leaves the folder alone.
        writeLock(QCoreApplication::applicationPid());
        int exitCode = -1;
        QByteArray err;
        runTask(&exitCode, &err);
        // A lock held by a live local process is skipped with exit code 0: no result is written
        // and the lock stays.
        QCOMPARE(exitCode, 0);
        QVERIFY(!QFile::exists(resultPath));
        QVERIFY(QFile::exists(lockPath));

        // Held by a process that has ended: taken over, and the bad input is a permanent failure.
        QProcess gone;
        // /bin/true ends at once, so its pid belongs to no running process; when processId gives
        // no positive value a fixed fallback pid is written instead.
        gone.start(QStringLiteral("/bin/true"));
        QVERIFY(gone.waitForFinished());
        writeLock(gone.processId() > 0 ? gone.processId() : 999999);
        runTask(&exitCode, &err);
        // Standard error is shown if the code is not the input failure expected for a file that is
        // no video.
        QVERIFY2(exitCode == int(CliExitCode::Input), err.constData());
        QJsonObject result;
        QFile resultFile(resultPath);
        QVERIFY2(resultFile.open(QIODevice::ReadOnly), err.constData());
        result = QJsonDocument::fromJson(resultFile.readAll()).object();
        QCOMPARE(result.value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(result.value("failure").toString(), QStringLiteral("permanent"));
        QCOMPARE(result.value("code").toInt(), int(CliExitCode::Input));
        QVERIFY(!result.value("reason").toString().isEmpty());
        QCOMPARE(result.value("index").toInt(), 0);
        // The relative list entry is stored as an absolute path resolved against the list's
        // folder.
        QCOMPARE(result.value("input").toString(), QFileInfo(notVideo).absoluteFilePath());
        // The task takes over the stale lock and removes it when it ends.
        QVERIFY(!QFile::exists(lockPath));

        // report joins it into the shape run writes.
        QProcess report;
        // The report subcommand reads the task results under out and writes report.json in the
        // joined shape.
        report.start(QStringLiteral(TOVALY_BINARY_DIR "/src/cli/tovaly"), {QStringLiteral("report"), out});
        QVERIFY(report.waitForFinished(60000));
        QCOMPARE(report.exitCode(), 0);
        QFile reportFile(out + QStringLiteral("/report.json"));
        QVERIFY(reportFile.open(QIODevice::ReadOnly));
        const QJsonObject joined = QJsonDocument::fromJson(reportFile.readAll()).object();
        QCOMPARE(joined.value("inputs").toArray().size(), 1);
        QCOMPARE(joined.value("inputs").toArray().at(0).toObject().value("failure").toString(),
                 QStringLiteral("permanent"));
        // Settings appear at the top of the joined report, as in joinResults above.
        QVERIFY(joined.contains("settings"));
    }

private:
    // Lives as long as the test object, so the service started in initTestCase serves every slot.
    tovaly::test::LocalService m_service;
};

// Builds a main with no GUI application that runs initTestCase and then every private slot in
// order.
QTEST_GUILESS_MAIN(TestBatchUnit)
#include "tst_batchunit.moc"
