/*
 * Tests ProjectStore's save and load of project files, and ProjectAutosaver built on top of it.
 * Most tests fill a ProjectContext with fillProject, save it under the test home, and compare what
 * load or read returns. Bad inputs are made by editing the JSON of a valid project through
 * projectBytes. Fingerprints tie a project to its video's content: autosavePath, findAutosaved and
 * renameKeyNamedProjects use them to name, find and rename files in projectsDirectory. The
 * .keys.json index there is deleted in some tests to force a scan of the files. FIFO tests run
 * each call under blockedOnFifo, so a call that blocks is reported instead of hanging the run.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "TestSupport.h"
#include "app/ProjectAutosaver.h"
#include "app/ProjectContext.h"
#include "app/ProjectStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Registering the enum lets QTest use ProjectStore::LoadFailure as a data-column type and compare
// it.
Q_DECLARE_METATYPE(ProjectStore::LoadFailure)

namespace {

// The video is written under the test home, and the returned path is what the project stores.
QString videoFile(const QString &name, const QByteArray &bytes)
{
    return tovaly::test::writeFile(QDir(tovaly::test::homeDirectory()).filePath(name), bytes);
}

// Returns an empty array when the file cannot be opened, so a missing file compares unequal to any
// expected content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The clip varies with n so the round trip can tell clips apart. Title and text mix Chinese,
// quotes and a line break to exercise JSON escaping. selected is true for even n, and
// exportVerified only for n == 1.
ClipInfo sampleClip(int n)
{
    ClipInfo clip;
    clip.clipId = QStringLiteral("clip_%1").arg(n);
    clip.aiStartTime = 10.0 * n;
    clip.aiEndTime = 10.0 * n + 30.5;
    clip.startTime = clip.aiStartTime + 1.25;
    clip.endTime = clip.aiEndTime;
    clip.userTrimmed = true;
    clip.title = QStringLiteral("标题 %1 \"quoted\"\nline").arg(n);
    clip.description = QStringLiteral("描述 %1").arg(n);
    clip.viralityScore = 70 + n;
    clip.category = QStringLiteral("how_to");
    clip.hashtags = {QStringLiteral("#做饭"), QStringLiteral("#steak")};
    clip.bestPlatforms = {QStringLiteral("tiktok"), QStringLiteral("youtube")};
    clip.selected = n % 2 == 0;
    clip.exportVerified = n == 1;
    // Follow-speaker corrections are optional: only the last clip has any (two force a shot's
    // layout in a picture split for two).
    if (n == 2)
        clip.framingCorrections = {{25.5, 0.2},
                                   {40.0, 0.85, FramingCorrection::Layout::Split},
                                   {52.0, 0.4, FramingCorrection::Layout::OneFace}};
    return clip;
}

// Every stored field is set to a value other than its default, so a field the store drops shows up
// as a mismatch. The source is stored at 1920x1080 with rotation 90 and a 4:3 sample aspect ratio.
void fillProject(ProjectContext *project, const QString &videoPath)
{
    project->videoPath = videoPath;
    project->fileName = QFileInfo(videoPath).fileName();
    project->fileSize = QFileInfo(videoPath).size();
    project->durationSec = 125;
    project->width = 1080;
    project->height = 1920;
    project->fps = 29.97;
    project->codecName = QStringLiteral("h264");
    project->codecLongName = QStringLiteral("H.264 / AVC");
    project->source.valid = true;
    project->source.storedWidth = 1920;
    project->source.storedHeight = 1080;
    project->source.rotation = 90;
    project->source.sarNum = 4;
    project->source.sarDen = 3;
    project->source.colorTransfer = QStringLiteral("smpte2084");
    project->source.hasAudio = true;
    project->source.sampleRate = 44100;
    project->source.channels = 6;
    project->transcript = QStringLiteral("[00:00:00.000 --> 00:00:02.500] 你好，世界\n"
                                         "[00:00:02.500 --> 00:00:05.000] Hello \"there\"\n");
    project->clips = {sampleClip(0), sampleClip(1), sampleClip(2)};
    project->exportChoices.aspectRatio = QStringLiteral("4:5");
    project->exportChoices.subtitleStyle = QStringLiteral("bold_yellow");
    project->exportChoices.blurFill = true;
    project->exportChoices.subtitles = false;
    project->exportChoices.watermark = true;
    project->exportChoices.loudness = true;
}

// Compares the fields field by field, so a failure names a clip index rather than a whole list.
bool sameClip(const ClipInfo &a, const ClipInfo &b)
{
    return a.clipId == b.clipId && a.startTime == b.startTime && a.endTime == b.endTime
           && a.aiStartTime == b.aiStartTime && a.aiEndTime == b.aiEndTime
           && a.userTrimmed == b.userTrimmed && a.title == b.title && a.description == b.description
           && a.viralityScore == b.viralityScore && a.category == b.category
           && a.hashtags == b.hashtags && a.bestPlatforms == b.bestPlatforms
           && a.selected == b.selected && a.exportVerified == b.exportVerified
           && a.framingCorrections == b.framingCorrections;
}

// Any leftover from an earlier run is removed first, because mkfifo fails on an existing path. An
// empty result means the FIFO could not be made.
QString makeFifo(const QString &name)
{
    const QString path = QDir(tovaly::test::homeDirectory()).filePath(name);
    QFile::remove(path);
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
}

// Runs 'reader' against a FIFO with no writer. A reader that opens it for reading waits for a
// writer for ever; after a few seconds this opens the FIFO for writing to let it go, and reports
// that it had to.
bool blockedOnFifo(const QString &fifo, const std::function<void()> &reader)
{
    // The watchdog first polls done for up to 50 × 100 ms = 5 s, so a reader that finishes quickly
    // is never disturbed.
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    std::thread watchdog([&] {
        for (int waited = 0; waited < 50 && !done; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (!done) {
            // With O_NONBLOCK, opening a FIFO for writing fails when no reader has it open. So a
            // successful open means the reader was stuck waiting, and that open releases it.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                released = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // The reader runs on the calling thread, and the watchdog is joined afterwards. Both atomics
    // must stay alive until join returns.
    reader();
    done = true;
    watchdog.join();
    return released;
}

// Builds the JSON of a complete, valid project whose video exists, then lets the caller alter the
// parsed root before it is serialised again.
QByteArray projectBytes(const std::function<void(QJsonObject &)> &change)
{
    ProjectContext project;
    fillProject(&project, videoFile(QStringLiteral("a.mp4"), "abc"));
    QJsonObject root = QJsonDocument::fromJson(ProjectStore::toJson(project, ProjectStore::fingerprintOf(project.videoPath)))
                           .object();
    change(root);
    return QJsonDocument(root).toJson();
}

// QJsonObject::value returns a copy, so the changed video object has to be inserted back into
// root.
void setVideoPath(QJsonObject &root, const QString &path)
{
    QJsonObject video = root.value(QStringLiteral("video")).toObject();
    video.insert(QStringLiteral("path"), path);
    root.insert(QStringLiteral("video"), video);
}

} // namespace

class TestProjectStore : public QObject
{
    Q_OBJECT

private slots:
    // Everything below writes under the test home and the projects folder inside it.
    void initTestCase() { tovaly::test::isolateHome(); }

    void roundTripKeepsEveryField()
    {
        // The folder and file names use spaces and Chinese to check that paths round-trip
        // unchanged.
        const QString video = videoFile(QStringLiteral("视频 目录/我的 演讲.mp4"), QByteArray(3000, 'v'));
        ProjectContext saved;
        fillProject(&saved, video);
        const QString path = QDir(tovaly::test::homeDirectory()).filePath(QStringLiteral("项目 一/讲座.tovaly"));
        QString error;
        QVERIFY2(ProjectStore::save(saved, path, &error), qPrintable(error));

        ProjectContext loaded;
        QSignalSpy transcriptSpy(&loaded, &ProjectContext::transcriptUpdated);
        ProjectStore::Fingerprint fingerprint;
        QVERIFY2(ProjectStore::load(path, &loaded, &error, &fingerprint), qPrintable(error));
        QCOMPARE(transcriptSpy.count(), 0); // the caller decides what to refresh
        QCOMPARE(loaded.videoPath, video);
        QCOMPARE(loaded.fileName, saved.fileName);
        QCOMPARE(loaded.fileSize, qint64(3000));
        QCOMPARE(loaded.durationSec, 125);
        QCOMPARE(loaded.width, 1080);
        QCOMPARE(loaded.height, 1920);
        QCOMPARE(loaded.fps, 29.97);
        QCOMPARE(loaded.codecLongName, saved.codecLongName);
        // The display size is compared because it is derived from the stored size, the rotation
        // and the sample aspect ratio together.
        QCOMPARE(loaded.source.displaySize(), saved.source.displaySize());
        QCOMPARE(loaded.source.colorTransfer, QStringLiteral("smpte2084"));
        QCOMPARE(loaded.source.channels, 6);
        QCOMPARE(loaded.transcript, saved.transcript);
        QCOMPARE(loaded.clips.size(), 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(sameClip(loaded.clips.at(i), saved.clips.at(i)), qPrintable(QString::number(i)));
        QVERIFY(loaded.exportChoices == saved.exportChoices);
        // load fills the fingerprint it read from the file, and it must match a fresh fingerprint
        // of the same video.
        QVERIFY(fingerprint.sameContent(ProjectStore::fingerprintOf(video)));
    }

    // Word times travel beside the transcript (milliseconds); a file without them loads with none.
    void wordTimesAreKeptWhenPresent()
    {
        const QString video = videoFile(QStringLiteral("words.mp4"), QByteArray(100, 'w'));
        ProjectContext saved;
        fillProject(&saved, video);
        // Word times are stored in milliseconds, so 1.2344 s comes back as 1.234.
        saved.transcriptWords = {{1.2344, 1.5, QStringLiteral("Hello,")}, {1.5, 2.0, QStringLiteral("世界")}};
        const QString path = QDir(tovaly::test::homeDirectory()).filePath(QStringLiteral("words.tovaly"));
        QString error;
        QVERIFY2(ProjectStore::save(saved, path, &error), qPrintable(error));
        ProjectContext loaded;
        QVERIFY2(ProjectStore::load(path, &loaded, &error), qPrintable(error));
        QCOMPARE(loaded.transcriptWords.size(), 2);
        QCOMPARE(loaded.transcriptWords.at(0).start, 1.234);
        QCOMPARE(loaded.transcriptWords.at(1).text, QStringLiteral("世界"));

        saved.transcriptWords.clear();
        // With no words, the "words" key is left out of the JSON altogether.
        QVERIFY(!ProjectStore::toJsonObject(saved).contains(QStringLiteral("words")));
        QVERIFY(ProjectStore::save(saved, path, &error));
        // Stale words are set before loading to show that load replaces the list instead of
        // keeping what was there.
        loaded.transcriptWords = {{0, 1, QStringLiteral("stale")}};
        QVERIFY(ProjectStore::load(path, &loaded, &error));
        QVERIFY(loaded.transcriptWords.isEmpty());
    }

    // A file that does not parse is damaged (and may be set aside); the others are refused for
    // what they are, and none of them changes the open project.
    void badFilesLeaveTheProjectUntouched_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ProjectStore::LoadFailure>("failure");
        QTest::addColumn<QString>("messagePart");
        // A valid project is the base; each row below damages or alters one part of it.
        const QByteArray valid = projectBytes([](QJsonObject &) {});
        using F = ProjectStore::LoadFailure;

        QTest::newRow("empty") << QByteArray() << F::Damaged << QStringLiteral("为空");
        QTest::newRow("blank") << QByteArray(" \n") << F::Damaged << QStringLiteral("为空");
        // Half the bytes of a valid file no longer parse as JSON.
        QTest::newRow("truncated") << valid.left(valid.size() / 2) << F::Damaged << QStringLiteral("损坏");
        // A clip whose start is a string is damaged, and the message counts clips from 1.
        QTest::newRow("bad clip") << projectBytes([](QJsonObject &root) {
            root.insert(QStringLiteral("clips"), QJsonArray{QJsonObject{{QStringLiteral("start"), QStringLiteral("x")}}});
        }) << F::Damaged << QStringLiteral("片段 1");
        QTest::newRow("no video") << projectBytes([](QJsonObject &root) { root.remove(QStringLiteral("video")); })
                                  << F::Damaged << QStringLiteral("缺少视频");
        // Well-formed JSON without the project's marks, or a top-level array, is refused as not a
        // project.
        QTest::newRow("other json") << QByteArray(R"({"clips": []})") << F::NotAProject << QStringLiteral("不是");
        QTest::newRow("array") << QByteArray("[1,2]") << F::NotAProject << QStringLiteral("不是");
        // A version number above kFormatVersion is refused, and the message names that number.
        QTest::newRow("newer format") << projectBytes([](QJsonObject &root) {
            root.insert(QStringLiteral("version"), ProjectStore::kFormatVersion + 1);
        }) << F::NewerFormat << QString::number(ProjectStore::kFormatVersion + 1);

        // A video path is a file on this machine, never an address to fetch.
        for (const char *path : {"http://127.0.0.1:9/talk.mp4", "https://example.invalid/a.mp4",
                                 "file:///tmp/a.mp4", "talk.mp4", "//server/share/a.mp4"}) {
            QTest::addRow("video %s", path) << projectBytes([path](QJsonObject &root) {
                setVideoPath(root, QString::fromLatin1(path));
            }) << F::Refused << QString::fromLatin1(path);
        }
        // What one project may hold.
        QTest::newRow("too many clips") << projectBytes([](QJsonObject &root) {
            const QJsonValue one = root.value(QStringLiteral("clips")).toArray().at(0);
            QJsonArray clips;
            for (int i = 0; i <= ProjectStore::kMaxClips; ++i)
                clips.append(one);
            root.insert(QStringLiteral("clips"), clips);
        }) << F::Refused << QString::number(ProjectStore::kMaxClips + 1);
        QTest::newRow("too many segments") << projectBytes([](QJsonObject &root) {
            root.insert(QStringLiteral("transcript"),
                        QStringLiteral("[00:00:00.000 --> 00:00:01.000] a\n").repeated(ProjectStore::kMaxTranscriptSegments + 1));
        }) << F::Refused << QString::number(ProjectStore::kMaxTranscriptSegments + 1);
        QTest::newRow("too many words") << projectBytes([](QJsonObject &root) {
            QJsonArray words;
            for (int i = 0; i <= ProjectStore::kMaxWords; ++i)
                words.append(QJsonArray{i, i + 1, QStringLiteral("w")});
            root.insert(QStringLiteral("words"), words);
        }) << F::Refused << QString::number(ProjectStore::kMaxWords + 1);
    }

    void badFilesLeaveTheProjectUntouched()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(ProjectStore::LoadFailure, failure);
        QFETCH(QString, messagePart);
        const QString path = tovaly::test::writeFile(
            QDir(tovaly::test::homeDirectory()).filePath(QStringLiteral("bad.tovaly")), bytes);
        ProjectContext open;
        fillProject(&open, videoFile(QStringLiteral("open.mp4"), "open"));
        QString error;
        // load must fail and leave the already filled project exactly as it was.
        QVERIFY(!ProjectStore::load(path, &open, &error));
        QVERIFY2(error.contains(messagePart), qPrintable(error));
        QCOMPARE(open.fileName, QStringLiteral("open.mp4"));
        QCOMPARE(open.clips.size(), 3);
        QVERIFY(!open.transcript.isEmpty());
        // read reports the same failure kind and the same message that load gave.
        const ProjectStore::Loaded loaded = ProjectStore::read(path);
        QCOMPARE(loaded.failure, failure);
        QCOMPARE(loaded.error, error);
    }

    // Only the size on the disk is looked at: a file over the limit is not read at all.
    void oversizedFileIsRefusedUnread()
    {
        const QString path = QDir(tovaly::test::homeDirectory()).filePath(QStringLiteral("huge.tovaly"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.resize(ProjectStore::kMaxFileBytes + 1)); // sparse: nothing is written
        file.close();
        const ProjectStore::Loaded loaded = ProjectStore::read(path);
        QCOMPARE(loaded.failure, ProjectStore::LoadFailure::Refused);
        // The message states the limit in megabytes.
        QVERIFY2(loaded.error.contains(QStringLiteral("64 MB")), qPrintable(loaded.error));
        QFile::remove(path);
    }

    void acceptedVideoPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("absolute") << QStringLiteral("/home/u/视频 素材/讲座.mp4") << true;
        // A colon inside a folder name does not make a path a URL.
        QTest::newRow("colon in a folder name") << QStringLiteral("/tmp/http:/a.mp4") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("relative") << QStringLiteral("videos/a.mp4") << false;
        // "~" is not expanded, so such a path is relative and refused.
        QTest::newRow("home shorthand") << QStringLiteral("~/a.mp4") << false;
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1/a.mp4") << false;
        QTest::newRow("file url") << QStringLiteral("file:///tmp/a.mp4") << false;
        QTest::newRow("rtsp") << QStringLiteral("rtsp://camera/stream") << false;
        QTest::newRow("network share") << QStringLiteral("//server/share/a.mp4") << false;
        QTest::newRow("windows share") << QStringLiteral("\\\\server\\share\\a.mp4") << false;
        QTest::newRow("line break") << QStringLiteral("/tmp/a\n.mp4") << false;
        // The embedded NUL character is kept in the QString, and the path is refused.
        QTest::newRow("nul") << QStringLiteral("/tmp/a.mp4") + QChar(0) + QStringLiteral("x") << false;
    }

    void acceptedVideoPaths()
    {
        QFETCH(QString, path);
        QTEST(ProjectStore::isAcceptedVideoPath(path), "accepted");
    }

    // A FIFO named as the video (or as the project) is never opened for reading: that waits for a
    // writer for ever.
    void fifoIsNeverWaitedOn()
    {
        const QString fifo = makeFifo(QStringLiteral("video.fifo"));
        QVERIFY(!fifo.isEmpty());
        // The check looks at the file type without opening the file, so it returns at once.
        QCOMPARE(ProjectStore::videoFileState(fifo), ProjectStore::VideoFile::NotRegular);
        ProjectStore::Fingerprint fingerprint;
        QVERIFY2(!blockedOnFifo(fifo, [&] { fingerprint = ProjectStore::fingerprintOf(fifo); }),
                 "the fingerprint waited on the FIFO");
        // A FIFO has no content to fingerprint, so the result is null.
        QVERIFY(fingerprint.isNull());

        ProjectStore::Loaded loaded;
        QVERIFY2(!blockedOnFifo(fifo, [&] { loaded = ProjectStore::read(fifo); }), "the load waited on the FIFO");
        // A FIFO given as the project file is reported as Unreadable instead of being read.
        QCOMPARE(loaded.failure, ProjectStore::LoadFailure::Unreadable);
        QFile::remove(fifo);
    }

    void videoFileStates()
    {
        const QString regular = videoFile(QStringLiteral("states/a.mp4"), "video");
        const QString folder = QDir(tovaly::test::homeDirectory()).filePath(QStringLiteral("states/folder.mp4"));
        QDir().mkpath(folder);
        const QString link = QDir(tovaly::test::homeDirectory()).filePath(QStringLiteral("states/link.mp4"));
        QFile::remove(link);
        QVERIFY(QFile::link(regular, link));
        QCOMPARE(ProjectStore::videoFileState(regular), ProjectStore::VideoFile::Regular);
        // A symbolic link to a regular file counts as Regular, so the link's target is what is
        // checked.
        QCOMPARE(ProjectStore::videoFileState(link), ProjectStore::VideoFile::Regular);
        QCOMPARE(ProjectStore::videoFileState(folder), ProjectStore::VideoFile::NotRegular);
        QCOMPARE(ProjectStore::videoFileState(regular + QStringLiteral(".gone")), ProjectStore::VideoFile::Missing);
        // /dev/zero is a character device. Reading it would never reach an end, so it is
        // NotRegular and has no fingerprint.
        QCOMPARE(ProjectStore::videoFileState(QStringLiteral("/dev/zero")), ProjectStore::VideoFile::NotRegular);
        QVERIFY(ProjectStore::fingerprintOf(QStringLiteral("/dev/zero")).isNull());
    }

    void missingFileIsAnError()
    {
        ProjectContext project;
        QString error;
        QVERIFY(!ProjectStore::load(QStringLiteral("/nonexistent/x.tovaly"), &project, &error));
        QVERIFY(!error.isEmpty());
    }

    void fingerprintFollowsContentNotTime()
    {
        // 3 MiB of identical bytes is large enough to have a first MiB, a middle MiB and a last
        // MiB.
        QByteArray bytes(3 * 1024 * 1024, 'a');
        const QString path = videoFile(QStringLiteral("big.mp4"), bytes);
        const ProjectStore::Fingerprint first = ProjectStore::fingerprintOf(path);
        QVERIFY(!first.isNull());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-3), QFileDevice::FileModificationTime);
        file.close();
        const ProjectStore::Fingerprint touched = ProjectStore::fingerprintOf(path);
        // Only the modification time changed; the bytes are the same.
        QVERIFY(touched.modifiedMs != first.modifiedMs);
        QVERIFY(touched.sameContent(first));
        // The content key depends on content only, so it is unchanged too.
        QCOMPARE(touched.key(), first.key());

        // Ten bytes before the end falls inside the bytes the fingerprint reads, so the content
        // now differs.
        bytes[bytes.size() - 10] = 'b'; // inside the last MiB
        videoFile(QStringLiteral("big.mp4"), bytes);
        QVERIFY(!ProjectStore::fingerprintOf(path).sameContent(first));
        bytes[bytes.size() - 10] = 'a';
        // Offset 1,572,864 lies in the middle MiB of the 3 MiB file, between the first and last
        // MiB.
        bytes[1536 * 1024] = 'b'; // the middle is not read
        videoFile(QStringLiteral("big.mp4"), bytes);
        QVERIFY(ProjectStore::fingerprintOf(path).sameContent(first));
        QVERIFY(ProjectStore::fingerprintOf(QStringLiteral("/nonexistent.mp4")).isNull());
    }

    void projectBaseNames_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("base");
        QTest::newRow("plain") << "讲座 一.mp4" << "讲座 一";
        QTest::newRow("dots inside") << "talk.v2.final.mov" << "talk.v2.final";
        // Each of : * ? " < > | becomes '_', so "a:b*c?\"d<e>|f" becomes "a_b_c__d_e__f".
        QTest::newRow("refused characters") << "a:b*c?\"d<e>|f.mp4" << "a_b_c__d_e__f";
        QTest::newRow("control character") << QStringLiteral("a\tb.mp4") << "a_b";
        // Leading dots and trailing dots and spaces are stripped, so "..x. " becomes "x".
        QTest::newRow("hidden and trailing") << "..x. .mp4" << "x";
        // A name that strips down to nothing falls back to "project".
        QTest::newRow("nothing left") << "....mp4" << "project";
        // A reserved device name gets a trailing underscore.
        QTest::newRow("device name") << "CON.mp4" << "CON_";
        // Sixteen hex digits get a trailing underscore, so the name cannot look like a key-named
        // project file such as those read in keyNamedProjectsAreFoundAndRenamed.
        QTest::newRow("looks like a key") << "0123456789abcdef.mp4" << "0123456789abcdef_";
        // Names are cut to 100 UTF-16 units; 150 Chinese characters keep 100.
        QTest::newRow("long") << QString(150, QChar(0x8BB2)) + ".mp4" << QString(100, QChar(0x8BB2));
        // 99 letters then a pair of surrogates: the pair is not split at 100.
        QTest::newRow("long, surrogate at the cut") << QString(99, 'a') + QStringLiteral("😀😀.mp4")
                                                    << QString(99, 'a');
    }

    void projectBaseNames()
    {
        QFETCH(QString, video);
        QFETCH(QString, base);
        QCOMPARE(ProjectStore::projectBaseName(video), base);
    }

    // Autosaved projects are named after their videos; two videos with one name get a number, the
    // same content finds its file again by the key inside, whatever its name.
    void autosavedProjectsAreNamedAfterTheirVideos()
    {
        // A clean projects folder, so numbering starts from the plain name.
        QDir(ProjectStore::projectsDirectory()).removeRecursively();
        const QString first = videoFile(QStringLiteral("one/会议.mp4"), "first video");
        const QString second = videoFile(QStringLiteral("two/会议.mp4"), "second video");
        const ProjectStore::Fingerprint a = ProjectStore::fingerprintOf(first);
        const ProjectStore::Fingerprint b = ProjectStore::fingerprintOf(second);
        const QDir dir(ProjectStore::projectsDirectory());
        // Nothing has been saved for this content yet.
        QVERIFY(ProjectStore::findAutosaved(a).isEmpty());

        const QString pathA = ProjectStore::autosavePath(a, QStringLiteral("会议.mp4"));
        QCOMPARE(pathA, dir.filePath(QStringLiteral("会议.tovaly")));
        // Reserved before it is written: the other video does not take the name meanwhile.
        const QString pathB = ProjectStore::autosavePath(b, QStringLiteral("会议.mp4"));
        QCOMPARE(pathB, dir.filePath(QStringLiteral("会议 (2).tovaly")));
        // Asking again with the same fingerprint returns the reserved path instead of a new
        // number.
        QCOMPARE(ProjectStore::autosavePath(a, QStringLiteral("会议.mp4")), pathA);

        ProjectContext project;
        fillProject(&project, first);
        QVERIFY(ProjectStore::save(project, pathA, nullptr));
        fillProject(&project, second);
        QVERIFY(ProjectStore::save(project, pathB, nullptr));
        // read returns the content key stored in the file.
        QCOMPARE(ProjectStore::read(pathA).contentKey, a.key());
        const QJsonObject root = QJsonDocument::fromJson(readAll(pathB)).object();
        QCOMPARE(root.value(QStringLiteral("content_key")).toString(), b.key());

        // The index is only a cache: without it, the files themselves are read.
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral(".keys.json"))));
        QCOMPARE(ProjectStore::findAutosaved(b), pathB);
        QCOMPARE(ProjectStore::findAutosaved(a), pathA);
        // The video renamed: same content, same project.
        QCOMPARE(ProjectStore::autosavePath(b, QStringLiteral("renamed.mp4")), pathB);
        // A file the user put in the folder under that name is never taken over.
        tovaly::test::writeFile(dir.filePath(QStringLiteral("新.tovaly")), "mine");
        const QString third = videoFile(QStringLiteral("新.mp4"), "third video");
        // The user's file already holds the plain name, so the new video gets "(2)" instead.
        QCOMPARE(ProjectStore::autosavePath(ProjectStore::fingerprintOf(third), QStringLiteral("新.mp4")),
                 dir.filePath(QStringLiteral("新 (2).tovaly")));
        // The user's file keeps its bytes.
        QCOMPARE(readAll(dir.filePath(QStringLiteral("新.tovaly"))), QByteArray("mine"));
    }

    // A project saved by an older version under its content key is still found, is renamed after
    // its video, and its old path (a recent-list entry) leads to the new one.
    void keyNamedProjectsAreFoundAndRenamed()
    {
        QDir(ProjectStore::projectsDirectory()).removeRecursively();
        const QDir dir(ProjectStore::projectsDirectory());
        const QString video = videoFile(QStringLiteral("old/旧视频.mp4"), "old video");
        const ProjectStore::Fingerprint fingerprint = ProjectStore::fingerprintOf(video);
        ProjectContext project;
        fillProject(&project, video);
        // As older versions wrote it: named by the key, no key inside.
        QJsonObject root = QJsonDocument::fromJson(ProjectStore::toJson(project, fingerprint)).object();
        // Removing content_key gives the file the older layout, whose key is known only from its
        // name.
        root.remove(QStringLiteral("content_key"));
        const QString old = dir.filePath(fingerprint.key() + QStringLiteral(".tovaly"));
        tovaly::test::writeFile(old, QJsonDocument(root).toJson());
        // A damaged key-named file stays where it is.
        const QString damaged = dir.filePath(QStringLiteral("00000000000000ff.tovaly"));
        // Truncated JSON under a 16-hex-digit name.
        tovaly::test::writeFile(damaged, "{\"format\": \"tovaly-project\"");

        // The file is found by its key-shaped name even without a key inside.
        QCOMPARE(ProjectStore::findAutosaved(fingerprint), old);
        // While the old file still exists, resolveRenamed returns its path unchanged.
        QCOMPARE(ProjectStore::resolveRenamed(old), old); // still there

        const QList<QPair<QString, QString>> renamed = ProjectStore::renameKeyNamedProjects();
        const QString now = dir.filePath(QStringLiteral("旧视频.tovaly"));
        // Only the readable file is renamed; each pair is old path, new path.
        QCOMPARE(renamed, (QList<QPair<QString, QString>>{{old, now}}));
        QVERIFY(!QFileInfo::exists(old));
        QVERIFY(QFileInfo::exists(damaged));
        QCOMPARE(ProjectStore::findAutosaved(fingerprint), now);
        // After the rename, the old path resolves to the new one, for entries that still list the
        // old path.
        QCOMPARE(ProjectStore::resolveRenamed(old), now);
        QCOMPARE(ProjectStore::autosavePath(fingerprint, QStringLiteral("旧视频.mp4")), now);
        ProjectContext loaded;
        QVERIFY(ProjectStore::load(now, &loaded, nullptr));
        QCOMPARE(loaded.clips.size(), project.clips.size());

        // The autosaver renames one it comes across too.
        QVERIFY(QFile::rename(now, old));
        QFile::remove(dir.filePath(QStringLiteral(".keys.json")));
        // autosavePath renames the file as part of finding it, not just returns a name.
        QCOMPARE(ProjectStore::autosavePath(fingerprint, QStringLiteral("旧视频.mp4")), now);
        QVERIFY(QFileInfo::exists(now) && !QFileInfo::exists(old));
    }

    void autosaveWritesWithinTheDelayAndSkipsAnEmptyProject()
    {
        ProjectContext project;
        ProjectAutosaver saver(&project);
        // A short delay keeps the test fast.
        saver.setDelayMs(50);
        QSignalSpy saved(&saver, &ProjectAutosaver::saved);
        QSignalSpy failed(&saver, &ProjectAutosaver::saveFailed);

        saver.schedule();
        saver.flush();
        QTest::qWait(100);
        // Without a video there is nothing to save: neither signal fires, even after flush.
        QCOMPARE(saved.count() + failed.count(), 0); // no video: nothing to save

        fillProject(&project, videoFile(QStringLiteral("auto.mp4"), "auto video"));
        saver.schedule();
        saver.schedule(); // joins the pending save
        // Two schedule calls give one save, and its path is the signal's first argument.
        QTRY_COMPARE(saved.count(), 1);
        const QString path = saved.at(0).at(0).toString();
        QCOMPARE(path, QDir(ProjectStore::projectsDirectory()).filePath(QStringLiteral("auto.tovaly")));
        // The index now points at the autosaved file.
        QCOMPARE(ProjectStore::findAutosaved(ProjectStore::fingerprintOf(project.videoPath)), path);

        project.clips[0].commitTrim(1.0, 9.0);
        saver.schedule();
        saver.flush(); // quitting: written before flush returns
        ProjectContext loaded;
        QString error;
        QVERIFY2(ProjectStore::load(path, &loaded, &error), qPrintable(error));
        QCOMPARE(loaded.clips.at(0).startTime, 1.0);
        QCOMPARE(failed.count(), 0);
        // After the flushed save, no ".tmp" file is left beside the project.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".tmp")));
    }
};

QTEST_GUILESS_MAIN(TestProjectStore)
#include "tst_projectstore.moc"
