#include <QDir>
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

class ThumbnailServiceTestAccess
{
public:
    static int activeWorkers() { return ThumbnailService::activeWorkers(); }
};

using Access = ThumbnailServiceTestAccess;

namespace {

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
    const QString output = QDir(directory).filePath(QStringLiteral("frame.jpg"));
    QFile::remove(output);
    if (!runFfmpeg({QStringLiteral("-i"), source, QStringLiteral("-ss"), QString::number(seconds),
                    QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"),
                    QStringLiteral("scale=120:68:force_original_aspect_ratio=decrease,"
                                   "pad=120:68:(ow-iw)/2:(oh-ih)/2:color=black"),
                    QStringLiteral("-q:v"), QStringLiteral("5"), output}))
        return {};
    return QImage(output);
}

// The strip as one ffmpeg run through a frame-rate filter makes it: every frame of the video
// decoded, one picture per label time. The in-process strip must give the same pictures.
QList<QImage> filterStrip(const QString &source, int interval, const QString &directory)
{
    const QString rate = QString::number(1.0 / std::max(interval, 1), 'f', 6);
    if (!runFfmpeg({QStringLiteral("-i"), source, QStringLiteral("-vf"),
                    QStringLiteral("fps=%1:round=up:start_time=0,scale=trunc(iw*sar/2)*2:ih,setsar=1,"
                                   "scale=120:68:force_original_aspect_ratio=decrease,"
                                   "pad=120:68:(ow-iw)/2:(oh-ih)/2:color=black").arg(rate),
                    QStringLiteral("-q:v"), QStringLiteral("5"), QStringLiteral("-vsync"), QStringLiteral("vfr"),
                    QDir(directory).filePath(QStringLiteral("thumb_%04d.jpg"))}))
        return {};
    QList<QImage> images;
    const QDir dir(directory);
    for (const QString &file : dir.entryList({QStringLiteral("thumb_*.jpg")}, QDir::Files, QDir::Name))
        images.append(QImage(dir.filePath(file)));
    return images;
}

// Mean absolute difference of the grey values of two pictures of the same size.
double difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    }
    return sum / (a.width() * a.height());
}

} // namespace

class TestThumbnailService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        QVERIFY2(!tovaly::test::realFfmpeg().isEmpty(), "ffmpeg is not installed");
    }

    void init() { AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg()); }

    void arguments()
    {
        QCOMPARE(ThumbnailService::coverArguments(QStringLiteral("/v/a.mp4"), 320, 180, QStringLiteral("/t/cover.jpg"))
                     .join(QLatin1Char('|')),
                 QStringLiteral("-y|-nostdin|-ss|0|-i|/v/a.mp4|-vframes|1|-vf|scale=trunc(iw*sar/2)*2:ih,"
                                "setsar=1,scale=320:180:force_original_"
                                "aspect_ratio=decrease,pad=320:180:(ow-iw)/2:(oh-ih)/2:color=black|-q:v|5|"
                                "/t/cover.jpg"));
    }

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
        QTest::newRow("awkward name") << QStringLiteral("it's 测试 video.mp4") << 2 << 1 << 2 << false;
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
        service.generateThumbnails(fixturePath(name), duration, interval, 120, 68);
        QVERIFY(service.isRunning());

        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(service.thumbnails().size(), count);
        for (const QImage &image : service.thumbnails()) {
            QCOMPARE(image.size(), QSize(120, 68));
            // 240x180 scales to 90x68 inside 120x68: 15 black columns on each side, picture between.
            const auto columnIsBlack = [&image](int x) {
                for (int y = 0; y < image.height(); y += 4) {
                    if (qGray(image.pixel(x, y)) >= 24)
                        return false;
                }
                return true;
            };
            QCOMPARE(columnIsBlack(3) && columnIsBlack(116), pillarboxed);
            QVERIFY(!columnIsBlack(60));
        }
        QCOMPARE(messages.first().at(0).toString(), QStringLiteral("正在生成缩略图时间轴…"));
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("缩略图就绪（%1 帧）").arg(count));
        QVERIFY(!service.isRunning());
        QTRY_COMPARE(Access::activeWorkers(), 0);
    }

    // The pictures are the ones a frame-rate filter over every decoded frame picks: same count,
    // same order, the same frames (only the scaler's and JPEG's rounding differ), on the odd
    // sources too. The length handed in is only an estimate: the video's own end counts.
    void sameFramesAsTheFilterRun_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("duration");
        QTest::addColumn<int>("interval");
        QTest::newRow("every second") << QStringLiteral("sample_16x9.mp4") << 6 << 1;
        QTest::newRow("length given short") << QStringLiteral("sample_16x9.mp4") << 2 << 1;
        QTest::newRow("length given long") << QStringLiteral("sample_16x9.mp4") << 20 << 1;
        QTest::newRow("rotated") << QStringLiteral("phone_rotated.mp4") << 4 << 1;
        QTest::newRow("anamorphic") << QStringLiteral("pal_anamorphic.mp4") << 2 << 1;
        QTest::newRow("ten-bit") << QStringLiteral("tenbit_hdr_silent.mp4") << 3 << 1;
        QTest::newRow("timestamps from 10 s") << QStringLiteral("start_10s.mp4") << 4 << 1;
        QTest::newRow("sparse keyframes, variable rate") << QStringLiteral("vfr_sparse_keys.mp4") << 6 << 1;
        QTest::newRow("gap in the frames") << QStringLiteral("vfr_gap.mp4") << 7 << 1;
        QTest::newRow("matroska") << QStringLiteral("sample.mkv") << 2 << 1;
    }

    void sameFramesAsTheFilterRun()
    {
        QFETCH(QString, name);
        QFETCH(int, duration);
        QFETCH(int, interval);
        QTemporaryDir dir;
        const QList<QImage> expected = filterStrip(fixturePath(name), interval, dir.path());
        QVERIFY(!expected.isEmpty());

        ThumbnailService service;
        QSignalSpy finished(&service, &ThumbnailService::finished);
        service.generateThumbnails(fixturePath(name), duration, interval, 120, 68);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QVERIFY(finished.first().first().toBool());
        const QList<QImage> thumbnails = service.thumbnails();
        QCOMPARE(thumbnails.size(), expected.size());
        for (int i = 0; i < thumbnails.size(); ++i) {
            const double same = difference(thumbnails.at(i), expected.at(i));
            QVERIFY2(same < 3.5, qPrintable(QStringLiteral("thumbnail %1 differs by %2").arg(i).arg(same)));
        }
    }

    // A label time that falls on the last frame still gets it; one at the end of the last frame
    // does not.
    void lastLabelAtTheEnd_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("count");
        QTest::newRow("last frame at 10 s") << 301 << 3;
        QTest::newRow("last frame ends at 10 s") << 300 << 2;
    }

    void lastLabelAtTheEnd()
    {
        QFETCH(int, frames);
        QFETCH(int, count);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("frames.mp4"));
        QVERIFY(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc2=size=320x180:rate=30"), QStringLiteral("-frames:v"),
                           QString::number(frames), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                           QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), source}));
        QCOMPARE(filterStrip(source, 5, dir.path()).size(), count);
        ThumbnailService service;
        QSignalSpy finished(&service, &ThumbnailService::finished);
        service.generateThumbnails(source, 10, 5, 120, 68);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QCOMPARE(service.thumbnails().size(), count);
    }

    // Each thumbnail is the frame at its label's time, also when the video stream starts late.
    void thumbnailsShowTheirLabelsFrames_data()
    {
        QTest::addColumn<double>("videoStart");
        QTest::newRow("video from 0 s") << 0.0;
        QTest::newRow("video from 0.4 s") << 0.4;
    }

    void thumbnailsShowTheirLabelsFrames()
    {
        QFETCH(double, videoStart);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("moving.mp4"));
        QVERIFY(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc2=size=320x180:rate=30:duration=13"),
                           QStringLiteral("-vf"),
                           QStringLiteral("setpts=PTS+%1/TB").arg(videoStart),
                           QStringLiteral("-c:v"), QStringLiteral("libx264"),
                           QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), source}));

        ThumbnailService service;
        QSignalSpy finished(&service, &ThumbnailService::finished);
        service.generateThumbnails(source, 13, 5, 120, 68);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QVERIFY(finished.first().first().toBool());
        const QList<QImage> thumbnails = service.thumbnails();
        QCOMPARE(thumbnails.size(), 3); // 00:00, 00:05, 00:10
        for (int i = 0; i < thumbnails.size(); ++i) {
            const int label = i * 5;
            const double atLabel = difference(thumbnails.at(i), frameAt(source, label, dir.path()));
            const double later = difference(thumbnails.at(i), frameAt(source, label + 2.5, dir.path()));
            QVERIFY2(atLabel * 4 < later,
                     qPrintable(QStringLiteral("thumbnail %1: %2 from its label's frame, %3 from the "
                                               "frame 2.5 s later").arg(i).arg(atLabel).arg(later)));
        }
    }

    void stripFailures_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("empty file") << fixturePath(QStringLiteral("empty.mp4"));
        QTest::newRow("no video stream") << fixturePath(QStringLiteral("audio_only.mp4"));
        QTest::newRow("missing file") << QStringLiteral("/no/such.mp4");
    }

    void stripFailures()
    {
        QFETCH(QString, source);
        ThumbnailService service;
        QSignalSpy finished(&service, &ThumbnailService::finished);
        service.generateThumbnails(source, 6, 1, 120, 68);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(service.thumbnails().isEmpty());
        QVERIFY(!service.isRunning());
    }

    void secondRequestIsIgnoredAndCancelCleansUp()
    {
        // Long enough that the workers are still decoding when the run is cancelled.
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("long.mp4"));
        QVERIFY(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc2=size=640x360:rate=30:duration=120"),
                           QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                           QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("600"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), source}));
        auto service = std::make_unique<ThumbnailService>();
        QSignalSpy finished(service.get(), &ThumbnailService::finished);
        QSignalSpy messages(service.get(), &ThumbnailService::progressMessage);
        service->generateThumbnails(source, 120, 1, 120, 68);
        QVERIFY(service->isRunning());
        QCOMPARE(Access::activeWorkers(), 2);

        service->generateThumbnails(fixturePath(QStringLiteral("sample.mov")), 2, 1, 120, 68);
        QCOMPARE(messages.count(), 1);

        service->cancel();
        QVERIFY(!service->isRunning());
        QTRY_COMPARE(Access::activeWorkers(), 0);
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0);
        QVERIFY(service->thumbnails().isEmpty());

        // A new run after a cancel is not mixed up with the dropped one.
        service->generateThumbnails(fixturePath(QStringLiteral("sample_16x9.mp4")), 6, 1, 120, 68);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QCOMPARE(service->thumbnails().size(), 6);

        // Destroying the service during a run stops its workers the same way.
        service->generateThumbnails(source, 120, 1, 120, 68);
        QCOMPARE(Access::activeWorkers(), 2);
        service.reset();
        QTRY_COMPARE(Access::activeWorkers(), 0);
        QCOMPARE(finished.count(), 1);
    }

    void coverFrame()
    {
        const QImage wide = ThumbnailService::extractCoverFrame(fixturePath(QStringLiteral("sample_16x9.mp4")), 320, 180);
        QCOMPARE(wide.size(), QSize(320, 180));
        // A 4:3 picture is padded into the 16:9 frame, not stretched: the bars are black.
        const QImage padded = ThumbnailService::extractCoverFrame(fixturePath(QStringLiteral("sample_4x3.mp4")), 320, 180);
        QCOMPARE(padded.size(), QSize(320, 180));
        QVERIFY(qGray(padded.pixel(5, 90)) < 20);
        QVERIFY(qGray(padded.pixel(314, 90)) < 20);
        // Anamorphic PAL (720x576 stored, shown 16:9) fills the frame: no bars.
        const QImage pal = ThumbnailService::extractCoverFrame(fixturePath(QStringLiteral("pal_anamorphic.mp4")), 320, 180);
        QCOMPARE(pal.size(), QSize(320, 180));
        QVERIFY(qGray(pal.pixel(5, 90)) > 40);
        QVERIFY(qGray(pal.pixel(314, 90)) > 40);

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
        QCOMPARE(saved, 15000);
        ThumbnailService::setCoverFrameTimeoutMs(300);
        QElapsedTimer timer;
        timer.start();
        const QImage image = ThumbnailService::extractCoverFrame(fixturePath(QStringLiteral("sample_16x9.mp4")), 320, 180);
        ThumbnailService::setCoverFrameTimeoutMs(saved);
        QVERIFY(image.isNull());
        QVERIFY(timer.elapsed() < 5000);
    }
};

QTEST_MAIN(TestThumbnailService)
#include "tst_thumbnailservice.moc"
