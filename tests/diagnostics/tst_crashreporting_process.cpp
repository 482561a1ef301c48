/*
 * Exercises crash reporting end to end with real processes: a helper program, and the application
 * itself, are made to crash and then started again to deliver the report to a LocalService that
 * records what it receives. initTestCase isolates the home directory, starts the service and
 * builds a DSN that points at it. init clears any injected faults before each test. runHelper
 * starts the helper in "crash" or "send" mode and decodes how it ended, pending lists the report
 * files queued in the database directory the helper prints, and reports() reads everything the
 * service has received. Because received reports pile up across tests, each test compares counts
 * taken before and after its own runs.
 */
#include <QtTest>

#include <csignal>

#include "LocalService.h"
#include "TestSupport.h"

using tovaly::test::LocalService;

namespace {

// Outcome of one helper run. After a timeout every field keeps its default (empty database,
// exitCode -1, signal 0). When a signal ended the helper, exitCode stays -1.
struct Run
{
    QString database; // first line of the helper's output
    int exitCode = -1;
    int signal = 0;   // the signal that ended it, 0 when it exited
    QString errors;
};

// Runs the crash helper in this test's private home; the shell only reports how it ended.
Run runHelper(const QString &mode, const QByteArray &dsn)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A null array, as in the "unset" case, removes the variable entirely. A non-null one, even an
    // unparseable one, is passed through as is.
    if (dsn.isNull())
        environment.remove(QStringLiteral("TOVALY_SENTRY_DSN"));
    else
        environment.insert(QStringLiteral("TOVALY_SENTRY_DSN"), QString::fromUtf8(dsn));
    process.setProcessEnvironment(environment);
    // The shell runs the helper and then prints its status, so a death by signal shows up as 128
    // plus the signal number instead of as a QProcess crash. For example, SIGSEGV (11) prints
    // "status=139".
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("\"$0\" \"$1\"; echo \"status=$?\""),
                   tovaly::test::fakeProgram(QStringLiteral("tovaly-crash-helper")), mode});
    Run run;
    // Without a finished process the default Run is returned, and the caller's signal or exit-code
    // comparison fails.
    if (!process.waitForFinished(30000))
        return run;
    // SkipEmptyParts drops the empty piece after the final newline, so the last entry is the
    // shell's "status=" line.
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.database = lines.value(0);
    // mid(7) skips the seven characters of "status=". "status=139" gives 139, which becomes signal
    // 11, while "status=3" gives exit code 3.
    const int status = lines.value(lines.size() - 1).mid(7).toInt();
    if (status > 128)
        run.signal = status - 128;
    else
        run.exitCode = status;
    // Standard error is kept whole so tests can look for the helper's messages about refused or
    // unreadable reports.
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Only the names of the *.json files directly in the directory are returned, and the list is empty
// when the directory does not exist.
QStringList pending(const QString &database)
{
    return QDir(database).entryList({QStringLiteral("*.json")}, QDir::Files);
}

} // namespace

// Real crashes of a helper program and of the application itself, reported at the next start to
// the stand-in's crash sink.
class TestCrashReportingProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        m_dsn = "http://testkey42@" + m_service.baseUrl().mid(7).toUtf8() + "/42";
    }

    // Clearing faults first keeps a status injected by an earlier test, even a failed one, from
    // changing how the sink answers here.
    void init()
    {
        QVERIFY(m_service.clearFaults());
    }

    // One crash run must queue exactly one report. The next "send" start must deliver it to the
    // sink, with the DSN's key and project, the release, the user and the breadcrumbs, and leave
    // nothing queued.
    void crashIsReportedAtTheNextStart()
    {
        const Run crash = runHelper(QStringLiteral("crash"), m_dsn);
        QCOMPARE(crash.signal, SIGSEGV);
        QCOMPARE(pending(crash.database).size(), 1);
        // The count is taken after the crash run, because reports from earlier tests stay in the
        // service's list.
        const int before = reports().size();

        const Run send = runHelper(QStringLiteral("send"), m_dsn);
        QCOMPARE(send.exitCode, 0);
        QCOMPARE(pending(crash.database), QStringList());
        const QJsonArray received = reports();
        QCOMPARE(received.size(), before + 1);
        const QJsonObject report = received.last().toObject();
        QCOMPARE(report.value(QStringLiteral("project")).toString(), QStringLiteral("42"));
        QCOMPARE(report.value(QStringLiteral("sentryKey")).toString(), QStringLiteral("testkey42"));
        QCOMPARE(report.value(QStringLiteral("contentType")).toString(), QStringLiteral("application/x-sentry-envelope"));
        const QJsonObject event = report.value(QStringLiteral("event")).toObject();
        QCOMPARE(event.value(QStringLiteral("release")).toString(), QStringLiteral("tovaly@" TOVALY_VERSION));
        QCOMPARE(event.value(QStringLiteral("level")).toString(), QStringLiteral("fatal"));
        QCOMPARE(event.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString(),
                 QStringLiteral("uid-crash-7"));
        QCOMPARE(event.value(QStringLiteral("user")).toObject().value(QStringLiteral("email")).toString(),
                 QStringLiteral("crash@example.com"));
        // The envelope header and the event inside it must carry the same event id.
        QCOMPARE(report.value(QStringLiteral("header")).toObject().value(QStringLiteral("event_id")).toString(),
                 event.value(QStringLiteral("event_id")).toString());
        // A breadcrumb the helper logged before crashing must travel inside the crash report.
        bool sawEvent = false;
        for (const QJsonValue &crumb : event.value(QStringLiteral("breadcrumbs")).toObject().value(QStringLiteral("values")).toArray())
            sawEvent = sawEvent || crumb.toObject().value(QStringLiteral("message")).toString()
                                       == QStringLiteral("helper_event {\"step\":1}");
        QVERIFY(sawEvent);
        QCOMPARE(event.value(QStringLiteral("exception")).toObject().value(QStringLiteral("values")).toArray()
                     .first().toObject().value(QStringLiteral("type")).toString(),
                 QStringLiteral("SIGSEGV"));
        // A positive seconds timestamp of this size rules out a missing or zero time.
        QVERIFY(event.value(QStringLiteral("timestamp")).toDouble() > 1.6e9);

        // The crashing frame, resolved against the helper's own build with its debug information,
        // names the function that wrote through the null pointer.
        const QJsonArray frames = event.value(QStringLiteral("exception")).toObject().value(QStringLiteral("values"))
                                      .toArray().first().toObject().value(QStringLiteral("stacktrace")).toObject()
                                      .value(QStringLiteral("frames")).toArray();
        // The last frame is taken as the crashing one. Its hexadecimal address is used to find the
        // loaded image that contains it.
        QVERIFY(frames.size() >= 2);
        const quint64 crashing = frames.last().toObject().value(QStringLiteral("instruction_addr")).toString().toULongLong(nullptr, 16);
        const QString helper = QFileInfo(tovaly::test::fakeProgram(QStringLiteral("tovaly-crash-helper"))).canonicalFilePath();
        QJsonObject image;
        // An image matches when its start is at or below the address and the address lies before
        // start plus size. If none matches, the image stays empty and the code_file comparison
        // fails.
        for (const QJsonValue &value : event.value(QStringLiteral("debug_meta")).toObject().value(QStringLiteral("images")).toArray()) {
            const QJsonObject candidate = value.toObject();
            const quint64 start = candidate.value(QStringLiteral("image_addr")).toString().toULongLong(nullptr, 16);
            if (crashing >= start && crashing < start + quint64(candidate.value(QStringLiteral("image_size")).toInteger()))
                image = candidate;
        }
        QCOMPARE(QFileInfo(image.value(QStringLiteral("code_file")).toString()).canonicalFilePath(), helper);
        // Only the lengths of the two identifiers are checked: 40 characters for the code id and
        // 36 for the debug id.
        QCOMPARE(image.value(QStringLiteral("code_id")).toString().size(), 40);
        QCOMPARE(image.value(QStringLiteral("debug_id")).toString().size(), 36);
        // addr2line resolves addresses relative to the file, so the image start is subtracted
        // first. A crash at 0x55550001234 in an image at 0x55550000000 is looked up as 0x1234.
        const quint64 offset = crashing - image.value(QStringLiteral("image_addr")).toString().toULongLong(nullptr, 16);
        QProcess addr2line;
        // -f prints the function name on the first line, and -C demangles it.
        addr2line.start(QStringLiteral("addr2line"), {QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"), helper,
                                                      QStringLiteral("0x%1").arg(offset, 0, 16)});
        QVERIFY(addr2line.waitForFinished(30000));
        const QString resolved = QString::fromUtf8(addr2line.readAllStandardOutput());
        // Only the start is compared, because addr2line follows the function name with a newline
        // and the source position.
        QVERIFY2(resolved.startsWith(QStringLiteral("tovaly_helper_crashes_here")), qPrintable(resolved));

        // The start after sends nothing.
        QCOMPARE(runHelper(QStringLiteral("send"), m_dsn).exitCode, 0);
        QCOMPARE(reports().size(), before + 1);
    }

    // Per sink status, whether the report stays queued. 503 and 429 keep it for a later start,
    // while 400 discards it and logs the refusal.
    void sinkAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("kept");
        QTest::newRow("503 waits for the next start") << 503 << true;
        QTest::newRow("429 waits for the next start") << 429 << true;
        QTest::newRow("400 is dropped") << 400 << false;
    }

    // The injected status applies to the crash route only during the first "send". After faults
    // are cleared, a second "send" delivers whatever was kept. In every case nothing is left
    // queued, and the service gains one report only in the kept cases.
    void sinkAnswers()
    {
        QFETCH(int, status);
        QFETCH(bool, kept);
        const Run crash = runHelper(QStringLiteral("crash"), m_dsn);
        QCOMPARE(crash.signal, SIGSEGV);
        QVERIFY(m_service.setFault(QStringLiteral("crash"), {{QStringLiteral("status"), status}}));
        const int before = reports().size();
        const Run send = runHelper(QStringLiteral("send"), m_dsn);
        QCOMPARE(send.exitCode, 0);
        QCOMPARE(pending(crash.database).size(), kept ? 1 : 0);
        QCOMPARE(send.errors.contains(QStringLiteral("refused a report (HTTP %1)").arg(status)), !kept);
        QVERIFY(m_service.clearFaults());
        QCOMPARE(runHelper(QStringLiteral("send"), m_dsn).exitCode, 0);
        QCOMPARE(pending(crash.database), QStringList());
        QCOMPARE(reports().size(), before + (kept ? 1 : 0));
    }

    // The first "send" only learns the database path. Twenty-five reports are then written with
    // ascending ages, and a send refused with 503 must trim the queue to the twenty newest.
    void atMostTwentyWait()
    {
        const QString database = runHelper(QStringLiteral("send"), m_dsn).database;
        QVERIFY(!database.isEmpty());
        for (int i = 0; i < 25; ++i) {
            // Ids are zero-padded to 32 digits, so i = 5 gives 31 zeros followed by 5, and sorting
            // the names matches numeric order.
            const QString id = QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0'));
            const QString path = tovaly::test::writeFile(QDir(database).filePath(id + QStringLiteral(".json")),
                                                         "{\"event_id\":\"" + id.toLatin1() + "\"}");
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The file is set to be modified i - 100 seconds ago, so file 0 is oldest (100 s) and
            // file 24 newest (76 s). The five oldest, ids 0 to 4, are the ones removed.
            file.setFileTime(QDateTime::currentDateTime().addSecs(i - 100), QFileDevice::FileModificationTime);
        }
        QVERIFY(m_service.setFault(QStringLiteral("crash"), {{QStringLiteral("status"), 503}}));
        QCOMPARE(runHelper(QStringLiteral("send"), m_dsn).exitCode, 0);
        QStringList left = pending(database);
        QCOMPARE(left.size(), 20);
        left.sort();
        QCOMPARE(left.first(), QStringLiteral("%1.json").arg(5, 32, 10, QLatin1Char('0'))); // the oldest went
        QVERIFY(m_service.clearFaults());
        QCOMPARE(runHelper(QStringLiteral("send"), m_dsn).exitCode, 0);
        QCOMPARE(pending(database), QStringList());
    }

    // A real crash report is cut to half its size so it no longer parses. The next start must log
    // its name as unreadable, delete it, and send nothing.
    void truncatedReportIsDropped()
    {
        const Run crash = runHelper(QStringLiteral("crash"), m_dsn);
        QCOMPARE(crash.signal, SIGSEGV);
        const QString name = pending(crash.database).value(0);
        QFile file(QDir(crash.database).filePath(name));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() / 2));
        file.close();
        const int before = reports().size();
        const Run send = runHelper(QStringLiteral("send"), m_dsn);
        QCOMPARE(send.exitCode, 0);
        QVERIFY2(send.errors.contains(QStringLiteral("Dropped an unreadable crash report: ") + name), qPrintable(send.errors));
        QCOMPARE(pending(crash.database), QStringList());
        QCOMPARE(reports().size(), before);
    }

    // Both an absent DSN and one that does not parse count as no DSN.
    void noDsnNoTrace_data()
    {
        QTest::addColumn<QByteArray>("dsn");
        QTest::newRow("unset") << QByteArray();
        QTest::newRow("garbage") << QByteArray("::not a dsn::");
    }

    // The database is removed first. The crashing helper still prints the path it would use, but
    // must create nothing there, and the "send" start exits with 3 without sending.
    void noDsnNoTrace()
    {
        QFETCH(QByteArray, dsn);
        const QString data = QDir(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))).filePath(QStringLiteral("TovalySoft/TovalySoft/sentry-db"));
        QDir(data).removeRecursively();
        const int before = reports().size();
        const Run crash = runHelper(QStringLiteral("crash"), dsn);
        QCOMPARE(crash.signal, SIGSEGV);
        QCOMPARE(crash.database, data);
        QVERIFY(!QFileInfo::exists(data));
        QCOMPARE(runHelper(QStringLiteral("send"), dsn).exitCode, 3); // not enabled
        QVERIFY(!QFileInfo::exists(data));
        QCOMPARE(reports().size(), before);
    }

    // The application itself, offscreen: killed by SIGSEGV, its report arrives when it starts again.
    void realProgram()
    {
        // The path comes from a build-time definition and must point at an executable build of the
        // application.
        const QString program = QStringLiteral(TOVALY_BINARY_DIR "/src/TovalySoft");
        QVERIFY(QFileInfo(program).isExecutable());
        const QString database = QDir(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))).filePath(QStringLiteral("TovalySoft/TovalySoft/sentry-db"));
        QDir(database).removeRecursively();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TOVALY_SENTRY_DSN"), QString::fromUtf8(m_dsn));
        // The offscreen platform lets the window start without a display. The session bus is
        // disabled through its address variable.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        const int before = reports().size();

        // The first instance is crashed from outside with SIGSEGV, which QProcess reports as
        // CrashExit, and must leave exactly one queued report.
        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(program);
        QVERIFY(first.waitForStarted());
        // The handler is in place once the database exists; the window follows.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(database).isDir(), 20000);
        // Waiting for the logs directory too lets startup go further before the signal is sent.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QDir(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")))
                                                       .filePath(QStringLiteral("TovalySoft/TovalySoft/logs"))),
                                 20000);
        ::kill(pid_t(first.processId()), SIGSEGV);
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        QCOMPARE(pending(database).size(), 1);

        // The second instance sends in the background after starting, so the received count and
        // the emptied queue are polled rather than read once.
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(program);
        QVERIFY(second.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(reports().size(), before + 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(pending(database), QStringList(), 10000);
        const QJsonObject event = reports().last().toObject().value(QStringLiteral("event")).toObject();
        QCOMPARE(event.value(QStringLiteral("release")).toString(), QStringLiteral("tovaly@" TOVALY_VERSION));
        QCOMPARE(event.value(QStringLiteral("exception")).toObject().value(QStringLiteral("values")).toArray()
                     .first().toObject().value(QStringLiteral("type")).toString(),
                 QStringLiteral("SIGSEGV"));
        // The second instance is asked to terminate and is killed if it does not exit within ten
        // seconds, so no process outlives the test.
        second.terminate();
        if (!second.waitForFinished(10000)) {
            second.kill();
            second.waitForFinished(5000);
        }
    }

private:
    // Asks the service's control endpoint for every crash report received since it started, oldest
    // first, as the last() lookups assume.
    QJsonArray reports() const
    {
        return m_service.control("GET", QStringLiteral("/_control/crash-reports")).json()
            .value(QStringLiteral("reports")).toArray();
    }

    // One service is started once for all tests. Its faults are reset in init.
    LocalService m_service;
    // DSN with key testkey42 and project 42, passed to every helper run except the no-DSN cases.
    QByteArray m_dsn;
};

// No GUI application is needed here: the only windows belong to the separate processes.
QTEST_GUILESS_MAIN(TestCrashReportingProcess)
#include "tst_crashreporting_process.moc"
