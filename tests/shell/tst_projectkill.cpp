/*
 * Copies a fixture video into the isolated home under a name with non-ASCII characters and a
 * space. It then runs the project helper in review mode twice. Each time it reads the helper's
 * "saved" lines until enough saves have been reported and kills the helper with SIGKILL. It checks
 * the project file on disk, then runs the helper's show mode to confirm the next start prints the
 * same clips.
 */
#include <QDir>
#include <QProcess>
#include <QTest>

#include <csignal>

#include "TestSupport.h"
#include "app/ProjectContext.h"
#include "app/ProjectStore.h"

// A review killed with SIGKILL while it keeps saving: the project file is always whole, holds at
// least what was reported saved, and the next start shows it.
class TestProjectKill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { tovaly::test::isolateHome(); }

    void killedReviewComesBack()
    {
        const QString video = QDir(tovaly::test::homeDirectory()).filePath(QStringLiteral("一个 视频.mp4"));
        // QFile::copy fails when the destination already exists, so a copy left by an earlier run
        // is removed first.
        QFile::remove(video);
        QVERIFY(QFile::copy(tovaly::test::fixturePath(QStringLiteral("sample_16x9.mp4")), video));

        // One kill comes early, after 3 saves, and one later, after 40, so both a young and a
        // long-running project are checked.
        for (const int killAfterSaves : {3, 40}) {
            QProcess review;
            review.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            review.start(QStringLiteral(TOVALY_PROJECT_HELPER), {QStringLiteral("review"), video});
            QVERIFY(review.waitForStarted());
            int lastSavedEnd = -1;
            QString path;
            int saves = 0;
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    while (review.canReadLine()) {
                        // A line reads "saved <ms> <path>", and the path is rejoined from the
                        // third part on because it may hold spaces. For example, "saved 1500 /h/一个
                        // 视频.x" gives 1500 and "/h/一个 视频.x".
                        const QStringList parts = QString::fromUtf8(review.readLine()).trimmed().split(' ');
                        if (parts.value(0) == QLatin1String("saved")) {
                            lastSavedEnd = parts.value(1).toInt();
                            path = parts.mid(2).join(' ');
                            ++saves;
                        }
                    }
                    // The lambda drains every complete line on each poll, and the macro repeats it
                    // for up to 60 s.
                    return saves >= killAfterSaves;
                }(),
                60000);
            ::kill(pid_t(review.processId()), SIGKILL);
            QVERIFY(review.waitForFinished(10000));
            QCOMPARE(review.exitStatus(), QProcess::CrashExit);

            ProjectContext loaded;
            QString error;
            QVERIFY2(ProjectStore::load(path, &loaded, &error), qPrintable(error));
            QCOMPARE(loaded.clips.size(), 2);
            // endTime is in seconds, so 1.5 becomes 1500 and must be at least the last reported
            // value.
            QVERIFY(int(loaded.clips.at(0).endTime * 1000) >= lastSavedEnd);
            QVERIFY(loaded.clips.at(1).selected);
            const QStringList leftovers =
                QFileInfo(path).dir().entryList({QStringLiteral("*.tovaly")}, QDir::Files);
            // Exactly one project file means no temporary or partial copy was left beside it.
            QCOMPARE(leftovers.size(), 1);

            QProcess show;
            show.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            show.start(QStringLiteral(TOVALY_PROJECT_HELPER), {QStringLiteral("show")});
            QVERIFY(show.waitForFinished(60000));
            QCOMPARE(show.exitCode(), 0);
            const QString expected = QStringLiteral("%1 -\n%2 ticked\nboxes 0\n")
                                         .arg(loaded.clips.at(0).timeRangeText(),
                                              loaded.clips.at(1).timeRangeText());
            QCOMPARE(QString::fromUtf8(show.readAllStandardOutput()), expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestProjectKill)
#include "tst_projectkill.moc"
