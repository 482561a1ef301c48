// The follow-speaker framing end to end on a real photograph of a face moved over a background:
// the analysis finds it, the export keeps it in the picture where the centred crop loses it, and
// awkward sources export without error.
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QThread>

#include <atomic>
#include <cmath>
#include <memory>

#include "LogCapture.h"
#include "MediaProbe.h"
#include "TestSupport.h"
#include "app/ProjectContext.h"
#include "media/FaceTracker.h"
#include "media/FramingAnalyzer.h"
#include "media/PreviewPipeline.h"
#include "media/VideoExportService.h"
#include "media/VideoImporter.h"

using tovaly::test::fixturePath;
using CropMode = VideoExportService::CropMode;

namespace {

constexpr int kExportTimeoutMs = 180000;

// Where the fixtures' face centre is (share of the width), as make-face-fixtures.sh moves it.
double speakerCentre(const QString &fixture, double t)
{
    if (fixture == QLatin1String("speaker_wide.mp4")) {
        if (t < 2.0)
            return 0.15;
        return t < 6.0 ? 0.15 + 0.1625 * (t - 2.0) : 0.80;
    }
    if (t < 2.0)
        return 0.18;
    if (t < 4.0)
        return 0.18 + 0.31 * (t - 2.0);
    return t < 5.0 ? 0.80 : 0.30;
}

void importInto(ProjectContext *project, const QString &fixture)
{
    VideoImporter importer(project);
    QSignalSpy done(&importer, &VideoImporter::importFinished);
    importer.importFile(fixturePath(fixture));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 30000);
    QVERIFY(done.at(0).at(0).toBool());
}

ClipInfo clip(double start, double end)
{
    ClipInfo c;
    c.startTime = c.aiStartTime = start;
    c.endTime = c.aiEndTime = end;
    c.title = QStringLiteral("clip");
    return c;
}

// Runs the analysis of the project's first clip; returns whether it succeeded.
bool analyse(FramingAnalyzer &analyzer, const ProjectContext &project)
{
    QSignalSpy finished(&analyzer, &FramingAnalyzer::analysisFinished);
    const QString key = analyzer.request(
        FramingAnalyzer::requestFor(project.videoPath, project.width, project.height, project.clips.at(0)));
    if (!analyzer.contains(key) && !finished.wait(60000))
        return false;
    return analyzer.analysis(key).ok;
}

// Exports the project's first clip with the given path; returns the written file (empty: failed).
QString exportClip(ProjectContext &project, const QString &ratio, const FramingPath &path, const QString &dir)
{
    VideoExportService service;
    QSignalSpy finished(&service, &VideoExportService::clipExportFinished);
    QSignalSpy batch(&service, &VideoExportService::batchFinished);
    service.setFramingPaths({{0, path}});
    service.startBatchExport(&project, {0}, dir, ratio, QString(), false, CropMode::PreciseEncode, false, false);
    if (!QTest::qWaitFor([&] { return batch.count() == 1; }, kExportTimeoutMs) || finished.count() != 1)
        return {};
    return finished.at(0).at(2).toString();
}

// Share of frames (4 a second) in which the detector finds a face at least `smallest` of the width
// wide that lies whole in the picture.
double wholeFaceShare(const QString &file, QSize frame, double seconds, double smallest)
{
    FaceTracker tracker;
    if (!tracker.load(nullptr))
        return -1.0;
    FaceTracker::Request request;
    request.program = tovaly::test::realFfmpeg();
    request.videoPath = file;
    request.duration = seconds;
    request.displayWidth = frame.width();
    request.displayHeight = frame.height();
    request.samplesPerSecond = 4.0;
    const FramingAnalysis analysis = tracker.analyse(request, {}, nullptr, nullptr);
    if (!analysis.ok || analysis.samples.isEmpty())
        return -1.0;
    int whole = 0;
    for (const FramingSample &sample : analysis.samples) {
        const bool found = std::any_of(sample.faces.cbegin(), sample.faces.cend(), [smallest](const FaceBox &f) {
            return f.cx - f.w / 2.0 >= 0.0 && f.cx + f.w / 2.0 <= 1.0 && f.w >= smallest;
        });
        whole += found ? 1 : 0;
    }
    return double(whole) / analysis.samples.size();
}

// The file's frames as grey pictures of `size`: every frame, or `fps` a second.
QList<QByteArray> greyFrames(const QString &file, QSize size, const QString &fps = QString())
{
    QString filter = QStringLiteral("scale=%1:%2,format=gray").arg(size.width()).arg(size.height());
    if (!fps.isEmpty())
        filter.prepend(QStringLiteral("fps=%1,").arg(fps));
    QProcess ffmpeg;
    ffmpeg.start(tovaly::test::realFfmpeg(),
                 {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                  file, QStringLiteral("-vf"), filter, QStringLiteral("-f"), QStringLiteral("rawvideo"),
                  QStringLiteral("pipe:1")});
    QList<QByteArray> frames;
    if (!ffmpeg.waitForFinished(120000))
        return frames;
    const QByteArray all = ffmpeg.readAllStandardOutput();
    const qsizetype bytes = qsizetype(size.width()) * size.height();
    for (qsizetype at = 0; at + bytes <= all.size(); at += bytes)
        frames.append(all.mid(at, bytes));
    return frames;
}

// Whether a grey frame has the split's divider: its two middle rows light and even.
bool hasDivider(const QByteArray &frame, QSize size)
{
    const auto *pixels = reinterpret_cast<const unsigned char *>(frame.constData());
    int darkest = 255;
    for (int y = size.height() / 2 - 1; y <= size.height() / 2; ++y) {
        for (int x = 0; x < size.width(); ++x)
            darkest = std::min<int>(darkest, pixels[y * size.width() + x]);
    }
    return darkest >= 215;
}

// Whether the detector finds a face at least `smallest` of the width wide, whole, in rows
// [top, top + height) of a grey frame `width` wide.
bool faceIn(const FaceTracker &tracker, const QByteArray &frame, int width, int top, int height, double smallest)
{
    const auto *pixels = reinterpret_cast<const unsigned char *>(frame.constData()) + qsizetype(top) * width;
    const QList<FaceBox> faces = tracker.detect(pixels, width, height, width);
    return std::any_of(faces.cbegin(), faces.cend(), [smallest](const FaceBox &f) {
        return f.cx - f.w / 2.0 >= 0.0 && f.cx + f.w / 2.0 <= 1.0 && f.cy - f.h / 2.0 >= 0.0
               && f.cy + f.h / 2.0 <= 1.0 && f.w >= smallest;
    });
}

} // namespace

class TestFollowFraming : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { tovaly::test::isolateHome(); }

    // The cascades find the photographed face where the fixture put it, in a close-up and in a
    // wide shot whose face is 4.2 % of the picture's width (about 27 px of the analysed frame,
    // near the cascades' 20-px window); the close-up's cut is a shot change.
    void analysisFindsTheSpeaker_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<double>("tolerance"); // how far from the truth a find may be (share of the width)
        QTest::addColumn<double>("share");     // of the analysed frames that must have it
        QTest::addColumn<int>("shots");
        QTest::newRow("close-up") << QStringLiteral("speaker_moving.mp4") << 0.05 << 0.8 << 2;
        QTest::newRow("wide shot, small face") << QStringLiteral("speaker_wide.mp4") << 0.02 << 0.9 << 1;
    }
    void analysisFindsTheSpeaker()
    {
        QFETCH(QString, fixture);
        QFETCH(double, tolerance);
        QFETCH(double, share);
        QFETCH(int, shots);
        ProjectContext project;
        importInto(&project, fixture);
        project.clips = {clip(0.0, 8.0)};
        FramingAnalyzer analyzer;
        QSignalSpy progress(&analyzer, &FramingAnalyzer::analysisProgress);
        QVERIFY(analyse(analyzer, project));
        QVERIFY(!progress.isEmpty());
        const FramingAnalysis analysis = analyzer.analysis(FramingAnalyzer::keyOf(
            FramingAnalyzer::requestFor(project.videoPath, project.width, project.height, project.clips.at(0))));
        QVERIFY(analysis.samples.size() >= 38);
        int near = 0;
        int elsewhere = 0;
        for (const FramingSample &sample : analysis.samples) {
            const double truth = speakerCentre(fixture, sample.time);
            for (const FaceBox &face : sample.faces) {
                if (std::abs(face.cx - truth) < tolerance)
                    ++near;
                else
                    ++elsewhere;
            }
        }
        QVERIFY2(near >= share * analysis.samples.size() && elsewhere <= analysis.samples.size() / 20,
                 qPrintable(QStringLiteral("%1 near, %2 elsewhere, of %3 frames")
                                .arg(near)
                                .arg(elsewhere)
                                .arg(analysis.samples.size())));
        const QList<int> starts = FramingPlanner::shotStarts(analysis.samples, FramingPlanner::Params{}.shotThreshold);
        QCOMPARE(starts.size(), shots);
        if (shots == 2)
            QVERIFY(std::abs(analysis.samples.at(starts.at(1)).time - 5.0) <= 0.25);
    }

    // A 9:16 export that follows keeps the face whole where the centred crop shows a wall. In the
    // wide shot, whose speaker never jumps, the planned window also holds the whole face (known
    // from the fixture) at nearly every moment.
    void followKeepsTheFace_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<double>("shownWidth"); // least width of the face in the 9:16 picture
        QTest::addColumn<double>("faceWidth");  // in the source, to check the path against; 0: no check
        QTest::newRow("close-up") << QStringLiteral("speaker_moving.mp4") << 0.1 << 0.0;
        QTest::newRow("wide shot, small face") << QStringLiteral("speaker_wide.mp4") << 0.08 << 0.043;
    }
    void followKeepsTheFace()
    {
        QFETCH(QString, fixture);
        QFETCH(double, shownWidth);
        QFETCH(double, faceWidth);
        ProjectContext project;
        importInto(&project, fixture);
        project.clips = {clip(0.0, 8.0)};
        FramingAnalyzer analyzer;
        QVERIFY(analyse(analyzer, project));
        const FramingPath path =
            analyzer.pathFor(project.videoPath, project.width, project.height, project.clips.at(0), QStringLiteral("9:16"));
        QVERIFY(!path.isEmpty());
        if (faceWidth > 0.0) {
            int inside = 0;
            int count = 0;
            for (double t = 0.0; t < 8.0; t += 0.1, ++count) {
                const double face = speakerCentre(fixture, t);
                inside += std::abs(path.centreAt(t) - face) + faceWidth / 2.0 <= path.windowWidth / 2.0 ? 1 : 0;
            }
            QVERIFY2(inside >= count * 9 / 10, qPrintable(QStringLiteral("%1 of %2").arg(inside).arg(count)));
        }

        QTemporaryDir out;
        const QString followed = exportClip(project, QStringLiteral("9:16"), path, out.path());
        QVERIFY(!followed.isEmpty());
        const QString centred = exportClip(project, QStringLiteral("9:16"), FramingPath{}, out.path());
        QVERIFY(!centred.isEmpty());
        const double follow = wholeFaceShare(followed, {1080, 1920}, 8.0, shownWidth);
        const double centre = wholeFaceShare(centred, {1080, 1920}, 8.0, shownWidth);
        QVERIFY2(follow >= 0.9 && centre < 0.5,
                 qPrintable(QStringLiteral("follow %1, centre %2").arg(follow).arg(centre)));
    }

    // Two people side by side, a cut to one and back: the 9:16 split stacks the two (left person
    // on top) only in their shots, each half keeps its face, the one-person shot is the follow
    // crop, and the layout changes at the cuts to the frame; the preview's stills agree.
    void splitForTwo()
    {
        ProjectContext project;
        importInto(&project, QStringLiteral("two_speakers.mp4"));
        project.clips = {clip(0.0, 8.0)};
        FramingAnalyzer analyzer;
        QVERIFY(analyse(analyzer, project));
        const FramingPath path = analyzer.pathFor(project.videoPath, project.width, project.height,
                                                  project.clips.at(0), QStringLiteral("9:16"), true);
        QVERIFY(path.isSplit());
        QCOMPARE(path.layout.size(), 3);
        const double frame = 1.0 / 30.0;
        QVERIFY(path.layout.at(0).split && !path.layout.at(1).split && path.layout.at(2).split);
        QVERIFY2(std::abs(path.layout.at(1).start - 3.0) < frame && std::abs(path.layout.at(2).start - 5.0) < frame,
                 qPrintable(QStringLiteral("cuts at %1 and %2").arg(path.layout.at(1).start).arg(path.layout.at(2).start)));
        QVERIFY(path.layout.at(0).topCentre < 0.4 && path.layout.at(0).bottomCentre > 0.6);
        // Not for other ratios.
        QVERIFY(!analyzer.pathFor(project.videoPath, project.width, project.height, project.clips.at(0),
                                  QStringLiteral("1:1"), true)
                     .isSplit());

        // The preview's stills show the same layout: split with two people, one picture with one.
        for (const double at : {1.0, 4.0, 6.5}) {
            PreviewPipeline preview;
            QSignalSpy frames(&preview, &PreviewPipeline::frameReady);
            PreviewPipeline::Options options;
            options.videoPath = project.videoPath;
            options.clipDuration = 8.0;
            options.sourceWidth = project.width;
            options.sourceHeight = project.height;
            options.framing = path;
            preview.grabFrame(options, at);
            QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 1, 30000);
            const QImage still = frames.at(0).at(0).value<QImage>().convertToFormat(QImage::Format_Grayscale8);
            QCOMPARE(still.height(), PreviewPipeline::kMaxPreviewSide);
            const QByteArray grey(reinterpret_cast<const char *>(still.constBits()), still.sizeInBytes());
            QVERIFY(still.bytesPerLine() == still.width());
            QCOMPARE(hasDivider(grey, still.size()), at < 3.0 || at >= 5.0);
        }

        QTemporaryDir out;
        const QString file = exportClip(project, QStringLiteral("9:16"), path, out.path());
        QVERIFY(!file.isEmpty());
        const tovaly::test::MediaFacts probe = tovaly::test::probeMedia(file);
        QCOMPARE(probe.width, 1080);
        QCOMPARE(probe.height, 1920);

        // The divider in every frame of the two-person shots and in none of the other.
        const QSize small(270, 480);
        const QList<QByteArray> frames = greyFrames(file, small);
        QVERIFY(frames.size() >= 238);
        QList<int> wrong;
        for (int n = 0; n < frames.size(); ++n) {
            const bool two = n < 90 || n >= 150;
            // A frame either side of a cut may be off by one: the switch is within a frame.
            const bool nearCut = (n >= 89 && n <= 90) || (n >= 149 && n <= 150);
            if (hasDivider(frames.at(n), small) != two && !nearCut)
                wrong.append(n);
        }
        QStringList wrongText;
        for (const int n : std::as_const(wrong))
            wrongText.append(QString::number(n));
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("wrong layout in frames ") + wrongText.join(QLatin1Char(' '))));

        // Each half holds its face, 4 frames a second.
        FaceTracker tracker;
        QVERIFY(tracker.load(nullptr));
        const QSize size(540, 960);
        const QList<QByteArray> sampled = greyFrames(file, size, QStringLiteral("4"));
        int splitFrames = 0;
        int topKept = 0;
        int bottomKept = 0;
        for (int i = 0; i < sampled.size(); ++i) {
            const double t = i / 4.0;
            if (t >= 3.0 && t < 5.0)
                continue;
            ++splitFrames;
            topKept += faceIn(tracker, sampled.at(i), size.width(), 0, size.height() / 2, 0.15) ? 1 : 0;
            bottomKept += faceIn(tracker, sampled.at(i), size.width(), size.height() / 2, size.height() / 2, 0.15) ? 1 : 0;
        }
        QVERIFY(splitFrames >= 22);
        QVERIFY2(topKept >= 0.9 * splitFrames && bottomKept >= 0.9 * splitFrames,
                 qPrintable(QStringLiteral("top %1, bottom %2 of %3").arg(topKept).arg(bottomKept).arg(splitFrames)));
    }

    // Sources without a usable face, or without room to move, export like a plain crop.
    void awkwardSources_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<bool>("follows"); // a path other than the centre is expected
        QTest::newRow("no faces") << QStringLiteral("sample_16x9.mp4") << QStringLiteral("9:16") << 0.0 << 2.0 << false;
        QTest::newRow("very dark") << QStringLiteral("speaker_dark.mp4") << QStringLiteral("4:5") << 0.0 << 3.0 << true;
        QTest::newRow("very short") << QStringLiteral("speaker_moving.mp4") << QStringLiteral("1:1") << 1.0 << 1.15 << true;
        QTest::newRow("rotated phone clip") << QStringLiteral("phone_rotated.mp4") << QStringLiteral("9:16") << 0.0 << 1.0 << false;
        QTest::newRow("anamorphic") << QStringLiteral("pal_anamorphic.mp4") << QStringLiteral("9:16") << 0.0 << 2.0 << false;
    }
    void awkwardSources()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, ratio);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(bool, follows);
        ProjectContext project;
        importInto(&project, fixture);
        project.clips = {clip(start, end)};
        FramingAnalyzer analyzer;
        FramingPath path;
        if (FramingAnalyzer::followApplies(ratio, project.width, project.height)) {
            analyse(analyzer, project);
            path = analyzer.pathFor(project.videoPath, project.width, project.height, project.clips.at(0), ratio);
        }
        const bool offCentre = !path.isEmpty() && std::abs(path.centreAt(0.0) - 0.5) > 0.05;
        QCOMPARE(offCentre, follows);
        QTemporaryDir out;
        QVERIFY(!exportClip(project, ratio, path, out.path()).isEmpty());
    }

    // Stopping the analysis (cancelAll, or the analyzer going away at exit) waits for the worker,
    // however long it takes to notice, and nothing the worker says afterwards arrives.
    void stopWaitsForTheWorker_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::addColumn<int>("stopsAfterMs"); // how long the worker takes to notice the stop
        QTest::newRow("cancelled") << false << 0;
        QTest::newRow("destroyed while busy") << true << 5500;
    }
    void stopWaitsForTheWorker()
    {
        QFETCH(bool, destroy);
        QFETCH(int, stopsAfterMs);
        struct Worker
        {
            std::atomic_bool started{false};
            std::atomic_bool returned{false};
        };
        const auto worker = std::make_shared<Worker>();
        auto analyzer = std::make_unique<FramingAnalyzer>();
        FramingAnalyzerTestAccess::setJob(
            *analyzer, [worker, stopsAfterMs](const FaceTracker::Request &, const std::function<void(int)> &progress,
                                              const std::atomic_bool *cancel, QString *) {
                worker->started = true;
                while (!cancel->load())
                    QThread::msleep(5);
                QThread::msleep(stopsAfterMs);
                // Speaks after the stop, as a worker caught inside a long step does.
                progress(50);
                worker->returned = true;
                return FramingAnalysis{true, {FramingSample{}}};
            });
        QSignalSpy progress(analyzer.get(), &FramingAnalyzer::analysisProgress);
        QSignalSpy finished(analyzer.get(), &FramingAnalyzer::analysisFinished);
        analyzer->request(FramingAnalyzer::requestFor(QStringLiteral("/no/such.mp4"), 1920, 1080, clip(0.0, 2.0)));
        QTRY_VERIFY(worker->started.load());
        if (destroy)
            analyzer.reset();
        else
            analyzer->cancelAll();
        QVERIFY(worker->returned.load());
        QTest::qWait(100);
        QCOMPARE(progress.count(), 0);
        QCOMPARE(finished.count(), 0);
    }

    // An analysis that fails is logged and leaves the centred crop.
    void failureFallsBackToTheCentre()
    {
        tovaly::test::LogLines log;
        FramingAnalyzer analyzer;
        QSignalSpy finished(&analyzer, &FramingAnalyzer::analysisFinished);
        ClipInfo c = clip(0.0, 2.0);
        const QString missing = fixturePath(QStringLiteral("no such video.mp4"));
        analyzer.request(FramingAnalyzer::requestFor(missing, 1920, 1080, c));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QCOMPARE(finished.at(0).at(1).toBool(), false);
        QVERIFY(log.contains(QStringLiteral("Face analysis failed")));
        QVERIFY(analyzer.pathFor(missing, 1920, 1080, c, QStringLiteral("9:16")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFollowFraming)
#include "tst_followframing.moc"
