/*
 * Tests how the program starts from the desktop. A data-driven case checks
 * AppStartup::startupFiles, which picks a project and a video out of the command-line arguments
 * using a working directory. Two more cases run the real executable as a child process, offscreen
 * and inside the test's isolated home, so it reads the settings the test wrote and writes logs
 * where logText reads them. init wipes the logs and the recent-project list before each test, so
 * any log marker found afterwards comes from the current run.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "app/ProjectStore.h"
#include "desktop/AppStartup.h"

#include <csignal>

// The program as the desktop starts it: the files it is handed, and a termination request while
// start-up still waits on a box of its own.
using tovaly::test::fixturePath;

namespace {

// Concatenates every tovaly_*.log file in name order and skips files that cannot be opened. A
// missing folder gives an empty string, so polling before the child has logged anything simply
// fails the contains check.
QString logText()
{
    const QDir logs(tovaly::test::homeDirectory() + QStringLiteral("/.local/share/TovalySoft/TovalySoft/logs"));
    QString text;
    const QStringList files = logs.entryList({QStringLiteral("tovaly_*.log")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

void clearLogs()
{
    // Deleting the whole folder means logText sees only what the next child writes.
    QDir(tovaly::test::homeDirectory() + QStringLiteral("/.local/share/TovalySoft/TovalySoft/logs")).removeRecursively();
}

// The real program, offscreen, in the test's own home (so it reads the settings the test wrote).
void startProgram(QProcess &program, const QStringList &arguments, const QString &workingDirectory)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Dropping QT_MEDIA_BACKEND keeps the caller's choice of Qt media backend out of the child.
    env.remove(QStringLiteral("QT_MEDIA_BACKEND"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(workingDirectory);
    // The child's stderr goes into the test output; its stdout stays unread in the QProcess
    // buffer.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(TOVALY_BINARY_DIR "/src/TovalySoft"), arguments);
}

} // namespace

class TestDesktopStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { tovaly::test::isolateHome(); }

    void init()
    {
        clearLogs();
        // Without this, a project registered by an earlier test would be reopened by the next
        // child start.
        AppSettings::clearRecentProjects();
        AppSettings::sync();
    }

    void startupFiles_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("video");
        QTest::newRow("nothing") << QStringList{} << QString() << QString();
        QTest::newRow("relative video") << QStringList{"talk.mp4"} << QString() << "/work/dir/talk.mp4";
        QTest::newRow("absolute video") << QStringList{"/v/a b.mov"} << QString() << "/v/a b.mov";
        // The percent-encoded file URL must be decoded into a UTF-8 local path.
        QTest::newRow("file url") << QStringList{"file:///v/%E8%AE%B2%E5%BA%A7.mkv"} << QString() << "/v/讲座.mkv";
        QTest::newRow("web address ignored") << QStringList{"https://example.invalid/a.mp4"} << QString() << QString();
        QTest::newRow("options ignored") << QStringList{"--debug", "-x", "a.mp4"} << QString() << "/work/dir/a.mp4";
        QTest::newRow("first video counts") << QStringList{"a.mp4", "b.mp4"} << QString() << "/work/dir/a.mp4";
        // "../p.TOVALY" resolves against /work/dir to /work/p.TOVALY; the upper-case suffix still
        // counts as a project, and the earlier video is still reported.
        QTest::newRow("project wins") << QStringList{"a.mp4", "../p.TOVALY"} << "/work/p.TOVALY"
                                      << "/work/dir/a.mp4";
        // With two projects the later one is kept, and a file URL works for projects too.
        QTest::newRow("last project") << QStringList{"/p/one.tovaly", "file:///p/two.tovaly"} << "/p/two.tovaly"
                                      << QString();
    }

    void startupFiles()
    {
        QFETCH(QStringList, arguments);
        const AppStartup::StartupFiles files = AppStartup::startupFiles(arguments, QStringLiteral("/work/dir"));
        QTEST(files.project, "project");
        QTEST(files.video, "video");
    }

    // "TovalySoft talk.mp4", as the desktop entry runs it: the video is imported as a drop would.
    void videoOnTheCommandLineIsImported()
    {
        const QString folder = QDir(tovaly::test::homeDirectory()).filePath(QStringLiteral("videos"));
        QDir().mkpath(folder);
        const QString video = QDir(folder).filePath(QStringLiteral("讲座.mp4"));
        // QFile::copy fails when the target exists, so a leftover from an earlier run is removed
        // first.
        QFile::remove(video);
        QVERIFY(QFile::copy(fixturePath(QStringLiteral("sample_16x9.mp4")), video));

        QProcess program;
        startProgram(program, {QStringLiteral("讲座.mp4")}, folder);
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("video_import_success")), 60000);
        QVERIFY2(logText().contains(QStringLiteral("onFileSelected: ") + video), qPrintable(logText()));
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        AppSettings::sync();
        // Synced first so the comparison sees the value the child process wrote.
        QCOMPARE(AppSettings::lastImportDirectory(), folder);
    }

    // A box that start-up opens before the main loop runs (here: the last project's video is gone)
    // waits in a loop of its own. A termination request then still ends the program, cleanly.
    void terminationDuringAStartUpBoxEndsTheProgram()
    {
        // A saved project whose video does not exist, made the most recent one, so a start with no
        // arguments tries to reopen it and stops at the missing-video box.
        ProjectContext project;
        project.videoPath = QDir(tovaly::test::homeDirectory()).filePath(QStringLiteral("gone/talk.mp4"));
        project.fileName = QStringLiteral("talk.mp4");
        project.clips.resize(1);
        project.clips[0].aiEndTime = project.clips[0].endTime = 3.0;
        const QString path = QDir(tovaly::test::homeDirectory()).filePath(QStringLiteral("last.tovaly"));
        QString error;
        QVERIFY2(ProjectStore::save(project, path, &error), qPrintable(error));
        AppSettings::addRecentProject(path, project.fileName);
        AppSettings::sync();

        QProcess program;
        startProgram(program, {}, tovaly::test::homeDirectory());
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("project video missing")), 60000);
        QTest::qWait(500); // the box is up
        ::kill(pid_t(program.processId()), SIGTERM);
        const bool ended = program.waitForFinished(15000);
        // A child that ignored the signal is killed so it does not outlive the test; the verdict
        // still uses `ended`, taken before the kill.
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
        }
        QVERIFY2(ended, "the program went on running without its window");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // app_exit must be the last thing logged, so shutdown ran to the end; on failure the last
        // 400 characters are shown.
        QVERIFY2(logText().trimmed().endsWith(QStringLiteral("app_exit")), qPrintable(logText().right(400)));
    }
};

// The test process itself has no GUI; only the child shows windows.
QTEST_GUILESS_MAIN(TestDesktopStart)
#include "tst_desktopstart.moc"
