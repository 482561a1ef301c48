/*
 * Integration test that runs real single-clip batch exports with loudness normalisation switched
 * on, then measures each exported file again with ffmpeg. Each data row picks a source, a time
 * range, an aspect ratio and a crop mode. A row passes when the service's own verification
 * succeeds, integrated loudness is within 0.5 of LoudnessPass::kTargetLufs, and true peak does not
 * exceed kTruePeakDb. initTestCase must run first, because two rows read the peaky.mp4 file it
 * builds in m_sources.
 */
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include "MediaProbe.h"
#include "TestSupport.h"
#include "app/ProjectContext.h"
#include "media/LoudnessPass.h"
#include "media/VideoExportService.h"

using tovaly::test::fixturePath;
using CropMode = VideoExportService::CropMode;

namespace {

// Used for the QTRY wait on batchFinished, and equal to the ffmpeg wait inside runFfmpeg.
constexpr int kExportTimeoutMs = 120000;

// Runs ffmpeg found on PATH and always returns its standard error. That output serves as the
// failure message and also as the input to LoudnessPass::parseMeasurement.
QByteArray runFfmpeg(const QStringList &arguments, bool *ok)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), arguments);
    *ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardError();
}

} // namespace

// Exports clips with their sound normalised and measures the finished files the way the output
// check does: every clip lands on the target and keeps its true peak under the limit, whatever
// the encoder and the limiter do to it.
class TestLoudnessExport : public QObject
{
    Q_OBJECT

private:
    // Holds the generated peaky.mp4 for every data row; the directory is removed along with the
    // test object.
    QTemporaryDir m_sources;

private slots:
    void initTestCase()
    {
        QVERIFY(m_sources.isValid());
        // Speech with sharp clicks 20 dB over its loudness, at 48 kHz stereo: peaks that a gain of
        // 12 dB drives deep into the limiter.
        bool ok = false;
        // Resamples the speech to 48 kHz, lowers it by 6 dB and makes it stereo. It then mixes in
        // 26 s of 4 ms tone bursts, one every 1.7 s, with normalize=0 so amix does not scale the
        // clicks down. The video stream is copied and the audio is encoded as AAC at 192k.
        const QByteArray log = runFfmpeg(
            {QStringLiteral("-hide_banner"), QStringLiteral("-y"), QStringLiteral("-i"), fixturePath(QStringLiteral("speech.mp4")),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("aevalsrc='if(lt(mod(t,1.7),0.004),0.98*sin(2*PI*5000*t)*(1-mod(t,1.7)/0.004),0)':s=48000:d=26"),
             QStringLiteral("-filter_complex"),
             QStringLiteral("[0:a]aresample=48000,volume=-6dB,aformat=channel_layouts=stereo[s];"
                            "[1:a]aformat=channel_layouts=stereo[c];[s][c]amix=inputs=2:normalize=0[a]"),
             QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("[a]"), QStringLiteral("-c:v"),
             QStringLiteral("copy"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k"),
             m_sources.filePath(QStringLiteral("peaky.mp4"))},
            &ok);
        QVERIFY2(ok, log.constData());
    }

    void exportLandsOnTarget_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("ratio");
        // Stored as an int and cast back to CropMode when the export starts.
        QTest::addColumn<int>("mode");
        // The speech fixture is 16 kHz mono AAC: limited peaks between its samples, and the
        // encoder's default bit rate for mono, used to land at -15 LUFS and over -1 dBTP.
        QTest::newRow("speech, 9:16") << fixturePath(QStringLiteral("speech.mp4")) << 1.0 << 13.0 << QStringLiteral("9:16")
                                      << int(CropMode::PreciseEncode);
        QTest::newRow("speech, copied picture") << fixturePath(QStringLiteral("speech.mp4")) << 2.0 << 10.0
                                                << QStringLiteral("16:9") << int(CropMode::FastCopy);
        QTest::newRow("mandarin speech, 9:16") << fixturePath(QStringLiteral("speech_zh.mp4")) << 0.0 << 12.0
                                               << QStringLiteral("9:16") << int(CropMode::PreciseEncode);
        QTest::newRow("clicks, 9:16") << m_sources.filePath(QStringLiteral("peaky.mp4")) << 8.0 << 23.0
                                      << QStringLiteral("9:16") << int(CropMode::PreciseEncode);
        QTest::newRow("clicks, copied picture") << m_sources.filePath(QStringLiteral("peaky.mp4")) << 0.0 << 26.0
                                                << QStringLiteral("16:9") << int(CropMode::FastCopy);
    }

    void exportLandsOnTarget()
    {
        QFETCH(QString, source);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, ratio);
        QFETCH(int, mode);

        // The probe supplies the project's frame size and duration; the int cast truncates the
        // duration, so 26.9 s becomes 26.
        const tovaly::test::MediaFacts input = tovaly::test::probeMedia(source);
        QVERIFY(input.valid);
        ProjectContext project;
        project.videoPath = source;
        project.fileName = QFileInfo(source).fileName();
        project.width = input.width;
        project.height = input.height;
        project.durationSec = int(input.videoDuration);
        ClipInfo clip;
        clip.startTime = clip.aiStartTime = start;
        clip.endTime = clip.aiEndTime = end;
        clip.title = QStringLiteral("talk");
        // The project holds only this clip, so index 0 at the export call refers to it.
        project.clips = {clip};

        QTemporaryDir out;
        VideoExportService service;
        // Normalisation uses the same target constant that the final check compares against.
        service.setLoudnessNormalisation(true, LoudnessPass::kTargetLufs);
        // The spies are attached before the export starts so that no emitted signal is missed.
        QSignalSpy finished(&service, &VideoExportService::clipExportFinished);
        QSignalSpy verified(&service, &VideoExportService::clipVerified);
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        service.startBatchExport(&project, {0}, out.path(), ratio, QStringLiteral("classic"), false, CropMode(mode), false,
                                 false);
        // Waits for exactly one batch completion, which covers the ffmpeg run and the service's
        // check.
        QTRY_COMPARE_WITH_TIMEOUT(batch.count(), 1, kExportTimeoutMs);
        QCOMPARE(verified.count(), 1);
        // In clipVerified, argument 1 is the pass flag and argument 2 is the message shown on
        // failure.
        QVERIFY2(verified.at(0).at(1).toBool(), qPrintable(verified.at(0).at(2).toString()));
        QCOMPARE(finished.count(), 1);

        bool ok = false;
        // Argument 2 of clipExportFinished is the exported file, which is measured with both time
        // bounds set to 0.0.
        const QByteArray summary = runFfmpeg(LoudnessPass::measureArgs(finished.at(0).at(2).toString(), 0.0, 0.0), &ok);
        QVERIFY(ok);
        const LoudnessPass::Measurement made = LoudnessPass::parseMeasurement(summary);
        QVERIFY(made.valid);
        const QString figures = QStringLiteral("%1 LUFS, %2 dBTP").arg(made.integrated).arg(made.truePeak);
        // A reading 0.6 away from the target in either direction fails.
        QVERIFY2(std::abs(made.integrated - LoudnessPass::kTargetLufs) <= 0.5, qPrintable(figures));
        // A true peak exactly equal to the limit still passes.
        QVERIFY2(made.truePeak <= LoudnessPass::kTruePeakDb, qPrintable(figures));
    }
};

// Builds a QCoreApplication without a GUI, whose event loop lets QTRY and the signal spies receive
// the service's signals.
QTEST_GUILESS_MAIN(TestLoudnessExport)
#include "tst_loudnessexport.moc"
