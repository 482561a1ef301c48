/*
 * Checks whether a child process ends when the process that started it is killed with SIGKILL,
 * which gives it no chance to clean up. A helper program is given a mode and a child command line.
 * It prints the child's process id and, for some children, one more line once the child is set up.
 * The test reads those lines, kills the helper, and then polls /proc to see whether the child is
 * still alive.
 */
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

#include "TestSupport.h"

namespace {

// Gone, or a zombie waiting for whoever adopted it to collect it.
bool isRunning(qint64 pid)
{
    // If /proc has no entry for the pid, the process is gone, so a failed open reads as not
    // running.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state letter follows the command name, which is in parentheses and may itself contain
    // ')' or spaces, so the last ')' is used. For "123 (fake-hang) S ...", close is 14 and the
    // state 'S' is at 16.
    const qsizetype close = line.lastIndexOf(')');
    // The bounds check makes sure a state byte exists after ") ". A zombie ('Z') has exited, so it
    // counts as not running.
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z';
}

} // namespace

class TestProcessLifetime : public QObject
{
    Q_OBJECT

private slots:
    // A program killed outright runs no clean-up: only the kernel can end what it started.
    void childEndsWithAKilledParent_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("child");
        QTest::addColumn<bool>("outlives");
        QTest::addColumn<int>("readyLines"); // the child's process id, then what the child prints when set up

        const QString hang = tovaly::test::fakeProgram(QStringLiteral("fake-hang"));
        // In "tied" mode the helper starts the child through ProcessLifetime, so the child must
        // not outlive it.
        QTest::newRow("tool started through ProcessLifetime") << "tied" << QStringList{hang} << false << 1;
        // In "plain" mode the same child is started without that tie, and it is expected to
        // survive the kill.
        QTest::newRow("tool started bare (the fault)") << "plain" << QStringList{hang} << true << 1;
        // This child is started plainly but asked to end with its parent by itself. It prints a
        // second line when ready, so two lines are read.
        QTest::newRow("stand-in service that ends with its parent")
            << "plain"
            << QStringList{QStringLiteral(TOVALY_LOCALSERVICE), QStringLiteral("--exit-with-parent"),
                           QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")}
            << false << 2;
    }

    void childEndsWithAKilledParent()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, child);
        QFETCH(bool, outlives);
        QFETCH(int, readyLines);

        QProcess starter;
        starter.start(tovaly::test::fakeProgram(QStringLiteral("tovaly-child-starter")), QStringList{mode} + child);
        QVERIFY(starter.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(starter.canReadLine(), 10000);
        // The first line is the child's pid. A line that does not parse gives 0, which the check
        // below rejects.
        const qint64 childPid = starter.readLine().trimmed().toLongLong();
        // The remaining ready lines are read before the kill, so the child is fully set up first.
        for (int line = 1; line < readyLines; ++line) {
            QTRY_VERIFY_WITH_TIMEOUT(starter.canReadLine(), 10000);
            starter.readLine();
        }
        QVERIFY(childPid > 0);
        QVERIFY(isRunning(childPid));

        ::kill(static_cast<pid_t>(starter.processId()), SIGKILL);
        QVERIFY(starter.waitForFinished(5000));
        // The child is killed before the assertion, so a failed check leaves no stray process
        // behind.
        if (outlives) {
            QTest::qWait(1000);
            const bool running = isRunning(childPid);
            ::kill(static_cast<pid_t>(childPid), SIGKILL);
            QVERIFY(running);
        } else {
            // The child must be gone or a zombie within one second of its parent's death.
            QTRY_VERIFY_WITH_TIMEOUT(!isRunning(childPid), 1000);
        }
    }
};

QTEST_GUILESS_MAIN(TestProcessLifetime)
#include "tst_processlifetime.moc"
