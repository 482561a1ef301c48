/*
 * Tests for VideoImporter: which paths it accepts, how it parses frame rates and durations, how it
 * applies ffprobe JSON, and how it imports real files through the in-process reader, the ffprobe
 * program and the ffmpeg banner fallback. Most tests build a ProjectContext, attach a
 * VideoImporter to it, spy on importFinished and the project's signals, and then inspect the
 * project's fields. A ToolDirectory holds linked or fake ffmpeg and ffprobe programs, and PATH is
 * narrowed when a test must hide the system ffprobe. Asynchronous imports are awaited with QTRY
 * and kImportTimeoutMs. Refusals must leave the project as it was.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include "MediaProbe.h"
#include "TestSupport.h"
#include "ToolDirectory.h"
#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "diagnostics/AppLogger.h"
#include "app/MediaProbeInfo.h"
#include "media/MediaReader.h"
#include "media/MediaTools.h"
#include "media/VideoImporter.h"

using tovaly::test::fakeProgram;
using tovaly::test::fixturePath;

namespace {

// The measurement runs on the thread pool; the fallbacks' hanging fakes take a few seconds.
constexpr int kImportTimeoutMs = 30000;

// Returns a single clip spanning seconds 1 to 5. Tests seed a project with it so they can check
// whether an import cleared the project's clips (the list becomes empty) or left them alone (the
// size stays 1).
ClipInfo someClip()
{
    ClipInfo clip;
    clip.clipId = QStringLiteral("c1");
    clip.startTime = 1;
    clip.endTime = 5;
    return clip;
}

// Restores PATH when a test narrowed it to hide the system's ffprobe.
class PathGuard final
{
public:
    // Copies PATH when constructed, so it must be created before any qputenv narrows PATH. The
    // destructor writes the copy back when the test function returns, including on an early return
    // from a failed QVERIFY.
    PathGuard() : m_saved(qgetenv("PATH")) {}
    ~PathGuard() { qputenv("PATH", m_saved); }
    Q_DISABLE_COPY_MOVE(PathGuard)

private:
    // The raw PATH bytes as they were before the test changed them.
    QByteArray m_saved;
};

} // namespace

// Each private slot is a test function; a slot with the _data suffix supplies rows to the slot of
// the same name, which reads them with QFETCH.
class TestVideoImporter : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every test. It isolates the home directory first so that settings written
    // by tests land there. The whole run then fails early if either real tool is missing, because
    // most tests need both.
    void initTestCase()
    {
        tovaly::test::isolateHome();
        QVERIFY2(!tovaly::test::realFfmpeg().isEmpty(), "ffmpeg is not installed");
        QVERIFY2(!tovaly::test::realFfprobe().isEmpty(), "ffprobe is not installed");
    }

    // init runs before every test function, so each one starts with the real ffmpeg configured,
    // whatever executable an earlier test configured.
    void init()
    {
        AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg());
    }

    // Only the last suffix counts and case is ignored. A dot in a directory name does not make a
    // path supported, and "clip.mp4.txt" is judged by ".txt".
    void supportedFormat_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("supported");
        QTest::newRow("upper case") << QStringLiteral("/v/clip.MP4") << true;
        QTest::newRow("mixed case") << QStringLiteral("a.WebM") << true;
        QTest::newRow("each") << QStringLiteral("x.mov") << true;
        QTest::newRow("avi") << QStringLiteral("x.avi") << true;
        QTest::newRow("mkv") << QStringLiteral("x.mkv") << true;
        QTest::newRow("last suffix counts") << QStringLiteral("clip.mp4.txt") << false;
        QTest::newRow("no dot") << QStringLiteral("/v/clip") << false;
        QTest::newRow("dotted directory") << QStringLiteral("/v.mp4/clip") << false;
    }

    void supportedFormat()
    {
        QFETCH(QString, path);
        QFETCH(bool, supported);
        // The extension list is also checked in order, since the refusal message lists the formats
        // in that order.
        QCOMPARE(VideoImporter::isSupportedFormat(path), supported);
        QCOMPARE(VideoImporter::supportedExtensions(),
                 QStringList({"mp4", "mov", "mkv", "avi", "webm"}));
    }

    // A rate is either "num/den" or a plain number. Every malformed form gives 0 rather than an
    // error, and that includes a zero denominator, more than two parts, text and an empty string.
    void frameRate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("fps");
        QTest::newRow("ntsc") << QStringLiteral("30000/1001") << 30000.0 / 1001.0;
        QTest::newRow("whole") << QStringLiteral("25/1") << 25.0;
        QTest::newRow("plain number") << QStringLiteral("24") << 24.0;
        // "0/0" must give exactly 0, not NaN or infinity. This is the value ffprobe reports when
        // it has no real rate, and probeJson relies on it to fall back to avg_frame_rate.
        QTest::newRow("zero over zero") << QStringLiteral("0/0") << 0.0;
        QTest::newRow("zero denominator") << QStringLiteral("1/0") << 0.0;
        QTest::newRow("three parts") << QStringLiteral("30/1/2") << 0.0;
        QTest::newRow("garbage") << QStringLiteral("fast") << 0.0;
        QTest::newRow("empty") << QString() << 0.0;
    }

    void frameRate()
    {
        QFETCH(QString, text);
        QFETCH(double, fps);
        QCOMPARE(VideoImporter::parseFrameRate(text), fps);
    }

    // roundUpSeconds rounds up, so 12.01 becomes 13 and 0.2 becomes 1. A whole 12.0 stays 12, and
    // zero or a negative value gives 0.
    void durations()
    {
        QCOMPARE(VideoImporter::roundUpSeconds(12.01), 13);
        QCOMPARE(VideoImporter::roundUpSeconds(12.0), 12);
        QCOMPARE(VideoImporter::roundUpSeconds(0.2), 1);
        QCOMPARE(VideoImporter::roundUpSeconds(0.0), 0);
        QCOMPARE(VideoImporter::roundUpSeconds(-3.0), 0);
        // Estimating from file size: 10485760 bytes (10 MiB) gives 16 seconds, 700 KiB gives 1,
        // and even one byte gives 1, so the estimate never drops below one second.
        QCOMPARE(VideoImporter::estimateDurationFromSize(10485760), 16);
        QCOMPARE(VideoImporter::estimateDurationFromSize(700 * 1024), 1);
        QCOMPARE(VideoImporter::estimateDurationFromSize(1), 1);
        // The banner's "Duration: HH:MM:SS.ff" is found anywhere in the text. Here 00:01:05.50 is
        // 65.5 seconds, rounded up to 66.
        QCOMPARE(VideoImporter::durationFromBanner(
                     QStringLiteral("Input #0\n  Duration: 00:01:05.50, start: 0.0\n")),
                 66);
        QCOMPARE(VideoImporter::durationFromBanner(QStringLiteral("Duration: 01:00:00.00")), 3600);
        // A banner with no space after the colon and no fraction still parses, giving 7.
        QCOMPARE(VideoImporter::durationFromBanner(QStringLiteral("Duration:00:00:07")), 7);
        // "N/A" and an all-zero duration both give 0, which callers treat as no duration found.
        QCOMPARE(VideoImporter::durationFromBanner(QStringLiteral("Duration: N/A, bitrate: N/A")), 0);
        QCOMPARE(VideoImporter::durationFromBanner(QStringLiteral("Duration: 00:00:00.00")), 0);
    }

    // Each row gives ffprobe JSON, the expected return value, the fields written into the project,
    // and the start of the summary line.
    void probeJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("durationSec");
        QTest::addColumn<QString>("message");

        // The format duration 12.01 rounds up to 13, and 30000/1001 is reported with two decimals
        // as 29.97.
        QTest::newRow("ntsc rate")
            << QByteArray(R"({"format":{"duration":"12.01"},"streams":[{"width":1920,"height":1080,
                "codec_name":"h264","codec_long_name":"H.264","r_frame_rate":"30000/1001"}]})")
            << true << 1920 << 1080 << 30000.0 / 1001.0 << "h264" << 13
            << "ffprobe JSON: 1920x1080, h264, 29.97 fps, 13s";
        // r_frame_rate "0/0" parses to 0, so avg_frame_rate "25/1" supplies the rate instead.
        // Duration 0.2 rounds up to 1.
        QTest::newRow("average rate when real rate is 0/0")
            << QByteArray(R"({"format":{"duration":"0.2"},"streams":[{"width":640,"height":360,
                "codec_name":"vp9","r_frame_rate":"0/0","avg_frame_rate":"25/1"}]})")
            << true << 640 << 360 << 25.0 << "vp9" << 1 << "ffprobe JSON: 640x360, vp9, 25.00 fps, 1s";
        // A rate of 1000 fps is rejected and stored as 0, while width, height and codec from the
        // same stream are still taken.
        QTest::newRow("1000 fps refused")
            << QByteArray(R"({"format":{"duration":"3"},"streams":[{"width":8,"height":8,"codec_name":"x","r_frame_rate":"1000/1"}]})")
            << true << 8 << 8 << 0.0 << "x" << 3 << "ffprobe JSON: 8x8, x, 0.00 fps, 3s";
        // A plain 300 is refused too. A stream without width, height or codec leaves 0, 0 and an
        // empty codec in both the fields and the summary.
        QTest::newRow("300 fps refused")
            << QByteArray(R"({"format":{"duration":"3"},"streams":[{"r_frame_rate":"300"}]})")
            << true << 0 << 0 << 0.0 << "" << 3 << "ffprobe JSON: 0x0, , 0.00 fps, 3s";
        // When the format duration is "N/A", the stream's own 4.5 is used and rounds up to 5.
        QTest::newRow("stream duration when format has none")
            << QByteArray(R"({"format":{"duration":"N/A"},"streams":[{"width":320,"height":180,"duration":"4.5"}]})")
            << true << 320 << 180 << 0.0 << "" << 5 << "ffprobe JSON: 320x180, , 0.00 fps, 5s";
        // An empty stream list is still a success when the format has a duration. The frame fields
        // stay at zero rather than being defaulted.
        QTest::newRow("audio only: no stream")
            << QByteArray(R"({"format":{"duration":"2.000000"},"streams":[]})")
            << true << 0 << 0 << 0.0 << "" << 2 << "ffprobe JSON: 0x0, , 0.00 fps, 2s";
        // With no duration in the format or the stream the call returns false, but the stream
        // facts it found are still written to the project and the summary.
        QTest::newRow("no duration anywhere")
            << QByteArray(R"({"format":{},"streams":[{"width":320,"height":180,"codec_name":"h264"}]})")
            << false << 320 << 180 << 0.0 << "h264" << 0 << "ffprobe JSON: 320x180, h264, 0.00 fps, 0s";
        // Invalid JSON returns false with an error message. Only its prefix is compared, because
        // the parser's own error text follows it.
        QTest::newRow("not json") << QByteArray("this is { not json") << false << 0 << 0 << 0.0 << ""
                                  << 0 << "JSON 解析失败: ";
    }

    void probeJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, success);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, fps);
        QFETCH(QString, codec);
        QFETCH(int, durationSec);
        QFETCH(QString, message);

        ProjectContext project;
        QString text;
        // The project starts default-constructed in every row, so zeros in the expected columns
        // mean "left untouched or written as zero".
        QCOMPARE(VideoImporter::applyProbeJson(json, &project, &text), success);
        QCOMPARE(project.width, width);
        QCOMPARE(project.height, height);
        QCOMPARE(project.fps, fps);
        QCOMPARE(project.codecName, codec);
        QCOMPARE(project.durationSec, durationSec);
        QVERIFY2(text.startsWith(message), qPrintable(text));
    }

    // Every fixture is expected to run at 30 fps (checked below). The rows vary the container, the
    // aspect ratio and a file name with an apostrophe, spaces and non-ASCII characters.
    void importsEachContainer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("codec");
        QTest::newRow("mp4") << QStringLiteral("sample_16x9.mp4") << 320 << 180 << QStringLiteral("h264");
        QTest::newRow("mov") << QStringLiteral("sample.mov") << 320 << 180 << QStringLiteral("h264");
        QTest::newRow("mkv") << QStringLiteral("sample.mkv") << 320 << 180 << QStringLiteral("h264");
        QTest::newRow("avi") << QStringLiteral("sample.avi") << 320 << 180 << QStringLiteral("mpeg4");
        QTest::newRow("webm") << QStringLiteral("sample.webm") << 320 << 180 << QStringLiteral("vp9");
        QTest::newRow("4:3") << QStringLiteral("sample_4x3.mp4") << 240 << 180 << QStringLiteral("h264");
        QTest::newRow("awkward name") << QStringLiteral("it's 测试 video.mp4") << 320 << 180
                                      << QStringLiteral("h264");
    }

    // Checks a complete successful asynchronous import: the file facts, the clearing of stale
    // project data, and exactly which signals fire and in what order.
    void importsEachContainer()
    {
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, codec);
        const QString path = fixturePath(name);

        ProjectContext project;
        // Old clips and transcript are seeded so the test can prove a successful import clears
        // both and emits each update signal once.
        project.clips = {someClip()};
        project.setTranscript(QStringLiteral("[00:00:00.000 --> 00:00:01.000] old"));
        VideoImporter importer(&project);
        QSignalSpy finished(&importer, &VideoImporter::importFinished);
        QSignalSpy stages(&project, &ProjectContext::stageChanged);
        QSignalSpy clipsUpdated(&project, &ProjectContext::clipsUpdated);
        QSignalSpy transcriptUpdated(&project, &ProjectContext::transcriptUpdated);
        QSignalSpy infoReady(&project, &ProjectContext::videoInfoReady);

        importer.importFile(path);

        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kImportTimeoutMs);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        // The size in the success message is whole megabytes, so these small fixtures all report 0
        // MB.
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("导入成功: %1 (0 MB)").arg(name));
        // videoPath is stored as an absolute path, while fileName keeps only the name.
        QCOMPARE(project.videoPath, QFileInfo(path).absoluteFilePath());
        QCOMPARE(project.fileName, name);
        QCOMPARE(project.fileSize, QFileInfo(path).size());
        QCOMPARE(project.width, width);
        QCOMPARE(project.height, height);
        QCOMPARE(project.codecName, codec);
        QVERIFY(!project.codecLongName.isEmpty());
        QVERIFY2(std::abs(project.fps - 30.0) < 0.01, qPrintable(QString::number(project.fps)));
        const tovaly::test::MediaFacts facts = tovaly::test::probeMedia(path);
        // The expected duration is taken from an independent probe of the same file and rounded
        // up, matching roundUpSeconds.
        QCOMPARE(project.durationSec, int(std::ceil(facts.formatDuration)));
        QVERIFY(project.clips.isEmpty());
        QVERIFY(project.transcript.isEmpty());
        QCOMPARE(clipsUpdated.count(), 1);
        QCOMPARE(transcriptUpdated.count(), 1);
        QCOMPARE(infoReady.count(), 1);
        // Exactly two stage changes, Importing then Idle, with nothing in between and nothing
        // after.
        QCOMPARE(stages.count(), 2);
        QCOMPARE(stages.at(0).at(0).value<ProjectContext::Stage>(), ProjectContext::Stage::Importing);
        QCOMPARE(stages.at(1).at(0).value<ProjectContext::Stage>(), ProjectContext::Stage::Idle);
    }

    // Importing a second file with the same importer must replace every fact from the first, not
    // merge with it.
    void secondImportForgetsTheFirst()
    {
        ProjectContext project;
        VideoImporter importer(&project);
        QSignalSpy finished(&importer, &VideoImporter::importFinished);
        importer.importFile(fixturePath(QStringLiteral("sample_16x9.mp4")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kImportTimeoutMs);
        // The fixture lasts 6 seconds after rounding up.
        QCOMPARE(project.durationSec, 6);

        // Audio only under a video name: no video stream, so no frame facts and no 1920x1080 default.
        finished.clear();
        // This file has no video stream, so width, height, fps and codec drop back to empty. They
        // must not keep the first file's values or fall back to defaults.
        importer.importFile(fixturePath(QStringLiteral("audio_only.mp4")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kImportTimeoutMs);
        QVERIFY(finished.at(0).at(0).toBool());
        QCOMPARE(project.durationSec, 2);
        QCOMPARE(project.width, 0);
        QCOMPARE(project.height, 0);
        QCOMPARE(project.fps, 0.0);
        QVERIFY(project.codecName.isEmpty());
        QVERIFY(project.codecLongName.isEmpty());
        QCOMPARE(project.fileName, QStringLiteral("audio_only.mp4"));
    }

    // Each row describes a path that is refused before any reading happens, together with the
    // exact message expected.
    void refusals_data()
    {
        QTest::addColumn<QString>("fileName"); // created in a temporary directory unless empty
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message"); // %1 = the path given

        QTest::newRow("missing") << QString() << QByteArray() << QStringLiteral("文件不存在: %1");
        // The trailing slash makes the row create a directory. A directory gets the same "does not
        // exist" message as a missing path.
        QTest::newRow("directory") << QStringLiteral("folder.mp4/") << QByteArray() << QStringLiteral("文件不存在: %1");
        QTest::newRow("unsupported") << QStringLiteral("clip.mp4.TXT") << QByteArray("x")
                                     << QStringLiteral("不支持的格式: .TXT\n支持的格式: MP4, MOV, MKV, AVI, WebM");
        // A name without a suffix reports an empty suffix, shown as a bare ".".
        QTest::newRow("no suffix") << QStringLiteral("clip") << QByteArray("x")
                                   << QStringLiteral("不支持的格式: .\n支持的格式: MP4, MOV, MKV, AVI, WebM");
        // A zero-byte file with a supported suffix is refused by name only, without the path.
        QTest::newRow("empty") << QStringLiteral("empty.mp4") << QByteArray() << QStringLiteral("文件为空: empty.mp4");
    }

    void refusals()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);

        QTemporaryDir dir;
        // An empty fileName leaves path pointing at "gone.mp4", which is never created. A name
        // ending in '/' becomes a directory. Any other name is written with the row's content.
        QString path = dir.filePath(fileName.isEmpty() ? QStringLiteral("gone.mp4") : fileName);
        if (fileName.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(path));
        else if (!fileName.isEmpty())
            path = tovaly::test::writeFile(path, content);
        ProjectContext project;
        project.videoPath = QStringLiteral("/previous.mp4");
        project.durationSec = 42;
        project.clips = {someClip()};
        project.setTranscript(QStringLiteral("[00:00:00.000 --> 00:00:01.000] keep"));
        // The project is set to Ready with a previous video, clips and transcript, so the test can
        // prove that a refusal changes none of them.
        project.setStage(ProjectContext::Stage::Ready);
        VideoImporter importer(&project);
        QSignalSpy finished(&importer, &VideoImporter::importFinished);
        QSignalSpy stages(&project, &ProjectContext::stageChanged);
        QSignalSpy clipsUpdated(&project, &ProjectContext::clipsUpdated);
        QSignalSpy transcriptUpdated(&project, &ProjectContext::transcriptUpdated);

        importer.importFile(path);

        // Refused at once, before anything is read.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        // Only messages containing %1 receive the full path. The others are compared as they
        // stand.
        QCOMPARE(finished.at(0).at(1).toString(), message.contains(QLatin1String("%1")) ? message.arg(path) : message);
        QCOMPARE(project.videoPath, QStringLiteral("/previous.mp4"));
        QCOMPARE(project.durationSec, 42);
        QCOMPARE(project.clips.size(), 1);
        QVERIFY(!project.transcript.isEmpty());
        QCOMPARE(project.stage(), ProjectContext::Stage::Ready);
        // No stage, clip or transcript signal may fire at all on a refusal.
        QCOMPARE(stages.count() + clipsUpdated.count() + transcriptUpdated.count(), 0);
    }

    // Each row picks which ffprobe and ffmpeg to use and which input to read, then gives the
    // duration and the fallback reason expected in the log.
    void fallbacks_data()
    {
        QTest::addColumn<QString>("ffprobe"); // fake name, "real", or empty for none anywhere
        QTest::addColumn<QString>("ffmpeg");
        QTest::addColumn<qint64>("junkBytes"); // > 0: import a junk file of that size instead
        QTest::addColumn<int>("durationSec");
        QTest::addColumn<QString>("reason");

        // ffprobe times out, so the real ffmpeg's banner gives the sample's 6 seconds.
        QTest::newRow("ffprobe hangs, ffmpeg banner")
            << "fake-hang" << "real" << qint64(0) << 6 << QStringLiteral("（ffprobe 超时）");
        QTest::newRow("ffprobe crashes, banner fake")
            << "fake-crash" << "fake-banner" << qint64(0) << 66 << QStringLiteral("（ffprobe 退出码=");
        // Both programs fail on a 10 MiB junk file, so the size estimate gives 16 seconds, as in
        // durations().
        QTest::newRow("ffprobe refused, ffmpeg hangs")
            << "fake-exit13" << "fake-hang" << qint64(10485760) << 16 << QStringLiteral("（ffmpeg 探测超时）");
        QTest::newRow("garbage and silence")
            << "fake-garbage" << "fake-no-output" << qint64(10485760) << 16
            << QStringLiteral("（ffmpeg stderr 无 Duration）");
        // With no ffprobe linked, PATH is narrowed below so none is found anywhere, and the fake
        // banner alone gives 66.
        QTest::newRow("no ffprobe anywhere")
            << "" << "fake-banner" << qint64(0) << 66 << QStringLiteral("（未找到 ffprobe）");
        // ffprobe says nothing about the file, so ffmpeg's empty banner alone does not refuse it.
        QTest::newRow("ffprobe hangs, junk input")
            << "fake-hang" << "real" << qint64(1000) << 1 << QStringLiteral("（ffmpeg stderr 无 Duration）");
    }

    // Runs with in-process reading switched off so that only the external programs and the size
    // estimate can supply the duration. It then checks the fallback defaults and the reason
    // recorded in the log.
    void fallbacks()
    {
        QFETCH(QString, ffprobe);
        QFETCH(QString, ffmpeg);
        QFETCH(qint64, junkBytes);
        QFETCH(int, durationSec);
        QFETCH(QString, reason);

        tovaly::test::ToolDirectory tools;
        // "real" links the installed tool. Any other name links the fake program of that name.
        auto program = [](const QString &name, const QString &real) {
            return name == QLatin1String("real") ? real : fakeProgram(name);
        };
        tools.link(QStringLiteral("ffmpeg"), program(ffmpeg, tovaly::test::realFfmpeg()));
        if (!ffprobe.isEmpty())
            tools.link(QStringLiteral("ffprobe"), program(ffprobe, tovaly::test::realFfprobe()));
        tools.useForFfmpeg();
        PathGuard pathGuard;
        // PATH is narrowed only after pathGuard has saved it, so the system ffprobe cannot be
        // found and PATH is restored when the test returns.
        if (ffprobe.isEmpty())
            qputenv("PATH", tools.path().toUtf8());

        QTemporaryDir dir;
        const QString path = junkBytes > 0
                                 ? tovaly::test::writeFile(dir.filePath(QStringLiteral("junk.mkv")),
                                                           QByteArray(int(junkBytes), 'j'))
                                 : fixturePath(QStringLiteral("sample_16x9.mp4"));

        // Logging is enabled only around the import, because the fallback reason is visible only
        // in the log line.
        AppLogger::instance()->setEnabled(true);
        QSignalSpy logged(AppLogger::instance(), &AppLogger::messageLogged);
        ProjectContext project;
        VideoImporter importer(&project);
        importer.setInProcessReading(false); // the program road is what is looked at here
        // Only a hanging fake needs a short limit; real tools keep room on a busy machine.
        if (ffprobe == QLatin1String("fake-hang") || ffmpeg == QLatin1String("fake-hang"))
            importer.setProbeTimeoutMs(1500);
        QSignalSpy finished(&importer, &VideoImporter::importFinished);

        importer.importFile(path);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kImportTimeoutMs);
        AppLogger::instance()->setEnabled(false);

        QVERIFY(finished.at(0).at(0).toBool());
        QCOMPARE(project.durationSec, durationSec);
        // Every fallback reports 1920x1080 and the codec "unknown", whatever the real file holds.
        QCOMPARE(project.width, 1920);
        QCOMPARE(project.height, 1080);
        QCOMPARE(project.codecName, QStringLiteral("unknown"));
        QCOMPARE(project.stage(), ProjectContext::Stage::Idle);
        QString line;
        // The last log line containing the fallback success marker is kept. Both its duration text
        // and its reason text are then checked.
        for (const QList<QVariant> &args : logged) {
            if (args.at(0).toString().contains(QStringLiteral("导入成功(回退)")))
                line = args.at(0).toString();
        }
        QVERIFY2(line.contains(QStringLiteral("时长=%1 秒").arg(durationSec)), qPrintable(line));
        QVERIFY2(line.contains(reason), qPrintable(line));
    }

    // A file that the readers open and refuse, and in whose banner ffmpeg finds no duration, is
    // no video: refused with a message, no invented 1920x1080, and the project keeps the video it
    // held.
    void refusesWhatNoReaderCanRead_data()
    {
        // inProcess switches the library reader on or off. withFfprobe decides whether an ffprobe
        // exists at all.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("inProcess");
        QTest::addColumn<bool>("withFfprobe");

        // Plain text over a thousand bytes long, so the file is neither empty nor tiny, yet no
        // reader can open it.
        const QByteArray text = QByteArray("just some notes, not a video\n").repeated(40);
        QTest::newRow("text named .mp4") << "notes.mp4" << text << true << true;
        QTest::newRow("text named .mp4, ffprobe alone") << "notes.mp4" << text << false << true;
        QTest::newRow("text named .mp4, libraries alone") << "notes.mp4" << text << true << false;
        QTest::newRow("junk named .mkv") << "junk.mkv" << QByteArray(1000, 'j') << false << true;
    }

    // Unlike fallbacks(), a file that every reader refuses and whose banner has no duration must
    // fail. The project must keep its earlier video and state, and videoInfoReady must not fire.
    void refusesWhatNoReaderCanRead()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(bool, inProcess);
        QFETCH(bool, withFfprobe);

        tovaly::test::ToolDirectory tools;
        tools.link(QStringLiteral("ffmpeg"), tovaly::test::realFfmpeg());
        if (withFfprobe)
            tools.link(QStringLiteral("ffprobe"), tovaly::test::realFfprobe());
        tools.useForFfmpeg();
        // Without ffprobe, PATH is limited to the tool directory, which then holds only the real
        // ffmpeg.
        PathGuard pathGuard;
        if (!withFfprobe)
            qputenv("PATH", tools.path().toUtf8());

        QTemporaryDir dir;
        const QString path = tovaly::test::writeFile(dir.filePath(fileName), content);
        ProjectContext project;
        project.videoPath = QStringLiteral("/previous.mp4");
        project.fileName = QStringLiteral("previous.mp4");
        project.durationSec = 42;
        project.width = 640;
        project.clips = {someClip()};
        project.setTranscript(QStringLiteral("[00:00:00.000 --> 00:00:01.000] keep"));
        project.setStage(ProjectContext::Stage::Ready);
        VideoImporter importer(&project);
        importer.setInProcessReading(inProcess);
        QSignalSpy finished(&importer, &VideoImporter::importFinished);
        QSignalSpy infoReady(&project, &ProjectContext::videoInfoReady);

        importer.importFile(path);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kImportTimeoutMs);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(finished.at(0).at(1).toString(),
                 QStringLiteral("无法读取视频: %1\n文件中找不到可读的视频流（文件可能已损坏，或并不是视频）").arg(fileName));
        QCOMPARE(infoReady.count(), 0);
        QCOMPARE(project.videoPath, QStringLiteral("/previous.mp4"));
        QCOMPARE(project.fileName, QStringLiteral("previous.mp4"));
        QCOMPARE(project.durationSec, 42);
        QCOMPARE(project.width, 640);
        QCOMPARE(project.clips.size(), 1);
        QCOMPARE(project.transcript, QStringLiteral("[00:00:00.000 --> 00:00:01.000] keep"));
        QCOMPARE(project.stage(), ProjectContext::Stage::Ready);

        // The blocking road (the command line's) gives the same answer.
        finished.clear();
        // The blocking entry point must refuse the same file before it returns, so the count is
        // checked without waiting.
        importer.importFileBlocking(path);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
    }

    // Both probes get exactly their argument lists, each with the absolute path of the file even
    // when the import was given a relative one.
    void probeArguments()
    {
        // Checks the exact argument lists given to each program, including an absolute file path
        // when importFile receives a relative one.
        tovaly::test::ToolDirectory tools;
        // Each stand-in writes its arguments, one a line, beside itself; ffprobe then fails so
        // that the banner probe runs too.
        auto recorder = [&tools](const QString &name, const QByteArray &tail) {
            // The shell script writes each argument on its own line into "<script>.args" and then
            // runs the tail. That lets recorded() read back the exact argv, including a path that
            // contains a space.
            const QString path = tovaly::test::writeFile(
                QDir(tools.path()).filePath(name),
                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n" + tail);
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        };
        // ffprobe exits with 1, so the importer goes on to ask ffmpeg as well.
        recorder(QStringLiteral("ffprobe"), "exit 1\n");
        // The fake ffmpeg prints a banner to stderr and exits with 1. The duration is still taken
        // from the banner: 9.20 seconds rounds up to 10.
        recorder(QStringLiteral("ffmpeg"), "echo '  Duration: 00:00:09.20, start: 0.0' >&2\nexit 1\n");
        tools.useForFfmpeg();
        auto recorded = [&tools](const QString &name) {
            QFile file(QDir(tools.path()).filePath(name + QStringLiteral(".args")));
            // A missing .args file gives an empty list, so a program that never ran fails the
            // comparison below instead of crashing.
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                                  : QStringList();
        };

        QTemporaryDir dir;
        // The current directory comes back without symbolic links, so compare canonical paths.
        const QString absolute = QFileInfo(tovaly::test::writeFile(dir.filePath(QStringLiteral("my clip.mp4")),
                                                                   "not a video"))
                                     .canonicalFilePath();
        // The working directory is changed so that "my clip.mp4" resolves only inside the
        // temporary directory.
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        ProjectContext project;
        VideoImporter importer(&project);
        QSignalSpy finished(&importer, &VideoImporter::importFinished);
        // Not a video: the libraries cannot open it, so the programs are asked.
        importer.importFile(QStringLiteral("my clip.mp4"));
        // The directory is restored right after importFile returns. This works because the path is
        // made absolute synchronously, before any background work starts.
        QDir::setCurrent(saved);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kImportTimeoutMs);

        QCOMPARE(recorded(QStringLiteral("ffprobe")),
                 QStringList({"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                              absolute}));
        QCOMPARE(recorded(QStringLiteral("ffmpeg")), QStringList({"-hide_banner", "-nostdin", "-i", absolute}));
        QCOMPARE(project.videoPath, absolute);
        // The 9.20 seconds from the fake banner, rounded up.
        QCOMPARE(project.durationSec, 10);
    }

    // The file read in the process gives the very record the probe program's JSON gives, for
    // every kind of source the tests have (containers, rotation, anamorphic, 10-bit HDR, a late
    // start, variable frame rates, sound only).
    void inProcessMatchesTheProgram_data()
    {
        // The fixtures cover containers, rotation, anamorphic pixels, 10-bit HDR, a late start,
        // variable frame rates and an audio-only file.
        QTest::addColumn<QString>("name");
        for (const char *name : {"sample_16x9.mp4", "sample.mov", "sample.mkv", "sample.avi", "sample.webm",
                                 "sample_4x3.mp4", "audio_only.mp4", "it's 测试 video.mp4", "solid_red.mp4",
                                 "sample_9x16.mp4", "phone_rotated.mp4", "pal_anamorphic.mp4",
                                 "tenbit_hdr_silent.mp4", "start_10s.mp4", "vfr_sparse_keys.mp4", "vfr_gap.mp4"})
            QTest::newRow(name) << QString::fromUtf8(name);
    }

    // Compares field by field the MediaProbeInfo built by MediaReader with the one parsed from
    // real ffprobe JSON for the same file. It then checks that both produce the same project
    // result and summary line.
    void inProcessMatchesTheProgram()
    {
        QFETCH(QString, name);
        const QString path = fixturePath(name);
        // The real ffprobe is run with the same argument list the importer uses, with a 30-second
        // limit.
        const MediaTools::RunResult run =
            MediaTools::runBlocking(tovaly::test::realFfprobe(), MediaProbeInfo::probeArguments(path), 30000);
        QVERIFY(run.finished && run.exitCode == 0);
        const MediaProbeInfo expected = MediaProbeInfo::fromJson(run.standardOutput);
        QString error;
        const MediaProbeInfo read = MediaReader::probe(path, &error);
        QVERIFY2(read.valid, qPrintable(error));
// Compares one named field of the two records with QCOMPARE, so a failure names the field that
// differs.
#define SAME(field) QCOMPARE(read.field, expected.field)
        SAME(valid); SAME(formatDuration); SAME(startTime); SAME(duration);
        SAME(hasVideo); SAME(storedWidth); SAME(storedHeight); SAME(rotation); SAME(sarNum); SAME(sarDen);
        SAME(codecName); SAME(codecLongName); SAME(pixelFormat); SAME(bitDepth); SAME(colorTransfer);
        SAME(fps); SAME(averageFps); SAME(videoDuration);
        SAME(hasAudio); SAME(audioCodec); SAME(sampleRate); SAME(channels); SAME(channelLayout);
#undef SAME
        // And the import says the same as it did through the program.
        ProjectContext viaReader;
        ProjectContext viaJson;
        QString readerLine;
        QString jsonLine;
        // Both paths must agree on success and on the exact summary line. The project fields are
        // not compared here.
        QCOMPARE(VideoImporter::applyProbeInfo(read, &viaReader, &readerLine),
                 VideoImporter::applyProbeJson(run.standardOutput, &viaJson, &jsonLine));
        QCOMPARE(readerLine, jsonLine);
    }

    // Without any ffprobe the libraries still measure the file: no fallback, the real facts.
    void measuresWithoutTheProbeProgram()
    {
        // No ffprobe exists anywhere and ffmpeg is a fake. Correct facts can therefore come only
        // from the in-process reader, not from a fallback.
        tovaly::test::ToolDirectory tools;
        tools.link(QStringLiteral("ffmpeg"), fakeProgram(QStringLiteral("fake-banner")));
        tools.useForFfmpeg();
        PathGuard pathGuard;
        qputenv("PATH", tools.path().toUtf8());
        AppLogger::instance()->setEnabled(true);
        QSignalSpy logged(AppLogger::instance(), &AppLogger::messageLogged);
        ProjectContext project;
        VideoImporter importer(&project);
        QSignalSpy finished(&importer, &VideoImporter::importFinished);
        // The file is stored as 320x180 with a rotation of 90, so the import must report it
        // upright as 180x320.
        importer.importFile(fixturePath(QStringLiteral("phone_rotated.mp4")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kImportTimeoutMs);
        AppLogger::instance()->setEnabled(false);
        QCOMPARE(project.width, 180);
        QCOMPARE(project.height, 320);
        QCOMPARE(project.durationSec, 4);
        QCOMPARE(project.codecName, QStringLiteral("h264"));
        QStringList lines;
        for (const QList<QVariant> &args : logged)
            lines << args.at(0).toString();
        // Exactly one log line must be the ffprobe-style success line. Its stored size, rotation
        // and SAR show the reader's facts went through the same summary as the JSON path.
        QVERIFY2(lines.filter(QStringLiteral("导入成功(ffprobe): phone_rotated.mp4，ffprobe JSON: 180x320, h264, 30.00 fps, 4s"
                                             " (stored 320x180, rotation 90, SAR 1:1)")).size() == 1,
                 qPrintable(lines.join(QLatin1Char('\n'))));
    }

    // The file is measured on the thread pool: importFile returns before it has been read (a file
    // on a stalled share must not hold the window), and only the latest import's answer counts.
    void measuresOffTheCallingThread()
    {
        // Both programs hang, so the first import takes until the probe timeouts. The test
        // measures how long importFile itself takes and checks that a later import replaces an
        // earlier one.
        tovaly::test::ToolDirectory tools;
        tools.link(QStringLiteral("ffmpeg"), fakeProgram(QStringLiteral("fake-hang")));
        tools.link(QStringLiteral("ffprobe"), fakeProgram(QStringLiteral("fake-hang")));
        tools.useForFfmpeg();
        QTemporaryDir dir;
        // Not a video: the libraries give up at once and the (hanging) programs are asked.
        const QString slow = tovaly::test::writeFile(dir.filePath(QStringLiteral("slow.mkv")), QByteArray(4096, 'j'));
        ProjectContext project;
        VideoImporter importer(&project);
        // A 1000 ms limit per program keeps the hanging probes short, so the whole first import
        // ends within a few seconds.
        importer.setProbeTimeoutMs(1000);
        QSignalSpy finished(&importer, &VideoImporter::importFinished);
        QElapsedTimer clock;
        clock.start();
        importer.importFile(slow);
        // importFile must return quickly, in under 500 ms, with nothing emitted yet.
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(finished.count(), 0);
        // The stage and the absolute videoPath are set synchronously, before any measuring has
        // finished.
        QCOMPARE(project.stage(), ProjectContext::Stage::Importing);
        QCOMPARE(project.videoPath, QFileInfo(slow).absoluteFilePath());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kImportTimeoutMs);
        QVERIFY(finished.at(0).at(0).toBool());
        QCOMPARE(project.stage(), ProjectContext::Stage::Idle);
        // After both programs time out, the fallback writes the codec "unknown".
        QCOMPARE(project.codecName, QStringLiteral("unknown"));

        // A second file chosen while the first is still being measured: the first answer is dropped.
        finished.clear();
        // The first call starts a slow measurement. The second call starts a fast one that must
        // finish first and be the only answer.
        importer.importFile(slow);
        importer.importFile(fixturePath(QStringLiteral("sample_16x9.mp4")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kImportTimeoutMs);
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("导入成功: sample_16x9.mp4 (0 MB)"));
        QCOMPARE(project.durationSec, 6);
        // The first import's programs hang for two seconds in all.
        QTest::qWait(2500);
        // Still only one finished signal, and the project still describes sample_16x9.mp4.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(project.fileName, QStringLiteral("sample_16x9.mp4"));
        QCOMPARE(project.durationSec, 6);
        QCOMPARE(project.codecName, QStringLiteral("h264"));
    }

    // The command line measures on its own thread and has the answer when the call returns.
    void blockingImportAnswersBeforeReturning()
    {
        // Unlike importFile, importFileBlocking has emitted importFinished and filled in the
        // project by the time it returns.
        ProjectContext project;
        VideoImporter importer(&project);
        QSignalSpy finished(&importer, &VideoImporter::importFinished);
        importer.importFileBlocking(fixturePath(QStringLiteral("sample_16x9.mp4")));
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.at(0).at(0).toBool());
        QCOMPARE(project.durationSec, 6);
    }

    // Checks how the ffprobe path is derived from a given ffmpeg path.
    void ffprobeLookup()
    {
        tovaly::test::ToolDirectory tools;
        const QString ffmpeg = tools.link(QStringLiteral("ffmpeg"), tovaly::test::realFfmpeg());
        // The link's directory holds no ffprobe, so the lookup returns the installed ffprobe.
        QCOMPARE(MediaTools::ffprobeProgram(ffmpeg), tovaly::test::realFfprobe());
        const QString beside = tools.link(QStringLiteral("ffprobe"), fakeProgram(QStringLiteral("fake-garbage")));
        // Once an ffprobe is placed next to the ffmpeg link, that one is preferred. The fake is
        // never run here.
        QCOMPARE(MediaTools::ffprobeProgram(ffmpeg), beside);
        // An empty ffmpeg path gives an empty result.
        QCOMPARE(MediaTools::ffprobeProgram(QString()), QString());

        // A bare "ffmpeg" has no directory: an ffprobe in the current directory is not picked up.
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(tools.path()));
        // A bare "ffmpeg" has no directory part, so even an ffprobe in the current directory is
        // ignored and the installed one is returned.
        const QString found = MediaTools::ffprobeProgram(QStringLiteral("ffmpeg"));
        QDir::setCurrent(saved);
        QCOMPARE(found, tovaly::test::realFfprobe());
    }
};

// Creates a QCoreApplication without a GUI. Its event loop delivers the queued results that the
// QTRY macros wait for.
QTEST_GUILESS_MAIN(TestVideoImporter)
#include "tst_videoimporter.moc"
