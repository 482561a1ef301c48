#include <atomic>
#include <chrono>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

#include "../shell/MainWindowTestAccess.h"
#include "MediaProbe.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "app/ProjectAutosaver.h"
#include "app/ProjectContext.h"
#include "app/ProjectStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Projects from outside through the real window: a video path that is a FIFO or an address, a
// file the last run left that this run cannot open, and a video that changed since the save.
using tovaly::test::fixturePath;

namespace {

QString homePath(const QString &name)
{
    return QDir(tovaly::test::homeDirectory()).filePath(name);
}

// A project with two clips for the video at videoPath, written as the program writes it, with
// the given fingerprint and a last change to its JSON.
QString writeProject(const QString &name, const QString &videoPath, const ProjectStore::Fingerprint &fingerprint,
                     const std::function<void(QJsonObject &)> &change = {})
{
    ProjectContext project;
    project.videoPath = videoPath;
    project.fileName = QFileInfo(videoPath).fileName();
    project.durationSec = 6;
    project.width = 320;
    project.height = 180;
    project.transcript = QStringLiteral("[00:00:00.000 --> 00:00:03.000] hello\n");
    project.clips.resize(2);
    for (int i = 0; i < 2; ++i) {
        project.clips[i].clipId = QStringLiteral("c%1").arg(i);
        project.clips[i].aiStartTime = project.clips[i].startTime = 3.0 * i;
        project.clips[i].aiEndTime = project.clips[i].endTime = 3.0 * i + 3.0;
    }
    QJsonObject root = QJsonDocument::fromJson(ProjectStore::toJson(project, fingerprint)).object();
    if (change)
        change(root);
    return tovaly::test::writeFile(homePath(name), QJsonDocument(root).toJson());
}

// A fingerprint as a saved project records it, for a video that is not there to read.
ProjectStore::Fingerprint someFingerprint()
{
    ProjectStore::Fingerprint fingerprint;
    fingerprint.size = 1234;
    fingerprint.headTailSha256 = QByteArray(64, 'a');
    return fingerprint;
}

bool inRecentList(const QString &path)
{
    for (const AppSettings::RecentProject &entry : AppSettings::recentProjects()) {
        if (entry.path == path)
            return true;
    }
    return false;
}

// Lets a reader that waits on a FIFO for a writer go after a few seconds, and says whether one
// had to be let go.
class FifoWatchdog
{
public:
    explicit FifoWatchdog(const QString &fifo)
        : m_thread([this, path = QFile::encodeName(fifo)] {
            for (int waited = 0; waited < 50 && !m_done; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            while (!m_done) {
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    m_released = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        })
    {
    }
    ~FifoWatchdog() { stop(); }
    bool stop()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_released;
    }

private:
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_released{false};
    std::thread m_thread;
};

} // namespace

class TestProjectOpen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        LanguageManager::instance()->initialize();
        AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg());
    }

    void init() { AppSettings::clearRecentProjects(); }

    // Nothing may open a FIFO named as the video: the open would wait for a writer for ever, on
    // the window's thread, and again at every start.
    void fifoVideoIsRefusedWithoutWaiting()
    {
        const QString fifo = homePath(QStringLiteral("talk.mp4"));
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString path = writeProject(QStringLiteral("fifo.tovaly"), fifo, someFingerprint());

        for (const bool atStart : {false, true}) {
            MainWindow window;
            MainWindowTestAccess access(window);
            QList<MessageBoxRequest> boxes;
            access.answerBoxes(&boxes);
            FifoWatchdog watchdog(fifo);
            QElapsedTimer clock;
            clock.start();
            if (atStart) {
                AppSettings::addRecentProject(path, QStringLiteral("talk.mp4"));
                window.reopenLastProject();
            } else {
                QVERIFY(!window.openProjectFile(path));
            }
            QVERIFY2(!watchdog.stop(), "the window waited on the FIFO");
            QVERIFY(clock.elapsed() < 3000);
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.at(0).title, QStringLiteral("Cannot Open Project"));
            QVERIFY2(boxes.at(0).text.contains(QStringLiteral("not a regular file")), qPrintable(boxes.at(0).text));
            QVERIFY(window.project()->videoPath.isEmpty());
            QVERIFY(access.clipList()->cards().isEmpty());
            // Not reopened at the next start, and left where it is.
            QVERIFY(!inRecentList(path));
            QVERIFY(QFileInfo::exists(path));
        }
        QFile::remove(fifo);
    }

    // A project file cannot make the program fetch an address: it is refused before anything
    // reads its video.
    void addressAsVideoIsRefusedWithoutARequest()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        const QString address = QStringLiteral("http://127.0.0.1:%1/talk.mp4").arg(listener.serverPort());
        const QString path = writeProject(QStringLiteral("address.tovaly"), address, someFingerprint());

        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        QVERIFY(!window.openProjectFile(path));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.at(0).text.contains(address), qPrintable(boxes.at(0).text));
        QVERIFY(window.project()->videoPath.isEmpty());
        QVERIFY(!inRecentList(path));
        // Time for a player, a thumbnail or a cover frame to have tried.
        QTest::qWait(1500);
        QVERIFY(!listener.hasPendingConnections());
    }

    // At start only a file that does not parse is set aside; one that cannot be opened for what it
    // holds stays where it is, with a message of its own.
    void lastProjectThatCannotOpen_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("setAside");
        QTest::addColumn<bool>("keptInList");
        QTest::addColumn<QString>("messagePart");
        const QString video = homePath(QStringLiteral("gone.mp4"));
        const auto project = [&video](const std::function<void(QJsonObject &)> &change) {
            QFile file(writeProject(QStringLiteral("source.tovaly"), video, someFingerprint(), change));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTest::newRow("does not parse") << QByteArray("{\"format\": \"tovaly-project\", \"vid") << true << false
                                        << QStringLiteral("moved to");
        QTest::newRow("newer format") << project([](QJsonObject &root) {
            root.insert(QStringLiteral("version"), ProjectStore::kFormatVersion + 1);
        }) << false << true << QStringLiteral("newer version");
        QTest::newRow("too many clips") << project([](QJsonObject &root) {
            const QJsonValue one = root.value(QStringLiteral("clips")).toArray().at(0);
            QJsonArray clips;
            for (int i = 0; i < 20000; ++i)
                clips.append(one);
            root.insert(QStringLiteral("clips"), clips);
        }) << false << false << QStringLiteral("20000 clips");
        QTest::newRow("not a project") << QByteArray(R"({"clips": []})") << false << false
                                       << QStringLiteral("not a TovalySoft project");
    }

    void lastProjectThatCannotOpen()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, setAside);
        QFETCH(bool, keptInList);
        QFETCH(QString, messagePart);
        const QString path = tovaly::test::writeFile(homePath(QStringLiteral("last.tovaly")), bytes);
        QFile::remove(path + QStringLiteral(".damaged"));
        AppSettings::addRecentProject(path, QStringLiteral("gone.mp4"));

        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        QElapsedTimer clock;
        clock.start();
        window.reopenLastProject();
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).title, QStringLiteral("Cannot Open Project"));
        QVERIFY2(boxes.at(0).text.contains(messagePart), qPrintable(boxes.at(0).text));
        QCOMPARE(QFileInfo::exists(path), !setAside);
        QCOMPARE(QFileInfo::exists(path + QStringLiteral(".damaged")), setAside);
        QCOMPARE(inRecentList(path), keptInList);
        QVERIFY(window.project()->videoPath.isEmpty());
        QVERIFY(access.clipList()->cards().isEmpty());
    }

    // "Continue with this file" makes the changed video the project's: the next open does not
    // warn again.
    void continuingWithAChangedVideoKeepsItsFingerprint()
    {
        const QString video = homePath(QStringLiteral("changed/talk.mp4"));
        QDir().mkpath(QFileInfo(video).absolutePath());
        QFile::remove(video);
        QVERIFY(QFile::copy(fixturePath(QStringLiteral("sample_16x9.mp4")), video));
        const QString path = writeProject(QStringLiteral("changed.tovaly"), video, ProjectStore::fingerprintOf(video));
        {
            QFile file(video); // a change inside the first MiB
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(100));
            QVERIFY(file.write("changed") == 7);
        }
        AppSettings::addRecentProject(path, QStringLiteral("talk.mp4"));

        for (const int reopen : {0, 1}) {
            MainWindow window;
            window.enableProjectAutosave(true);
            MainWindowTestAccess access(window);
            QList<MessageBoxRequest> boxes;
            access.answerBoxes(&boxes, [](const MessageBoxRequest &) { return 1; }); // "Continue"
            window.reopenLastProject();
            if (reopen == 0) {
                QCOMPARE(boxes.size(), 1);
                QCOMPARE(boxes.at(0).title, QStringLiteral("Video Changed"));
                QCOMPARE(window.project()->clips.size(), 2);
                window.projectAutosaver()->flush();
            } else {
                QVERIFY2(boxes.isEmpty(), qPrintable(boxes.value(0).title));
                QCOMPARE(window.project()->videoPath, video);
            }
        }
        ProjectContext saved;
        ProjectStore::Fingerprint fingerprint;
        QString error;
        QVERIFY2(ProjectStore::load(path, &saved, &error, &fingerprint), qPrintable(error));
        QVERIFY(fingerprint.sameContent(ProjectStore::fingerprintOf(video)));
    }
};

QTEST_MAIN(TestProjectOpen)
#include "tst_projectopen.moc"
