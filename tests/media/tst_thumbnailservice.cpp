/*
 * Tests ThumbnailService with the real ffmpeg and with fake ffmpeg programs. It covers the
 * argument lists for the thumbnail strip and the cover frame, real strips cut from fixture videos,
 * reuse of a cached strip, failures, and cleanup on cancel or destruction. Each strip run starts
 * with generateThumbnails, is watched through the finished and progressMessage signals, and is
 * read back through thumbnails(). Several tests point the ffmpeg setting at a fake through
 * AppSettings or a ToolDirectory, so init() puts the real executable back before every test.
 * Private state is read through ThumbnailServiceTestAccess so the tests can check that the
 * temporary directory and the child process are gone.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "MediaProbe.h"
#include "TestSupport.h"
#include "ToolDirectory.h"
#include "app/AppSettings.h"
#include "media/ThumbnailService.h"

using tovaly::test::fakeProgram;
using tovaly::test::fixturePath;

// Reads the service's private temporary directory and child process directly, so ThumbnailService
// must let this class see m_tempDirPath and m_process.
class ThumbnailServiceTestAccess
{
public:
    static QString temporaryDirectory(const ThumbnailService &service) { return service.m_tempDirPath; }
    static qint64 processId(const ThumbnailService &service)
    {
        // Gives 0 when there is no process object, so a positive value means a child was actually
        // started.
        return service.m_process ? service.m_process->processId() : 0;
    }
};

using Access = ThumbnailServiceTestAccess;

namespace {

// Runs the real ffmpeg with errors-only logging, forced overwrite (-y) and no stdin, which lets
// many runs share one output name. It counts as success only if it finishes within 60 s, exits
// normally and returns code 0.
bool runFfmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start(tovaly::test::realFfmpeg(),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                              QStringLiteral("-nostdin")}
                      + arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// The frame shown at the given time, made the way the strip makes its pictures.
QImage frameAt(const QString &source, double seconds, const QString &directory)
{
    // Every frame goes to the same file, so the old one is removed first; otherwise a failed run
    // would read back the previous frame.
    const QString output = QDir(directory).filePath(QStringLiteral("frame.jpg"));
    QFile::remove(output);
    // Because -ss comes after -i, ffmpeg decodes up to the given time instead of jumping to a
    // keyframe. The scale, pad and -q:v 5 settings are the same as the strip's 120x68 settings, so
    // two frames differ only in what they show.
    if (!runFfmpeg({QStringLiteral("-i"), source, QStringLiteral("-ss"), QString::number(seconds),
                    QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"),
                    QStringLiteral("scale=120:68:force_original_aspect_ratio=decrease,"
                                   "pad=120:68:(ow-iw)/2:(oh-ih)/2:color=black"),
                    QStringLiteral("-q:v"), QStringLiteral("5"), output}))
        return {};
    // A file that cannot be read gives a null image, and difference() then reports the largest
    // distance.
    return QImage(output);
}

// Mean absolute difference of the grey values of two pictures of the same size.
double difference(const QImage &a, const QImage &b)
{
    // A size mismatch or a null first picture scores 255, the largest possible grey difference. If
    // both pictures are null, this also avoids dividing by a zero pixel count at the end.
    if (a.size() != b.size() || a.isNull())
        return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    }
    // For a 120x68 thumbnail the sum is divided by 8160 pixels, which keeps the result on the
    // 0–255 grey scale.
    return sum / (a.width() * a.height());
}

} // namespace

class TestThumbnailService : public QObject
{
    Q_OBJECT

private slots:
    // Stops the whole run early when no real ffmpeg is found, because almost every test decodes
    // real video.
    void initTestCase()
    {
        tovaly::test::isolateHome();
        QVERIFY2(!tovaly::test::realFfmpeg().isEmpty(), "ffmpeg is not installed");
    }

    // Runs before each test. It restores the real executable, which failure tests replace with
    // fakes or an impossible path.
    void init() { AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg()); }

    void arguments()
    {
        // One picture every 5 s is fps=0.2, written with six decimals. round=up and start_time=0
        // tie frame selection to time zero, and pixels are made square before the 120x68 fit and
        // the black padding. The source path with a space stays one list element, and the output
        // is a numbered pattern inside the temporary directory.
        QCOMPARE(ThumbnailService::stripArguments(QStringLiteral("/v/a b.mp4"), 5, 120, 68, QStringLiteral("/t/x"))
                     .join(QLatin1Char('|')),
                 QStringLiteral("-y|-nostdin|-i|/v/a b.mp4|-vf|fps=0.200000:round=up:start_time=0,"
                                "scale=trunc(iw*sar/2)*2:ih,setsar=1,scale=120:68:force_original_"
                                "aspect_ratio=decrease,pad=120:68:(ow-iw)/2:(oh-ih)/2:color=black|-q:v|5|"
                                "-vsync|vfr|/t/x/thumb_%04d.jpg"));
        // An interval below one second is treated as one second.
        QVERIFY(ThumbnailService::stripArguments(QStringLiteral("v"), 0, 1, 1, QStringLiteral("/t"))
                    .at(5).startsWith(QStringLiteral("fps=1.000000:")));
        // An interval of 7 s gives 1/7, which is printed with six decimals as 0.142857.
        QVERIFY(ThumbnailService::stripArguments(QStringLiteral("v"), 7, 1, 1, QStringLiteral("/t"))
                    .at(5).startsWith(QStringLiteral("fps=0.142857:")));
        // The cover seeks to 0 before the input and takes a single frame, using the same
        // square-pixel, fit and pad chain at the cover size.
        QCOMPARE(ThumbnailService::coverArguments(QStringLiteral("/v/a.mp4"), 320, 180, QStringLiteral("/t/cover.jpg"))
                     .join(QLatin1Char('|')),
                 QStringLiteral("-y|-nostdin|-ss|0|-i|/v/a.mp4|-vframes|1|-vf|scale=trunc(iw*sar/2)*2:ih,"
                                "setsar=1,scale=320:180:force_original_"
                                "aspect_ratio=decrease,pad=320:180:(ow-iw)/2:(oh-ih)/2:color=black|-q:v|5|"
                                "/t/cover.jpg"));
    }

    // The expected count is the number of label times 0, interval, 2·interval… that are below the
    // duration. For example, 6 s every 1 s gives 0–5, which is 6 frames, and 6 s every 10 s gives
    // only 0.
    void strip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("duration");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("pillarboxed"); // a narrower picture gets black bars left and right
        // One thumbnail for every label time inside the video: 0, 5, ... below its length.
        QTest::newRow("every second of 6 s") << QStringLiteral("sample_16x9.mp4") << 6 << 1 << 6 << false;
        QTest::newRow("6 s every 5 s") << QStringLiteral("sample_16x9.mp4") << 6 << 5 << 2 << false;
        QTest::newRow("shorter than the interval") << QStringLiteral("sample_16x9.mp4") << 6 << 10 << 1 << false;
        QTest::newRow("2 s every 5 s") << QStringLiteral("sample.mov") << 2 << 5 << 1 << false;
        // A name with an apostrophe, spaces and non-Latin characters checks that the path reaches
        // ffmpeg unchanged.
        QTest::newRow("awkward name") << QStringLiteral("it's 测试 video.mp4") << 2 << 1 << 2 << false;
        // Only the 4:3 source is expected to show side bars inside the 16:9 thumbnail frame.
        QTest::newRow("4:3 source") << QStringLiteral("sample_4x3.mp4") << 2 << 1 << 2 << true;
    }

    void strip()
    {
        QFETCH(QString, name);
        QFETCH(int, duration);
        QFETCH(int, interval);
        QFETCH(int, count);
        QFETCH(bool, pillarboxed);

        ThumbnailService service;
        QSignalSpy finished(&service, &ThumbnailService::finished);
        QSignalSpy messages(&service, &ThumbnailService::progressMessage);
        // generateThumbnails returns at once with the run in progress, so the temporary directory
        // can be checked while ffmpeg works.
        service.generateThumbnails(fixturePath(name), duration, interval, 120, 68);
        QVERIFY(service.isRunning());
        const QString tempDir = Access::temporaryDirectory(service);
        QVERIFY(QFileInfo(tempDir).isDir());

        // The first argument of finished is the success flag. Exactly one emission is expected
        // within 30 s.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(service.thumbnails().size(), count);
        for (const QImage &image : service.thumbnails()) {
            QCOMPARE(image.size(), QSize(120, 68));
            // 240x180 scales to 90x68 inside 120x68: 15 black columns on each side, picture between.
            const auto columnIsBlack = [&image](int x) {
                // Every fourth row is sampled, and a grey value below 24 still counts as black so
                // that JPEG noise in the bars is tolerated.
                for (int y = 0; y < image.height(); y += 4) {
                    if (qGray(image.pixel(x, y)) >= 24)
                        return false;
                }
                return true;
            };
            // Columns 3 and 116 lie inside the 15-pixel bars at 0–14 and 105–119. Column 60 is in
            // the middle of the picture, so it must never be black.
            QCOMPARE(columnIsBlack(3) && columnIsBlack(116), pillarboxed);
            QVERIFY(!columnIsBlack(60));
        }
        // The first and last progress texts are fixed strings, and the last one carries the frame
        // count.
        QCOMPARE(messages.first().at(0).toString(), QStringLiteral("正在生成缩略图时间轴…"));
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("缩略图就绪（%1 帧）").arg(count));
        // After the finished signal, both the temporary directory and the running state must be
        // gone.
        QVERIFY(!QFileInfo::exists(tempDir));
        QVERIFY(!service.isRunning());
    }

    // Each thumbnail is the frame at its label's time, also when the video stream starts late.
    void thumbnailsShowTheirLabelsFrames_data()
    {
        QTest::addColumn<double>("videoStart");
        QTest::newRow("video from 0 s") << 0.0;
        // The stream's timestamps are shifted by 0.4 s, so the first decoded frame comes after
        // time zero.
        QTest::newRow("video from 0.4 s") << 0.4;
    }

    void thumbnailsShowTheirLabelsFrames()
    {
        QFETCH(double, videoStart);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("moving.mp4"));
        // testsrc2 draws a moving pattern, so frames 2.5 s apart look clearly different. setpts
        // delays every timestamp by videoStart.
        QVERIFY(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc2=size=320x180:rate=30:duration=13"),
                           QStringLiteral("-vf"),
                           QStringLiteral("setpts=PTS+%1/TB").arg(videoStart),
                           QStringLiteral("-c:v"), QStringLiteral("libx264"),
                           QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), source}));

        ThumbnailService service;
        QSignalSpy finished(&service, &ThumbnailService::finished);
        // Thirteen seconds every 5 s gives labels at 0, 5 and 10, which is three thumbnails.
        service.generateThumbnails(source, 13, 5, 120, 68);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QVERIFY(finished.first().first().toBool());
        const QList<QImage> thumbnails = service.thumbnails();
        QCOMPARE(thumbnails.size(), 3); // 00:00, 00:05, 00:10
        for (int i = 0; i < thumbnails.size(); ++i) {
            const int label = i * 5;
            const double atLabel = difference(thumbnails.at(i), frameAt(source, label, dir.path()));
            const double later = difference(thumbnails.at(i), frameAt(source, label + 2.5, dir.path()));
            // Each thumbnail must be more than four times closer to its label's frame than to the
            // frame 2.5 s later. A strip shifted by the stream's late start would fail this check.
            QVERIFY2(atLabel * 4 < later,
                     qPrintable(QStringLiteral("thumbnail %1: %2 from its label's frame, %3 from the "
                                               "frame 2.5 s later").arg(i).arg(atLabel).arg(later)));
        }
    }

    // A strip made once is kept under the video's content key: a new service (the next start)
    // shows it without running ffmpeg; a changed video or another size makes it again.
    void keptStripIsReusedUntilTheVideoChanges()
    {
        // The fixture is copied so the test can append bytes to it later without changing the
        // shared file.
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("strips"));
        const QString video = dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(QFile::copy(fixturePath(QStringLiteral("sample_16x9.mp4")), video));
        // Each call builds a new service with the same cache folder, as the next program start
        // would. If no finished signal arrives within 30 s, the call gives an empty list.
        const auto generate = [&](int width, bool *ok) {
            ThumbnailService service;
            service.setCacheDirectory(cache);
            QSignalSpy finished(&service, &ThumbnailService::finished);
            service.generateThumbnails(video, 6, 1, width, 68);
            if (!QTest::qWaitFor([&] { return finished.count() == 1; }, 30000))
                return QList<QImage>();
            *ok = finished.at(0).at(0).toBool();
            return service.thumbnails();
        };

        bool ok = false;
        QElapsedTimer clock;
        clock.start();
        const QList<QImage> made = generate(120, &ok);
        const qint64 madeMs = clock.restart();
        QVERIFY(ok);
        QCOMPARE(made.size(), 6);
        // The first run leaves exactly one .strip file in the cache folder.
        QCOMPARE(QDir(cache).entryList({QStringLiteral("*.strip")}).size(), 1);

        // From here on any decode fails: a strip that comes back came from the cache.
        tovaly::test::ToolDirectory tools;
        // The fake that exits with code 13 replaces ffmpeg from here on, so any run that needs
        // decoding fails.
        tools.link(QStringLiteral("ffmpeg"), fakeProgram(QStringLiteral("fake-exit13")));
        tools.useForFfmpeg();
        clock.restart();
        const QList<QImage> kept = generate(120, &ok);
        // The timings are only logged; the test does not assert on them.
        qInfo("strip of 6 frames: made by ffmpeg in %lld ms, read back in %lld ms", madeMs, clock.elapsed());
        QVERIFY(ok);
        QCOMPARE(kept.size(), made.size());
        for (int i = 0; i < kept.size(); ++i) {
            QCOMPARE(kept.at(i).size(), QSize(120, 68));
            // A difference of exactly 0 means every grey value was read back unchanged.
            QCOMPARE(difference(kept.at(i), made.at(i)), 0.0);
        }
        // Another size is another strip.
        QVERIFY(generate(100, &ok).isEmpty());
        QVERIFY(!ok);
        // The video changed: the kept strip is not used.
        {
            QFile file(video);
            QVERIFY(file.open(QIODevice::Append));
            // Appending bytes changes the file's content, so its key no longer matches the kept
            // strip.
            file.write("more bytes");
        }
        QVERIFY(generate(120, &ok).isEmpty());
        QVERIFY(!ok);
        // Made again for the changed file, with ffmpeg back.
        AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg());
        QCOMPARE(generate(120, &ok).size(), 6);
        QVERIFY(ok);
        // With the failing fake back in place, a correct result can only come from the strip that
        // was just written.
        tools.useForFfmpeg();
        QCOMPARE(generate(120, &ok).size(), 6);
        QVERIFY(ok);
    }

    // A kept strip that is damaged is made again, never shown half.
    void damagedKeptStripIsMadeAgain()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("strips"));
        const QString video = fixturePath(QStringLiteral("sample_16x9.mp4"));
        {
            // The first service lives in its own scope, so it is destroyed before its cache file
            // is damaged.
            ThumbnailService service;
            service.setCacheDirectory(cache);
            QSignalSpy finished(&service, &ThumbnailService::finished);
            service.generateThumbnails(video, 6, 1, 120, 68);
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        }
        const QString file = QDir(cache).filePath(QDir(cache).entryList({QStringLiteral("*.strip")}).value(0));
        QFile strip(file);
        QVERIFY(strip.open(QIODevice::ReadWrite));
        const qint64 half = strip.size() / 2;
        // Cutting the file to half its size leaves a kept strip that cannot be read in full.
        QVERIFY(strip.resize(half));
        strip.close();
        ThumbnailService service;
        service.setCacheDirectory(cache);
        QSignalSpy finished(&service, &ThumbnailService::finished);
        service.generateThumbnails(video, 6, 1, 120, 68);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QVERIFY(finished.at(0).at(0).toBool());
        QCOMPARE(service.thumbnails().size(), 6);
        // A file larger than the truncated size shows that the cache was rewritten, not just read
        // from.
        QVERIFY(QFileInfo(file).size() > half); // written whole again
    }

    void stripFailures_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("success");
        QTest::newRow("exit 13") << QStringLiteral("fake-exit13") << false;
        QTest::newRow("crash") << QStringLiteral("fake-crash") << false;
        // An empty name stands for a program path that cannot be started at all.
        QTest::newRow("cannot start") << QString() << false;
        // A program that exits cleanly but writes no pictures still counts as success, with an
        // empty list.
        QTest::newRow("no images written") << QStringLiteral("fake-no-output") << true;
    }

    void stripFailures()
    {
        QFETCH(QString, program);
        QFETCH(bool, success);
        tovaly::test::ToolDirectory tools;
        if (program.isEmpty()) {
            AppSettings::setFfmpegExecutable(QStringLiteral("/nonexistent/ffmpeg"));
        } else {
            tools.link(QStringLiteral("ffmpeg"), fakeProgram(program));
            tools.useForFfmpeg();
        }
        ThumbnailService service;
        QSignalSpy finished(&service, &ThumbnailService::finished);
        service.generateThumbnails(fixturePath(QStringLiteral("sample_16x9.mp4")), 6, 1, 120, 68);
        // This is read right after the start call. It may already be empty when the start failed
        // at once, which the final check allows for.
        const QString tempDir = Access::temporaryDirectory(service);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), success);
        QVERIFY(service.thumbnails().isEmpty());
        QVERIFY(!service.isRunning());
        // If a temporary directory was made, it must be gone after any kind of failure.
        QVERIFY(tempDir.isEmpty() || !QFileInfo::exists(tempDir));
    }

    void secondRequestIsIgnoredAndCancelCleansUp()
    {
        tovaly::test::ToolDirectory tools;
        // The hanging fake keeps the first run alive, so the second request and the cancel both
        // meet a running job.
        tools.link(QStringLiteral("ffmpeg"), fakeProgram(QStringLiteral("fake-hang")));
        tools.useForFfmpeg();
        // The service is held in a unique_ptr so the test can destroy it in the middle of a run
        // later.
        auto service = std::make_unique<ThumbnailService>();
        QSignalSpy finished(service.get(), &ThumbnailService::finished);
        QSignalSpy messages(service.get(), &ThumbnailService::progressMessage);
        service->generateThumbnails(fixturePath(QStringLiteral("sample_16x9.mp4")), 6, 1, 120, 68);
        QVERIFY(service->isRunning());
        const QString tempDir = Access::temporaryDirectory(*service);
        const qint64 pid = Access::processId(*service);
        QVERIFY(pid > 0);

        // A request while a run is active is ignored: no new message is sent and the temporary
        // directory stays the same.
        service->generateThumbnails(fixturePath(QStringLiteral("sample.mov")), 2, 1, 120, 68);
        QCOMPARE(messages.count(), 1);
        QCOMPARE(Access::temporaryDirectory(*service), tempDir);

        // cancel() is synchronous. When it returns, the run has stopped and its temporary
        // directory has been deleted.
        service->cancel();
        QVERIFY(!service->isRunning());
        QVERIFY(!QFileInfo::exists(tempDir));
        // The killed program is gone once it has been reaped, which a loaded machine may delay.
        QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
        // After a short wait there is still no finished signal, so cancelling does not emit one.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0);

        // Destroying the service during a run cleans up the same way.
        service->generateThumbnails(fixturePath(QStringLiteral("sample_16x9.mp4")), 6, 1, 120, 68);
        const QString secondDir = Access::temporaryDirectory(*service);
        const qint64 secondPid = Access::processId(*service);
        QVERIFY(QFileInfo(secondDir).isDir());
        // Destroying the service in the middle of a run removes the temporary directory and kills
        // the child, and emits no finished signal.
        service.reset();
        QVERIFY(!QFileInfo::exists(secondDir));
        QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(secondPid)));
        QCOMPARE(finished.count(), 0);
    }

    void coverFrame()
    {
        // The cover frame is a static call that returns a QImage of the requested size.
        const QImage wide = ThumbnailService::extractCoverFrame(fixturePath(QStringLiteral("sample_16x9.mp4")), 320, 180);
        QCOMPARE(wide.size(), QSize(320, 180));
        // A 4:3 picture is padded into the 16:9 frame, not stretched: the bars are black.
        const QImage padded = ThumbnailService::extractCoverFrame(fixturePath(QStringLiteral("sample_4x3.mp4")), 320, 180);
        QCOMPARE(padded.size(), QSize(320, 180));
        // A 4:3 picture fitted into 320x180 becomes 240x180, leaving 40-pixel black bars. Pixels 5
        // and 314 on the middle row fall inside those bars.
        QVERIFY(qGray(padded.pixel(5, 90)) < 20);
        QVERIFY(qGray(padded.pixel(314, 90)) < 20);
        // Anamorphic PAL (720x576 stored, shown 16:9) fills the frame: no bars.
        const QImage pal = ThumbnailService::extractCoverFrame(fixturePath(QStringLiteral("pal_anamorphic.mp4")), 320, 180);
        QCOMPARE(pal.size(), QSize(320, 180));
        QVERIFY(qGray(pal.pixel(5, 90)) > 40);
        QVERIFY(qGray(pal.pixel(314, 90)) > 40);

        // An empty file, a file with only sound, and a missing path all give a null image instead
        // of an error.
        QVERIFY(ThumbnailService::extractCoverFrame(fixturePath(QStringLiteral("empty.mp4")), 320, 180).isNull());
        QVERIFY(ThumbnailService::extractCoverFrame(fixturePath(QStringLiteral("audio_only.mp4")), 320, 180).isNull());
        QVERIFY(ThumbnailService::extractCoverFrame(QStringLiteral("/no/such.mp4"), 320, 180).isNull());
    }

    void coverFrameGivesUpOnAHangingFfmpeg()
    {
        tovaly::test::ToolDirectory tools;
        tools.link(QStringLiteral("ffmpeg"), fakeProgram(QStringLiteral("fake-hang")));
        tools.useForFfmpeg();
        const int saved = ThumbnailService::coverFrameTimeoutMs();
        // The default limit for extracting a cover frame is 15000 ms.
        QCOMPARE(saved, 15000);
        // The limit is shortened so the hanging fake is given up on quickly. It is restored before
        // the checks, so a failed check cannot leave it changed for later tests.
        ThumbnailService::setCoverFrameTimeoutMs(300);
        QElapsedTimer timer;
        timer.start();
        const QImage image = ThumbnailService::extractCoverFrame(fixturePath(QStringLiteral("sample_16x9.mp4")), 320, 180);
        ThumbnailService::setCoverFrameTimeoutMs(saved);
        QVERIFY(image.isNull());
        // Anything well under 5 s shows that the 300 ms limit was applied instead of the default.
        QVERIFY(timer.elapsed() < 5000);
    }
};

QTEST_MAIN(TestThumbnailService)
#include "tst_thumbnailservice.moc"
