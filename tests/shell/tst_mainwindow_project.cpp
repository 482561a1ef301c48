/*
 * Checks that MainWindow saves a project and brings it back. It covers autosave after edits, the
 * offer to continue when the same video is imported again, reopening the most recent project,
 * locating a video that has moved, setting a damaged file aside, and opening a file named by its
 * content key. initTestCase copies one fixture video, under a non-ASCII name in a folder with a
 * space, into the scratch home; every test shares it and the real ffmpeg is used. Within a test,
 * windows are built one after another, and the projects folder and recent list carry state between
 * them, so their order matters.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "DragAndDrop.h"
#include "MainWindowTestAccess.h"
#include "MediaProbe.h"
#include "TestSupport.h"
#include "ToolDirectory.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "app/ProjectAutosaver.h"
#include "app/ProjectContext.h"
#include "app/ProjectStore.h"

// Saved projects through the real window: the offer to continue when a known video comes back,
// reopening the last project, a video that moved, and a damaged file.
using tovaly::test::fixturePath;

namespace {

// Two transcript lines, the first mixing CJK and Latin text, so a reopened transcript must keep
// non-ASCII text intact.
const QString kTranscript = QStringLiteral("[00:00:00.000 --> 00:00:03.000] 第一句 first\n"
                                           "[00:00:03.000 --> 00:00:06.000] second\n");

// Two adjacent three-second clips, c0 from 0 to 3 and c1 from 3 to 6, with non-ASCII titles. Their
// AI bounds are set equal to their edited bounds.
QList<ClipInfo> twoClips()
{
    QList<ClipInfo> clips(2);
    for (int i = 0; i < 2; ++i) {
        clips[i].clipId = QStringLiteral("c%1").arg(i);
        clips[i].title = QStringLiteral("片段 %1").arg(i);
        clips[i].aiStartTime = clips[i].startTime = 3.0 * i;
        clips[i].aiEndTime = clips[i].endTime = 3.0 * i + 3.0;
    }
    return clips;
}

QCheckBox *exportCheck(ClipCardWidget *card)
{
    // The first checkbox found on the card, used as its export choice.
    return card->findChild<QCheckBox *>();
}

// Formats each clip as start-end, with * when selected; for example "0.5-2.5" or "3-6*". arg on a
// double prints 3.0 as 3.
QStringList ranges(const ProjectContext &project)
{
    QStringList out;
    for (const ClipInfo &clip : project.clips)
        out << QStringLiteral("%1-%2%3").arg(clip.startTime).arg(clip.endTime).arg(clip.selected ? "*" : "");
    return out;
}

} // namespace

class TestMainWindowProject : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        LanguageManager::instance()->initialize();
        // The real ffmpeg, because imports here probe the actual file.
        AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg());
        const QString folder = QDir(tovaly::test::homeDirectory()).filePath(QStringLiteral("视频 素材"));
        QDir().mkpath(folder);
        m_video = QDir(folder).filePath(QStringLiteral("讲座 一.mp4"));
        // Removes a copy left by an earlier run, since QFile::copy fails when the target already
        // exists.
        QFile::remove(m_video);
        QVERIFY(QFile::copy(fixturePath(QStringLiteral("sample_16x9.mp4")), m_video));
    }

    // Three phases in order. First a window edits and autosaves, then two imports answer the
    // continue offer in each way, and last an import finds nothing left to offer.
    void reviewIsSavedAndOfferedBackOnImport()
    {
        {
            MainWindow window;
            // Autosave is switched on explicitly for this window.
            window.enableProjectAutosave(true);
            MainWindowTestAccess access(window);
            QList<MessageBoxRequest> boxes;
            access.answerBoxes(&boxes);
            QVERIFY(tovaly::test::dropLocalFile(access.dropArea(), m_video));
            // Allows up to 30 s for the real probe of the video to finish.
            QTRY_VERIFY_WITH_TIMEOUT(window.project()->stage() != ProjectContext::Stage::Importing, 30000);
            // Nothing has been saved for this video yet, so no offer appears.
            QVERIFY(boxes.isEmpty()); // nothing saved for this video yet

            ProjectContext *project = window.project();
            // Skips the analysis step and sets its outcome directly: a transcript, two clips and
            // the Ready stage. The signal then rebuilds the clip list.
            project->setTranscript(kTranscript);
            project->clips = twoClips();
            project->setStage(ProjectContext::Stage::Ready);
            emit project->clipsUpdated();
            // Trims the current clip, which after the refresh is the first, to 0.5–2.5.
            window.onClipTrimCommitted(0.5, 2.5);
            // Ticks the second card, which ranges later shows as "3-6*".
            exportCheck(access.clipList()->cards().at(1))->click();
            auto *ratio = access.exportPanel()->findChild<QComboBox *>();
            ratio->setCurrentIndex(ratio->findData(QStringLiteral("1:1")));

            // The spy is created after the edits, so it catches the save they trigger. The wait
            // allows 5 s for the save.
            QSignalSpy saved(window.projectAutosaver(), &ProjectAutosaver::saved);
            QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty(), 5000); // within the two seconds
            // Named after the video, so File → Open Project shows which video it is.
            QCOMPARE(saved.last().at(0).toString(),
                     QDir(ProjectStore::projectsDirectory()).filePath(QStringLiteral("讲座 一.tovaly")));
        }
        // After the window is gone, the recent list's first entry names the video.
        QCOMPARE(AppSettings::recentProjects().value(0).videoName, QStringLiteral("讲座 一.mp4"));

        // Answer 0 continues and answer 1 starts fresh. The order matters, because the fresh start
        // replaces the saved project that the continue row needs.
        for (const int answer : {0, 1}) {
            MainWindow window;
            window.enableProjectAutosave(true);
            MainWindowTestAccess access(window);
            QList<MessageBoxRequest> boxes;
            // Every box in this window is answered with the row's index.
            access.answerBoxes(&boxes, [answer](const MessageBoxRequest &) { return answer; });
            QVERIFY(tovaly::test::dropLocalFile(access.dropArea(), m_video));
            QTRY_VERIFY_WITH_TIMEOUT(window.project()->stage() != ProjectContext::Stage::Importing, 30000);
            // The offer comes exactly once, and its text counts the saved clips.
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.at(0).title, QStringLiteral("Continue the Saved Project?"));
            QVERIFY2(boxes.at(0).text.contains(QStringLiteral("(2 clips)")), qPrintable(boxes.at(0).text));
            if (answer == 0) {
                // All the edits come back: the trim, the tick, the transcript, the cards, the 1:1
                // ratio and the Ready stage.
                QCOMPARE(ranges(*window.project()), (QStringList{"0.5-2.5", "3-6*"}));
                QCOMPARE(window.project()->transcript, kTranscript);
                QCOMPARE(access.clipList()->cards().size(), 2);
                QVERIFY(exportCheck(access.clipList()->cards().at(1))->isChecked());
                QCOMPARE(access.exportPanel()->selectedAspectRatio(), QStringLiteral("1:1"));
                QCOMPARE(window.project()->stage(), ProjectContext::Stage::Ready);
            } else {
                QVERIFY(window.project()->clips.isEmpty());
                QVERIFY(window.project()->transcript.isEmpty());
                // Starting fresh must not leave the offer standing for ever: the empty project
                // replaces the saved one.
                window.projectAutosaver()->flush();
            }
        }
        {
            MainWindow window;
            window.enableProjectAutosave(true);
            MainWindowTestAccess access(window);
            QList<MessageBoxRequest> boxes;
            access.answerBoxes(&boxes);
            QVERIFY(tovaly::test::dropLocalFile(access.dropArea(), m_video));
            QTRY_VERIFY_WITH_TIMEOUT(window.project()->stage() != ProjectContext::Stage::Importing, 30000);
            // The saved project is now empty, so no offer is made.
            QVERIFY(boxes.isEmpty());
        }
    }

    void lastProjectReopensAndAMovedVideoCanBeLocated()
    {
        // A project with work in it, saved where the autosave puts it.
        ProjectContext saved;
        saved.videoPath = m_video;
        saved.fileName = QFileInfo(m_video).fileName();
        saved.durationSec = 6;
        saved.width = 320;
        saved.height = 180;
        saved.fps = 30;
        saved.codecName = QStringLiteral("h264");
        saved.clips = twoClips();
        // The second clip is trimmed to 3.5–5, so the reopened ranges differ from a plain
        // twoClips.
        saved.clips[1].commitTrim(3.5, 5.0);
        saved.transcript = kTranscript;
        // Saved at the path autosave would use for this video, built from its fingerprint and file
        // name.
        const QString path =
            ProjectStore::autosavePath(ProjectStore::fingerprintOf(m_video), QFileInfo(m_video).fileName());
        QString error;
        QVERIFY2(ProjectStore::save(saved, path, &error), qPrintable(error));
        // Makes it the most recent entry, the one reopenLastProject opens.
        AppSettings::addRecentProject(path, saved.fileName);

        {
            MainWindow window;
            MainWindowTestAccess access(window);
            QList<MessageBoxRequest> boxes;
            access.answerBoxes(&boxes);
            window.reopenLastProject();
            // The video is where the project says, so it reopens with no box.
            QVERIFY(boxes.isEmpty());
            QCOMPARE(ranges(*window.project()), (QStringList{"0-3", "3.5-5"}));
            QCOMPARE(access.clipList()->cards().size(), 2);
            QVERIFY(access.dropArea()->isLoaded());
            QCOMPARE(window.project()->transcript, kTranscript);
            // The first 15 characters are exactly "Opened project:"; the rest of the status names
            // the project.
            QCOMPARE(access.statusLabel()->text().left(15), QStringLiteral("Opened project:"));
        }

        // Moves the video, so the saved path no longer exists.
        const QString moved = m_video + QStringLiteral(".moved.mp4");
        QVERIFY(QFile::rename(m_video, moved));
        {
            MainWindow window;
            MainWindowTestAccess access(window);
            QList<MessageBoxRequest> boxes;
            access.answerBoxes(&boxes);
            QStringList dialogs;
            // The next open-file dialog is answered with the moved path, and its title is
            // recorded.
            access.chooseOpenFile(moved, &dialogs);
            window.reopenLastProject();
            // One box reports the missing path, then the locate dialog opens. The project takes
            // the new path and keeps both clips.
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.at(0).title, QStringLiteral("Video Not Found"));
            QVERIFY(boxes.at(0).text.contains(m_video));
            QCOMPARE(dialogs, QStringList{QStringLiteral("Locate the Video File")});
            QCOMPARE(window.project()->videoPath, moved);
            QCOMPARE(window.project()->clips.size(), 2); // the work stays
        }
        // Moved back, because the later tests use the video at its first path.
        QVERIFY(QFile::rename(moved, m_video));
    }

    void damagedLastProjectIsMovedAside()
    {
        const QString path = QDir(ProjectStore::projectsDirectory()).filePath(QStringLiteral("broken.tovaly"));
        // Truncated JSON that breaks off partway through a key.
        tovaly::test::writeFile(path, "{\"format\": \"tovaly-project\", \"version\": 1, \"vid");
        AppSettings::addRecentProject(path, QStringLiteral("broken.mp4"));

        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        // The broken file is renamed with a .damaged suffix, the box says where it went, and
        // nothing is loaded.
        window.reopenLastProject();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).title, QStringLiteral("Cannot Open Project"));
        QVERIFY2(boxes.at(0).text.contains(path + QStringLiteral(".damaged")), qPrintable(boxes.at(0).text));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo::exists(path + QStringLiteral(".damaged")));
        QVERIFY(window.project()->videoPath.isEmpty());
        QVERIFY(access.clipList()->cards().isEmpty());
        // The damaged path no longer comes first. value(0) gives an empty entry on an empty list,
        // which also passes.
        QVERIFY(AppSettings::recentProjects().value(0).path != path);
    }

    // A project an older version saved under its content key, last in the recent list: the next
    // start opens it, renamed after its video, and an import of that video offers it.
    void keyNamedProjectFromAnOlderVersionStillOpens()
    {
        // Starts from an empty projects folder and recent list, so only files made here exist.
        QDir(ProjectStore::projectsDirectory()).removeRecursively();
        AppSettings::clearRecentProjects();
        const ProjectStore::Fingerprint fingerprint = ProjectStore::fingerprintOf(m_video);
        ProjectContext saved;
        saved.videoPath = m_video;
        saved.fileName = QFileInfo(m_video).fileName();
        saved.durationSec = 6;
        saved.clips = twoClips();
        saved.transcript = kTranscript;
        // The file is written in the current format with content_key removed, and named after the
        // fingerprint's key.
        QJsonObject root = QJsonDocument::fromJson(ProjectStore::toJson(saved, fingerprint)).object();
        root.remove(QStringLiteral("content_key"));
        const QDir dir(ProjectStore::projectsDirectory());
        const QString old = tovaly::test::writeFile(dir.filePath(fingerprint.key() + QStringLiteral(".tovaly")),
                                                    QJsonDocument(root).toJson());
        // A second, nonexistent entry is added first, so the key-named file is most recent and the
        // other entry must stay second.
        const QString other = QStringLiteral("/elsewhere/other.tovaly");
        AppSettings::addRecentProject(other, QStringLiteral("other.mp4"));
        AppSettings::addRecentProject(old, saved.fileName);
        const QString named = dir.filePath(QStringLiteral("讲座 一.tovaly"));
        {
            MainWindow window;
            MainWindowTestAccess access(window);
            QList<MessageBoxRequest> boxes;
            access.answerBoxes(&boxes);
            // The file opens without a box and is renamed after the video. Autosave writes to the
            // new name, and its recent entry changes in place.
            window.reopenLastProject();
            QVERIFY(boxes.isEmpty());
            QCOMPARE(ranges(*window.project()), (QStringList{"0-3", "3-6"}));
            QVERIFY(!QFileInfo::exists(old));
            QVERIFY(QFileInfo::exists(named));
            QCOMPARE(window.projectAutosaver()->currentPath(), named);
            const QList<AppSettings::RecentProject> recent = AppSettings::recentProjects();
            QCOMPARE(recent.size(), 2);
            QCOMPARE(recent.at(0).path, named); // the order stays
            QCOMPARE(recent.at(1).path, other);
        }
        {
            MainWindow window;
            window.enableProjectAutosave(true);
            MainWindowTestAccess access(window);
            QList<MessageBoxRequest> boxes;
            access.answerBoxes(&boxes);
            // An import of the same video now finds the renamed file and offers it.
            QVERIFY(tovaly::test::dropLocalFile(access.dropArea(), m_video));
            QTRY_VERIFY_WITH_TIMEOUT(window.project()->stage() != ProjectContext::Stage::Importing, 30000);
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.at(0).title, QStringLiteral("Continue the Saved Project?"));
            QCOMPARE(window.project()->clips.size(), 2);
        }
        // An entry that still names the old file leads to the renamed one.
        {
            MainWindow window;
            MainWindowTestAccess access(window);
            QList<MessageBoxRequest> boxes;
            access.answerBoxes(&boxes);
            // Opening by the old key-named path still reaches the renamed file.
            QVERIFY(window.openProjectFile(old));
            QVERIFY(boxes.isEmpty());
            QCOMPARE(window.project()->clips.size(), 2);
            QCOMPARE(window.projectAutosaver()->currentPath(), named);
        }
    }

private:
    // Path of the copied video, set once in initTestCase and used by every test.
    QString m_video;
};

QTEST_MAIN(TestMainWindowProject)
#include "tst_mainwindow_project.moc"
