#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "TestSupport.h"
#include "app/RunLeftovers.h"

// A run killed outright (kill -9) leaves its temporary folders and an unchecked export; the next
// start removes exactly those, and nothing of a run that is still going.
class TestRunLeftovers : public QObject
{
    Q_OBJECT

private:
    struct Run
    {
        QString work;
        QString released;
    };

    // Starts the helper and waits until it has everything in place.
    static bool startRun(QProcess *process, const QStringList &arguments, Run *run)
    {
        process->start(QStringLiteral(TOVALY_RUNLEFTOVERS_HELPER), arguments);
        if (!process->waitForStarted(10000))
            return false;
        QByteArray line;
        while (!line.contains('\n')) {
            if (!process->waitForReadyRead(10000))
                return false;
            line += process->readAllStandardOutput();
        }
        const QStringList words = QString::fromLocal8Bit(line.trimmed()).split(QLatin1Char(' '));
        if (words.size() != 3 || words.at(0) != QLatin1String("ready"))
            return false;
        run->work = words.at(1);
        run->released = words.at(2);
        return true;
    }

    static QStringList journals(const QString &folder)
    {
        return QDir(folder).entryList({QStringLiteral("run-*")}, QDir::Files);
    }

private slots:
    void initTestCase() { tovaly::test::isolateHome(); }

    void killedRunIsCleanedUpAtTheNextStart()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("runs"));
        const QString temporary = root.filePath(QStringLiteral("tmp"));
        const QString exports = root.filePath(QStringLiteral("导出 片段"));
        QVERIFY(QDir().mkpath(temporary) && QDir().mkpath(exports));
        const QString userFile = tovaly::test::writeFile(QDir(exports).filePath(QStringLiteral("clip_002_2.mp4")), "mine");
        const QString userFolder = QDir(temporary).filePath(QStringLiteral("TovalySoft-abcdef"));
        QVERIFY(QDir().mkpath(userFolder));

        // This run has its own journal, with a folder of its own in it.
        QVERIFY(RunLeftovers::begin(folder).isEmpty());
        QVERIFY(RunLeftovers::isRecording());
        QTemporaryDir own(QDir(temporary).filePath(QStringLiteral("TovalySoft-XXXXXX")));
        RunLeftovers::recordFolder(own.path());

        QProcess process;
        Run run;
        QVERIFY(startRun(&process, {folder, temporary, exports}, &run));
        const QString partial = QDir(exports).filePath(QStringLiteral("clip_002_3.mp4"));
        const QString checked = QDir(exports).filePath(QStringLiteral("clip_002.mp4"));
        QVERIFY(QFileInfo::exists(partial) && QFileInfo::exists(run.work));
        QCOMPARE(journals(folder).size(), 4); // a journal and a lock for each run

        // Still running: its files are its own.
        QVERIFY(RunLeftovers::removeLeftoversOfEndedRuns(folder).isEmpty());
        QVERIFY(QFileInfo::exists(partial) && QFileInfo::exists(run.work));

        process.kill(); // SIGKILL: no clean-up of its own
        QVERIFY(process.waitForFinished(10000));
        const QStringList removed = RunLeftovers::removeLeftoversOfEndedRuns(folder);
        QCOMPARE(QSet<QString>(removed.begin(), removed.end()), (QSet<QString>{partial, run.work}));
        QVERIFY(!QFileInfo::exists(partial));
        QVERIFY(!QFileInfo::exists(run.work));
        // Never a checked clip, a file or folder the user made, a folder given up, or this run's.
        QVERIFY(QFileInfo::exists(checked));
        QVERIFY(QFileInfo::exists(userFile));
        QVERIFY(QFileInfo::exists(userFolder));
        QVERIFY(QFileInfo::exists(run.released));
        QVERIFY(QFileInfo::exists(own.path()));
        QCOMPARE(journals(folder).size(), 2); // only this run's
        QVERIFY(RunLeftovers::removeLeftoversOfEndedRuns(folder).isEmpty());
        RunLeftovers::release(own.path());
    }

    // A run that ends normally takes its journal with it.
    void cleanEndLeavesNoJournal()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("runs"));
        const QString temporary = root.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temporary));
        QProcess process;
        Run run;
        QVERIFY(startRun(&process, {folder, temporary, temporary, QStringLiteral("quit")}, &run));
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(journals(folder).isEmpty());
    }

    // A journal that names what the program never makes (a folder that is no temporary one, a
    // link) has that entry ignored.
    void journalEntriesAreCheckedBeforeRemoval()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("runs"));
        const QString precious = tovaly::test::writeFile(root.filePath(QStringLiteral("home/notes.txt")), "keep");
        const QString target = tovaly::test::writeFile(root.filePath(QStringLiteral("target.mp4")), "keep");
        const QString link = root.filePath(QStringLiteral("link.mp4"));
        QVERIFY(QFile::link(target, link));
        const QString linkedFolder = root.filePath(QStringLiteral("TovalySoft-linked"));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("home")), linkedFolder));
        tovaly::test::writeFile(
            QDir(folder).filePath(QStringLiteral("run-1-1.json")),
            QStringLiteral(R"({"folders":["%1","%2","relative-abcdef"],"files":["%3","relative.mp4"]})")
                .arg(root.filePath(QStringLiteral("home")), linkedFolder, link)
                .toUtf8());
        QVERIFY(RunLeftovers::removeLeftoversOfEndedRuns(folder).isEmpty());
        QVERIFY(QFileInfo::exists(precious));
        QVERIFY(QFileInfo::exists(target));
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(journals(folder).isEmpty()); // the journal itself is done with
    }
};

QTEST_GUILESS_MAIN(TestRunLeftovers)
#include "tst_runleftovers.moc"
