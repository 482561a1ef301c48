// The kinds of source phones and cameras produce, end to end through the importer, the source
// report and the export service, checked with ffprobe the way a player shows the result.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <cmath>

#include "LogCapture.h"
#include "MediaProbe.h"
#include "TestSupport.h"
#include "ToolDirectory.h"
#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "app/MediaProbeInfo.h"
#include "media/MediaReader.h"
#include "media/PreflightReport.h"
#include "media/SmartCut.h"
#include "media/VideoExportService.h"
#include "media/VideoImporter.h"

using tovaly::test::fakeProgram;
using tovaly::test::fixturePath;
using CropMode = VideoExportService::CropMode;
using Fact = PreflightReport::Fact;

Q_DECLARE_METATYPE(QList<Fact>)

class VideoExportServiceTestAccess
{
public:
    // Each output check waits this long on its thread before it reads the file.
    static void holdChecks(VideoExportService &service, int ms) { service.m_checkHoldMsForTests = ms; }
    static bool stepInFlight(const VideoExportService &service) { return service.m_stepToken != 0; }
};

namespace {

constexpr int kExportTimeoutMs = 120000;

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

// The picture as a player shows it, from ffprobe's own fields (rotation, sample aspect ratio).
QSize shownSize(const tovaly::test::MediaFacts &facts)
{
    int width = facts.width;
    const QStringList sar = facts.sampleAspectRatio.split(QLatin1Char(':'));
    if (sar.size() == 2 && sar.at(0).toInt() > 0 && sar.at(1).toInt() > 0)
        width = int(std::lround(double(width) * sar.at(0).toInt() / sar.at(1).toInt()));
    return std::abs(facts.rotation) % 180 == 90 ? QSize(facts.height, width) : QSize(width, facts.height);
}

// The times (seconds) at which a player shows the pictures of a file's first video stream.
QList<double> shownTimes(const QString &path)
{
    QProcess probe;
    probe.start(tovaly::test::realFfprobe(),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("frame=pts_time"),
                 QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    probe.waitForFinished(60000);
    QList<double> times;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
        bool ok = false;
        // A frame with side data prints it after a comma.
        const double t = line.split(',').first().trimmed().toDouble(&ok);
        if (ok)
            times.append(t);
    }
    return times;
}

} // namespace

class TestRealSources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        QVERIFY2(!tovaly::test::realFfmpeg().isEmpty(), "ffmpeg is not installed");
    }

    void init() { AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg()); }

    // The importer measures what a player shows and keeps the stored picture beside it.
    void importMeasuresTheDisplayedPicture_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<int>("durationSec");

        QTest::newRow("phone held upright") << "phone_rotated.mp4" << QSize(180, 320) << QSize(320, 180) << 4;
        QTest::newRow("anamorphic PAL") << "pal_anamorphic.mp4" << QSize(1024, 576) << QSize(720, 576) << 3;
        QTest::newRow("10-bit HDR, silent") << "tenbit_hdr_silent.mp4" << QSize(320, 180) << QSize(320, 180) << 3;
        // The header declares 14 s (10 s of empty edit before 4 s of content).
        QTest::newRow("starts at 10 s") << "start_10s.mp4" << QSize(320, 180) << QSize(320, 180) << 4;
        QTest::newRow("variable frame rate") << "vfr_sparse_keys.mp4" << QSize(320, 180) << QSize(320, 180) << 6;
        QTest::newRow("ordinary") << "sample_16x9.mp4" << QSize(320, 180) << QSize(320, 180) << 6;
    }

    void importMeasuresTheDisplayedPicture()
    {
        QFETCH(QString, fixture);
        QFETCH(QSize, shown);
        QFETCH(QSize, stored);
        QFETCH(int, durationSec);

        ProjectContext project;
        importInto(&project, fixture);
        QCOMPARE(QSize(project.width, project.height), shown);
        QCOMPARE(QSize(project.source.storedWidth, project.source.storedHeight), stored);
        QCOMPARE(project.durationSec, durationSec);
    }

    // The report of each source, from the same probe; nothing for an ordinary file.
    void preflightFacts_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QList<Fact>>("facts");
        QTest::addColumn<QString>("firstSummary");

        QTest::newRow("phone held upright") << "phone_rotated.mp4" << QList<Fact>{Fact::Rotated, Fact::VeryShort}
                                            << QStringLiteral("旋转 90°");
        QTest::newRow("anamorphic PAL") << "pal_anamorphic.mp4" << QList<Fact>{Fact::NonSquarePixels, Fact::VeryShort}
                                        << QStringLiteral("非方形像素");
        QTest::newRow("10-bit HDR, silent")
            << "tenbit_hdr_silent.mp4"
            << QList<Fact>{Fact::NoAudio, Fact::HighBitDepth, Fact::HdrTransfer, Fact::VeryShort}
            << QStringLiteral("无音轨");
        QTest::newRow("starts at 10 s") << "start_10s.mp4" << QList<Fact>{Fact::StartOffset, Fact::VeryShort}
                                        << QStringLiteral("起始时间 10.0 秒");
        QTest::newRow("variable frame rate") << "vfr_sparse_keys.mp4"
                                             << QList<Fact>{Fact::VariableFrameRate, Fact::VeryShort}
                                             << QStringLiteral("可变帧率");
        QTest::newRow("audio only") << "audio_only.mp4" << QList<Fact>{Fact::VeryShort}
                                    << QStringLiteral("很短（2 秒）");
    }

    void preflightFacts()
    {
        QFETCH(QString, fixture);
        QFETCH(QList<Fact>, facts);
        QFETCH(QString, firstSummary);

        ProjectContext project;
        importInto(&project, fixture);
        const PreflightReport report(project.source, project.durationSec);
        QCOMPARE(report.facts(), facts);
        QCOMPARE(report.summary(facts.first()), firstSummary);
        QVERIFY(report.compactText().contains(firstSummary));
        for (const Fact fact : facts)
            QVERIFY(report.toolTipText().contains(report.detail(fact)));
    }

    void preflightThresholds_data()
    {
        QTest::addColumn<int>("durationSec");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QList<Fact>>("facts");

        QTest::newRow("ordinary") << 600 << 48000 << 2 << QList<Fact>{};
        QTest::newRow("just long enough") << 30 << 44100 << 1 << QList<Fact>{};
        QTest::newRow("too short") << 29 << 44100 << 2 << QList<Fact>{Fact::VeryShort};
        QTest::newRow("past the upload limit") << 3277 << 48000 << 2 << QList<Fact>{Fact::VeryLong};
        QTest::newRow("telephone audio") << 600 << 8000 << 1 << QList<Fact>{Fact::AudioSampleRate};
        QTest::newRow("96 kHz surround") << 600 << 96000 << 6
                                         << QList<Fact>{Fact::AudioSampleRate, Fact::AudioChannels};
    }

    void preflightThresholds()
    {
        QFETCH(int, durationSec);
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        QFETCH(QList<Fact>, facts);

        MediaProbeInfo info;
        info.valid = info.hasVideo = info.hasAudio = true;
        info.storedWidth = 1920;
        info.storedHeight = 1080;
        info.fps = info.averageFps = 30;
        info.sampleRate = sampleRate;
        info.channels = channels;
        const PreflightReport report(info, durationSec);
        QCOMPARE(report.facts(), facts);
        QCOMPARE(report.compactText().isEmpty(), facts.isEmpty());
        // Nothing measured (a fallback import) is nothing to report.
        QVERIFY(PreflightReport(MediaProbeInfo(), 5).isEmpty());
    }

    // Every source exports upright, unstretched, square-pixel, 8-bit, at the chosen length, with
    // its sound; a copy only where the picture already is what was asked for.
    void exportsArePlayedAsAsked_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("blur");
        QTest::addColumn<double>("start");
        QTest::addColumn<bool>("copied");
        QTest::addColumn<QSize>("frame");

        const int copy = int(CropMode::FastCopy);
        const int precise = int(CropMode::PreciseEncode);
        QTest::newRow("phone 9:16 copy") << "phone_rotated.mp4" << "9:16" << copy << false << 1.0 << true << QSize(180, 320);
        QTest::newRow("phone 16:9 crop") << "phone_rotated.mp4" << "16:9" << precise << false << 1.0 << false << QSize(1920, 1080);
        QTest::newRow("phone 1:1 blur") << "phone_rotated.mp4" << "1:1" << precise << true << 0.5 << false << QSize(1080, 1080);
        QTest::newRow("PAL 16:9 copy asked") << "pal_anamorphic.mp4" << "16:9" << copy << false << 0.5 << false << QSize(1920, 1080);
        QTest::newRow("PAL 9:16 crop") << "pal_anamorphic.mp4" << "9:16" << precise << false << 0.5 << false << QSize(1080, 1920);
        QTest::newRow("PAL 4:5 blur") << "pal_anamorphic.mp4" << "4:5" << precise << true << 1.0 << false << QSize(1080, 1350);
        QTest::newRow("10-bit 16:9 copy asked") << "tenbit_hdr_silent.mp4" << "16:9" << copy << false << 1.0 << false << QSize(1920, 1080);
        QTest::newRow("10-bit 9:16 crop") << "tenbit_hdr_silent.mp4" << "9:16" << precise << false << 0.5 << false << QSize(1080, 1920);
        QTest::newRow("start 10 s 16:9 copy") << "start_10s.mp4" << "16:9" << copy << false << 2.05 << true << QSize(320, 180);
        QTest::newRow("start 10 s 9:16 crop") << "start_10s.mp4" << "9:16" << precise << false << 2.0 << false << QSize(1080, 1920);
        QTest::newRow("VFR copy near a keyframe") << "vfr_sparse_keys.mp4" << "16:9" << copy << false << 2.2 << true << QSize(320, 180);
        QTest::newRow("VFR copy far from a keyframe") << "vfr_sparse_keys.mp4" << "16:9" << copy << false << 4.5 << false << QSize(1920, 1080);
        QTest::newRow("VFR 1:1 crop") << "vfr_sparse_keys.mp4" << "1:1" << precise << false << 2.5 << false << QSize(1080, 1080);
    }

    void exportsArePlayedAsAsked()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, ratio);
        QFETCH(int, mode);
        QFETCH(bool, blur);
        QFETCH(double, start);
        QFETCH(bool, copied);
        QFETCH(QSize, frame);

        ProjectContext project;
        importInto(&project, fixture);
        const double length = 1.0;
        project.clips = {clip(start, start + length)};

        QTemporaryDir out;
        VideoExportService service;
        QSignalSpy verified(&service, &VideoExportService::clipVerified);
        QSignalSpy finished(&service, &VideoExportService::clipExportFinished);
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        tovaly::test::LogLines log;
        service.startBatchExport(&project, {0}, out.path(), ratio, QString(), false, CropMode(mode),
                                 blur, false);
        QTRY_COMPARE_WITH_TIMEOUT(batch.count(), 1, kExportTimeoutMs);
        QCOMPARE(verified.count(), 1);
        QVERIFY2(verified.at(0).at(1).toBool(), qPrintable(verified.at(0).at(2).toString()));
        QCOMPARE(batch.at(0).at(0).toInt(), 1);
        const QString path = finished.at(0).at(2).toString();

        const tovaly::test::MediaFacts facts = tovaly::test::probeMedia(path);
        QVERIFY(facts.valid);
        QCOMPARE(shownSize(facts), frame);
        if (!copied) {
            QCOMPARE(facts.sampleAspectRatio, QStringLiteral("1:1"));
            QCOMPARE(facts.rotation, 0);
            QCOMPARE(facts.pixelFormat, QStringLiteral("yuv420p"));
        }
        QCOMPARE(facts.hasAudio, project.source.hasAudio);
        const double tolerance = copied ? VideoExportService::kMaxKeyframeSnapSec : 0.1;
        QVERIFY2(std::abs(facts.videoDuration - length) <= tolerance,
                 qPrintable(QStringLiteral("duration %1 for a %2 s clip").arg(facts.videoDuration).arg(length)));
        const bool fellBack = log.contains(QStringLiteral("改为重编码以保证范围准确"));
        // Only the VFR start far from its keyframe falls back; the 10 s file's audio starts 24 ms
        // before its video, and the look-up must count from the file's first timestamp.
        QCOMPARE(fellBack, mode == int(CropMode::FastCopy) && !copied && fixture.startsWith(QLatin1String("vfr")));
    }

    // A fast copy that does not start on a keyframe encodes only its first frames, up to the next
    // keyframe, and copies the rest; sources whose settings cannot be matched are re-encoded in
    // full and the log says why.
    void exactStartCopies_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("fallback"); // empty: cut smartly; else a part of the logged reason

        QTest::newRow("between keyframes") << "sample_16x9.mp4" << "16:9" << 0.7 << 3.4 << QString();
        QTest::newRow("a quote in the file name") << "it's 测试 video.mp4" << "16:9" << 0.55 << 1.9 << QString();
        QTest::newRow("timestamps from 10 s") << "start_10s.mp4" << "16:9" << 1.62 << 3.5 << QString();
        QTest::newRow("High profile with B-frames") << "bframes_high.mp4" << "16:9" << 1.7 << 3.6 << QString();
        QTest::newRow("rotated") << "phone_rotated.mp4" << "9:16" << 1.6 << 3.0 << QStringLiteral("旋转");
        QTest::newRow("variable frame rate") << "vfr_sparse_keys.mp4" << "16:9" << 4.5 << 5.9 << QStringLiteral("帧率可变");
        QTest::newRow("HEVC") << "hevc.mp4" << "16:9" << 0.6 << 2.5 << QStringLiteral("hevc");
        QTest::newRow("next keyframe after the end") << "sample_16x9.mp4" << "16:9" << 0.6 << 0.95
                                                     << QStringLiteral("片段结束之后");
    }

    void exactStartCopies()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, ratio);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, fallback);

        ProjectContext project;
        importInto(&project, fixture);
        project.clips = {clip(start, end)};
        QTemporaryDir out;
        VideoExportService service;
        QSignalSpy verified(&service, &VideoExportService::clipVerified);
        QSignalSpy finished(&service, &VideoExportService::clipExportFinished);
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        tovaly::test::LogLines log;
        service.startBatchExport(&project, {0}, out.path(), ratio, QString(), false, CropMode::FastCopy,
                                 false, false);
        QTRY_COMPARE_WITH_TIMEOUT(batch.count(), 1, kExportTimeoutMs);
        QCOMPARE(verified.count(), 1);
        QVERIFY2(verified.at(0).at(1).toBool(), qPrintable(verified.at(0).at(2).toString()));
        QCOMPARE(batch.at(0).at(0).toInt(), 1);
        const QString path = finished.at(0).at(2).toString();
        // Only the clip's file is left: no head or join list in the output folder.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
        const tovaly::test::MediaFacts facts = tovaly::test::probeMedia(path);
        QVERIFY(facts.valid);
        QCOMPARE(facts.hasAudio, project.source.hasAudio);
        const double length = end - start;
        const bool smart = log.contains(QStringLiteral("其余直接复制"));
        QCOMPARE(smart, fallback.isEmpty());

        if (!fallback.isEmpty()) {
            const QStringList lines = log.lines().filter(QStringLiteral("无法只重编码开头"));
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().contains(fallback), qPrintable(lines.first()));
            QVERIFY(log.contains(QStringLiteral("改为重编码以保证范围准确")));
            QCOMPARE(shownSize(facts), VideoExportService::resolveOutputSize(ratio, 0, 0));
            QVERIFY2(std::abs(facts.videoDuration - length) <= 0.1,
                     qPrintable(QStringLiteral("duration %1 for a %2 s clip").arg(facts.videoDuration).arg(length)));
            return;
        }

        // The source's own picture, its frames from the asked-for one on, evenly spaced over the
        // clip (nothing doubled or lost at the join), as many as the clip shows (a reordering
        // stream's copied end may add the frames it decodes before its last shown one).
        QCOMPARE(QSize(facts.width, facts.height), QSize(project.width, project.height));
        const double frame = 1.0 / project.source.fps;
        const QList<double> times = shownTimes(path);
        QVERIFY(!times.isEmpty());
        QVERIFY2(std::abs(times.first()) < 0.002, qPrintable(QString::number(times.first())));
        for (int i = 1; i < times.size() && times.at(i) < length - 1e-6; ++i) {
            const double step = times.at(i) - times.at(i - 1);
            QVERIFY2(step > frame * 0.5 && step < frame * 1.5,
                     qPrintable(QStringLiteral("%1 s between frames %2 and %3").arg(step).arg(i - 1).arg(i)));
        }
        const int expectedFrames = int(std::ceil(length / frame - 1e-6));
        QVERIFY2(times.size() >= expectedFrames && times.size() <= expectedFrames + 2,
                 qPrintable(QStringLiteral("%1 frames, %2 expected").arg(times.size()).arg(expectedFrames)));

        // The first picture is the one shown at the start, closer to it than to the next one.
        const double fileStart = project.source.startTime + start;
        double asked = -1;
        for (const double t : shownTimes(project.videoPath)) {
            if (t >= fileStart - 1e-5 && (asked < 0 || t < asked))
                asked = t;
        }
        QVERIFY(asked >= 0);
        QString error;
        const double same = SmartCut::firstFrameDifference(project.videoPath, asked, path, &error);
        QVERIFY2(same >= 0, qPrintable(error));
        QVERIFY2(same <= SmartCut::kFirstFrameThreshold, qPrintable(QString::number(same)));
        const double next = SmartCut::firstFrameDifference(project.videoPath, asked + frame, path, &error);
        QVERIFY2(next > same, qPrintable(QStringLiteral("%1 against %2").arg(next).arg(same)));
    }

    // A phone that stopped delivering pictures for five seconds while the sound went on (pictures
    // 0-4 s and 9-12 s). Every clip across the pause is exported in full: re-encodes come out at a
    // constant 30 fps with the last picture repeated over the pause, and a copy whose length is
    // wrong is made once more that way instead of failing.
    void pausedPictureCoversTheClip_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("blur");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<bool>("mayCopy"); // a copy that passes its check may stay a copy

        const int copy = int(CropMode::FastCopy);
        const int precise = int(CropMode::PreciseEncode);
        QTest::newRow("crop, pause inside") << precise << false << 3.0 << 10.0 << false;
        QTest::newRow("blur, pause inside") << precise << true << 3.0 << 10.0 << false;
        QTest::newRow("copy, pause inside") << copy << false << 3.0 << 10.0 << true;
        QTest::newRow("crop, ends in the pause") << precise << false << 2.0 << 7.0 << false;
        QTest::newRow("blur, starts in the pause") << precise << true << 6.0 << 11.0 << false;
        QTest::newRow("copy, ends in the pause") << copy << false << 2.0 << 7.0 << true;
    }

    void pausedPictureCoversTheClip()
    {
        QFETCH(int, mode);
        QFETCH(bool, blur);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(bool, mayCopy);

        ProjectContext project;
        importInto(&project, QStringLiteral("vfr_gap.mp4"));
        QVERIFY(project.source.variableFrameRate());
        project.clips = {clip(start, end)};

        QTemporaryDir out;
        VideoExportService service;
        QSignalSpy verified(&service, &VideoExportService::clipVerified);
        QSignalSpy finished(&service, &VideoExportService::clipExportFinished);
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        tovaly::test::LogLines log;
        service.startBatchExport(&project, {0}, out.path(), QStringLiteral("16:9"), QString(), false,
                                 CropMode(mode), blur, false);
        QTRY_COMPARE_WITH_TIMEOUT(batch.count(), 1, kExportTimeoutMs);
        QCOMPARE(verified.count(), 1);
        QVERIFY2(verified.at(0).at(1).toBool(), qPrintable(verified.at(0).at(2).toString()));
        QCOMPARE(batch.at(0).at(0).toInt(), 1);
        QCOMPARE(batch.at(0).at(1).toInt(), 0);
        const QString path = finished.at(0).at(2).toString();
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});

        const tovaly::test::MediaFacts facts = tovaly::test::probeMedia(path);
        QVERIFY(facts.valid);
        const double length = end - start;
        const bool redone = log.contains(QStringLiteral("改为以恒定帧率重新编码一次"));
        const bool copied = shownSize(facts) == QSize(320, 180);
        QVERIFY(!copied || mayCopy);
        QVERIFY(!redone || !copied);
        const double tolerance = copied ? VideoExportService::kMaxKeyframeSnapSec : 0.1;
        QVERIFY2(std::abs(facts.videoDuration - length) <= tolerance,
                 qPrintable(QStringLiteral("video %1 s for a %2 s clip").arg(facts.videoDuration).arg(length)));
        if (!copied) {
            // Constant 30 fps over the whole clip: the pause is filled, not skipped.
            QVERIFY2(std::abs(facts.frameRate - 30.0) < 0.5, qPrintable(QString::number(facts.frameRate)));
            QVERIFY(std::abs(facts.formatDuration - length) <= 0.1);
        }
    }

    // ffmpeg ends with exit 0 but the file is short, silent or empty: the clip counts as failed,
    // its file is removed and the reason is reported. A file of the wrong length is made once
    // more as a re-encode at a constant frame rate first (here the fake writes the same file
    // again, which now also has the wrong frame), and only then fails.
    void outputsThatFailTheirCheck_data()
    {
        QTest::addColumn<QString>("written"); // fixture the fake ffmpeg writes; empty: a 0-byte file
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("redoneFor"); // reason of a first check that led to a second run

        QTest::newRow("too short") << "audio_only.mp4" << QStringLiteral("文件中没有视频画面") << QString();
        QTest::newRow("wrong length") << "sample_16x9.mp4" << QStringLiteral("画面尺寸为 320×180，应为 1920×1080")
                                      << QStringLiteral("时长为 6.00 秒，应为 2.00 秒");
        QTest::newRow("silent") << "tenbit_hdr_silent.mp4" << QString() << QStringLiteral("时长为 3.00 秒，应为 2.00 秒");
        QTest::newRow("empty") << QString() << QStringLiteral("文件为空") << QString();
    }

    void outputsThatFailTheirCheck()
    {
        QFETCH(QString, written);
        QFETCH(QString, reason);
        QFETCH(QString, redoneFor);

        ProjectContext project;
        importInto(&project, QStringLiteral("sample_16x9.mp4"));
        project.clips = {clip(1.0, 3.0)};
        tovaly::test::ToolDirectory tools;
        tools.link(QStringLiteral("ffmpeg"), fakeProgram(QStringLiteral("fake-copy-file")));
        tools.link(QStringLiteral("ffprobe"), tovaly::test::realFfprobe());
        tools.useForFfmpeg();
        qputenv("TOVALY_FAKE_COPY_FROM", written.isEmpty() ? QByteArray() : fixturePath(written).toUtf8());

        QTemporaryDir out;
        VideoExportService service;
        QSignalSpy verified(&service, &VideoExportService::clipVerified);
        QSignalSpy finished(&service, &VideoExportService::clipExportFinished);
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        tovaly::test::LogLines log;
        // 16:9 at the source's own ratio: a copy, whose expected frame is the source's.
        service.startBatchExport(&project, {0}, out.path(), QStringLiteral("16:9"), QString(), false,
                                 CropMode::FastCopy, false, false);
        QTRY_COMPARE(batch.count(), 1);
        qunsetenv("TOVALY_FAKE_COPY_FROM");

        QCOMPARE(verified.count(), 1);
        QCOMPARE(verified.at(0).at(1).toBool(), false);
        const QString why = verified.at(0).at(2).toString();
        if (reason.isEmpty()) {
            // The silent file also has the wrong frame: whichever comes first names a real fault.
            QVERIFY(!why.isEmpty());
        } else {
            QCOMPARE(why, reason);
        }
        QCOMPARE(finished.at(0), QList<QVariant>({0, false, QString()}));
        QCOMPARE(batch.at(0), QList<QVariant>({0, 1, out.path(), 4}));
        QVERIFY(QDir(out.path()).entryList(QDir::Files).isEmpty());
        QVERIFY(log.contains(QStringLiteral("片段 1 未通过检查: ") + why));
        const QString redone = QStringLiteral("片段 1 的长度不符（%1），改为以恒定帧率重新编码一次").arg(redoneFor);
        QCOMPARE(log.contains(redone), !redoneFor.isEmpty());
        const qsizetype redoes = log.lines().filter(QStringLiteral("改为以恒定帧率重新编码一次")).size();
        QCOMPARE(redoes, qsizetype(redoneFor.isEmpty() ? 0 : 1));
    }

    // The check reads the file beside the window; a cancel while it is in flight fails the clip,
    // removes its file and ends the batch once, and the late answer changes nothing.
    void aCheckInFlightEndsOnCancel()
    {
        ProjectContext project;
        importInto(&project, QStringLiteral("sample_16x9.mp4"));
        project.clips = {clip(1.0, 3.0)};
        tovaly::test::ToolDirectory tools;
        tools.link(QStringLiteral("ffmpeg"), fakeProgram(QStringLiteral("fake-copy-file")));
        tools.useForFfmpeg();
        qputenv("TOVALY_FAKE_COPY_FROM", fixturePath(QStringLiteral("sample_16x9.mp4")).toUtf8());

        QTemporaryDir out;
        VideoExportService service;
        VideoExportServiceTestAccess::holdChecks(service, 1500);
        QSignalSpy verified(&service, &VideoExportService::clipVerified);
        QSignalSpy finished(&service, &VideoExportService::clipExportFinished);
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        service.startBatchExport(&project, {0}, out.path(), QStringLiteral("16:9"), QString(), false,
                                 CropMode::PreciseEncode, false, false);
        // The copied file is there once ffmpeg is done; the check is in flight after that.
        QTRY_VERIFY(!QDir(out.path()).entryList(QDir::Files).isEmpty());
        QTRY_VERIFY(VideoExportServiceTestAccess::stepInFlight(service));
        QVERIFY(batch.isEmpty());
        service.cancelExport();
        QCOMPARE(batch.count(), 1);
        QCOMPARE(batch.at(0), QList<QVariant>({0, 1, out.path(), 0}));
        qunsetenv("TOVALY_FAKE_COPY_FROM");
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0), QList<QVariant>({0, false, QString()}));
        QVERIFY(!service.isRunning());
        QVERIFY(QDir(out.path()).entryList(QDir::Files).isEmpty());
        // The held answer arrives after the cancel and is dropped.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(verified.isEmpty());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(batch.count(), 1);
    }

    void missingAudioIsAFailure()
    {
        MediaProbeInfo output;
        output.valid = output.hasVideo = true;
        output.storedWidth = 1080;
        output.storedHeight = 1920;
        output.videoDuration = 3.0;
        VideoExportService::OutputExpectation expected;
        expected.frameSize = QSize(1080, 1920);
        expected.duration = 3.02;
        expected.tolerance = 1.0 / 30;
        expected.audio = true;
        QCOMPARE(VideoExportService::verificationFailure(output, 100, expected), QStringLiteral("缺少音轨"));
        output.hasAudio = true;
        QCOMPARE(VideoExportService::verificationFailure(output, 100, expected), QString());
        output.sarNum = 64;
        output.sarDen = 45;
        output.storedWidth = 675; // shown 960 wide, but not square
        expected.frameSize = QSize(960, 1920);
        QCOMPARE(VideoExportService::verificationFailure(output, 100, expected),
                 QStringLiteral("像素宽高比为 64:45，应为 1:1"));
    }

    // The keyframes around a clip's start, read from the file's packets: the one at or before it
    // and the next one (file timestamps, so a file starting at 10 s counts from 10).
    void keyframesAroundAStart_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("at");
        QTest::addColumn<double>("previous"); // negative: none
        QTest::addColumn<double>("next");     // negative: none

        QTest::newRow("on a keyframe") << "vfr_sparse_keys.mp4" << 2.0 << 2.0 << 5.333333;
        QTest::newRow("just after") << "vfr_sparse_keys.mp4" << 2.2 << 2.0 << 5.333333;
        QTest::newRow("far after, sparse") << "vfr_sparse_keys.mp4" << 4.5 << 2.0 << 5.333333;
        QTest::newRow("after the last") << "vfr_sparse_keys.mp4" << 5.5 << 5.333333 << -1.0;
        QTest::newRow("late start") << "start_10s.mp4" << 11.5 << 11.0 << 12.0;
        QTest::newRow("before the first") << "start_10s.mp4" << 9.0 << -1.0 << 10.0;
    }

    void keyframesAroundAStart()
    {
        QFETCH(QString, file);
        QFETCH(double, at);
        QFETCH(double, previous);
        QFETCH(double, next);
        // Several times in one open, out of order, as a batch asks.
        QString error;
        const QList<MediaReader::KeyframesAround> answers =
            MediaReader::keyframesAround(fixturePath(file), {3.0, at, 0.0}, &error);
        QCOMPARE(answers.size(), 3);
        const MediaReader::KeyframesAround &around = answers.at(1);
        QVERIFY2(around.read, qPrintable(error));
        QCOMPARE(around.hasPrevious, previous >= 0);
        if (previous >= 0)
            QVERIFY2(std::abs(around.previous - previous) < 1e-3, qPrintable(QString::number(around.previous)));
        QCOMPARE(around.hasNext, next >= 0);
        if (next >= 0)
            QVERIFY2(std::abs(around.next - next) < 1e-3, qPrintable(QString::number(around.next)));
        QVERIFY(!MediaReader::keyframesAround(fixturePath(QStringLiteral("empty.mp4")), {at}).constFirst().read);
    }

    void keyframeSnaps_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("sourceStart");
        QTest::addColumn<double>("snap");

        QTest::newRow("on a keyframe") << 2.0 << 0.0 << 0.0;
        QTest::newRow("just after") << 2.2 << 0.0 << 0.2;
        QTest::newRow("far after") << 4.5 << 0.0 << 2.5;
        QTest::newRow("file starting at 10 s") << 1.0 << 10.0 << 1.0;
    }

    void keyframeSnaps()
    {
        QFETCH(double, start);
        QFETCH(double, sourceStart);
        QFETCH(double, snap);
        const QList<double> keyframes{0.0, 2.0, 5.333333, 10.0};
        QVERIFY(std::abs(VideoExportService::keyframeSnap(keyframes, start, sourceStart) - snap) < 1e-6);
        // No keyframe at or before the start: unknown.
        QCOMPARE(VideoExportService::keyframeSnap({5.0}, start, 0.0), start < 5.0 ? -1.0 : start - 5.0);
    }
};

QTEST_GUILESS_MAIN(TestRealSources)
#include "tst_realsources.moc"
