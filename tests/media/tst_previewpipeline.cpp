/*
 * Drives PreviewPipeline three ways: by pure size arithmetic, against a shell-script ffmpeg that
 * records the exact arguments and working directory of each run, and against the real ffmpeg for
 * frames, colours, pacing, stopping and error paths. The ffmpeg path is a global AppSettings value
 * shared by every test. RecordingFfmpeg swaps its script in and its destructor puts the real
 * program back, while the missing-ffmpeg test restores it itself. Runs report through the
 * finished, frameReady and errorOccurred signals, so tests wait on QSignalSpy counts with QTRY
 * before looking at results.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "MediaProbe.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "media/PreviewPipeline.h"
#include "media/VideoExportService.h"

// The styled preview against the real ffmpeg, and against a recording stand-in where the exact
// argument list and the working directory matter.
using tovaly::test::fixturePath;

namespace {

// Its two lines span 10.5 to 14 s, so a clip from 10 s holds both and one from 20 s holds neither.
const QString kTranscript = QStringLiteral("[00:00:10.500 --> 00:00:12.000] hello there\n"
                                           "[00:00:13.000 --> 00:00:14.000] second line\n");

// A program that writes its working directory, its arguments (one a line) and the subtitle file's
// permissions, then exits with nothing on its standard output.
class RecordingFfmpeg
{
public:
    RecordingFfmpeg()
    {
        m_record = m_dir.filePath(QStringLiteral("record.txt"));
        m_program = m_dir.filePath(QStringLiteral("ffmpeg"));
        // The script writes the working directory and then each argument, one per line, into the
        // file named by TOVALY_RECORD. If tovaly_preview_sub.ass sits in that directory, it
        // appends "sub " and the file's octal mode, showing ffmpeg could reach it by bare name. It
        // prints nothing, so a run yields no frame and just finishes.
        tovaly::test::writeFile(m_program,
                                "#!/bin/sh\n"
                                "{ pwd; printf '%s\\n' \"$@\"; } > \"$TOVALY_RECORD\"\n"
                                "[ -f tovaly_preview_sub.ass ] && stat -c 'sub %a' tovaly_preview_sub.ass "
                                ">> \"$TOVALY_RECORD\"\n"
                                "exit 0\n");
        // The script must be executable by its owner, or QProcess cannot start it.
        QFile::setPermissions(m_program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Set in the environment so the child process inherits where to write.
        qputenv("TOVALY_RECORD", m_record.toUtf8());
        // A global setting: the destructor must restore it, or later tests would run the script.
        AppSettings::setFfmpegExecutable(m_program);
    }
    ~RecordingFfmpeg() { AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg()); }

    // Working directory first, then the arguments.
    QStringList lines() const
    {
        QFile file(m_record);
        // An empty list means the script never ran.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList result = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        // The final newline leaves an empty last element, which is dropped so the list holds
        // exactly one entry per line written.
        if (!result.isEmpty() && result.last().isEmpty())
            result.removeLast();
        return result;
    }

private:
    // Holds the script and the record, and is deleted with the object.
    QTemporaryDir m_dir;
    QString m_program;
    QString m_record;
};

// Every run ends the same way: raw RGBA frames on standard output and no audio.
QStringList tail()
{
    return {QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
            QStringLiteral("rgba"), QStringLiteral("-an"), QStringLiteral("pipe:1")};
}

// The commas inside min() are escaped so ffmpeg does not read them as filter separators. The crop
// takes the largest 9:16 area and scales it to 1080x1920.
const QString kCrop916 = QStringLiteral("crop=min(iw\\,ih*1080/1920):min(ih\\,iw*1920/1080),"
                                        "scale=1080:1920:flags=lanczos");
const QString kWatermark = QStringLiteral(
    "drawtext=text='Made with Tovaly':fontsize=20:fontcolor=white@0.4:x=w-tw-16:y=h-th-12:"
    "shadowcolor=black@0.3:shadowx=1:shadowy=1");

} // namespace

class TestPreviewPipeline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg());
    }

    // The long side of a preview is 540 and the short side is rounded to even: 540*9/16 = 303.75
    // becomes 304, and 540*4/5 = 432. An override 1001 wide comes out 540 wide, and odd sides drop
    // to even, never below 2.
    void previewSize_data()
    {
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<QSize>("override");
        QTest::addColumn<QSize>("size");
        QTest::newRow("9:16") << "9:16" << QSize() << QSize(304, 540);
        QTest::newRow("16:9") << "16:9" << QSize() << QSize(540, 304);
        QTest::newRow("1:1") << "1:1" << QSize() << QSize(540, 540);
        QTest::newRow("4:5") << "4:5" << QSize() << QSize(432, 540);
        QTest::newRow("unknown key is 9:16") << "3:2" << QSize() << QSize(304, 540);
        QTest::newRow("small override kept") << "9:16" << QSize(200, 100) << QSize(200, 100);
        QTest::newRow("odd override made even") << "9:16" << QSize(301, 201) << QSize(300, 200);
        QTest::newRow("thin override at least 2") << "9:16" << QSize(1001, 3) << QSize(540, 2);
        // With width 0 only the height is overridden, and the expected result is 540x202.
        QTest::newRow("one side overridden") << "16:9" << QSize(0, 720) << QSize(540, 202);
    }

    void previewSize()
    {
        QFETCH(QString, ratio);
        QFETCH(QSize, override);
        QFETCH(QSize, size);
        PreviewPipeline::Options options;
        options.aspectRatio = ratio;
        options.previewWidth = override.isValid() ? override.width() : 0;
        options.previewHeight = override.isValid() ? override.height() : 0;
        PreviewPipeline pipeline;
        // Returns the byte size of one RGBA frame, e.g. 304*540*4 = 656640 for 9:16. It also
        // stores the size that previewSize() reports, and the static previewSizeFor must agree.
        QCOMPARE(pipeline.resolvePreviewSize(options), size.width() * size.height() * 4);
        QCOMPARE(pipeline.previewSize(), size);
        QCOMPARE(PreviewPipeline::previewSizeFor(options), size);
    }

    void grabArguments()
    {
        RecordingFfmpeg ffmpeg;
        PreviewPipeline pipeline;
        QSignalSpy finished(&pipeline, &PreviewPipeline::finished);
        PreviewPipeline::Options options;
        // A quote, spaces and non-ASCII text must reach ffmpeg as one untouched argument, since
        // QProcess passes arguments without a shell.
        options.videoPath = QStringLiteral("/videos/it's a 测试 clip.mp4");
        options.clipStart = 10.0;
        options.clipDuration = 30.0;
        // The grab seeks to clipStart plus the offset, 10 + 2.5 = 12.5, written with three
        // decimals. It reads one second without -re and keeps a single frame.
        pipeline.grabFrame(options, 2.5);
        QTRY_COMPARE(finished.count(), 1);
        QStringList lines = ffmpeg.lines();
        QCOMPARE(lines.takeFirst(), QDir::currentPath()); // no subtitles, no working directory
        QCOMPARE(lines, QStringList({"-nostdin", "-loglevel", "error", "-ss", "12.500", "-i",
                                     options.videoPath, "-t", "1.000", "-vf",
                                     kCrop916 + ",setpts=PTS-STARTPTS,scale=304:540", "-frames:v", "1"})
                            + tail());
    }

    // A plain crop goes in -vf. Blur fill needs -filter_complex because it splits the picture into
    // a cover-scaled, blurred background and a fitted, transparent-padded foreground that are
    // overlaid. The watermark is drawn before the final scale, at full output size.
    void playbackArguments_data()
    {
        QTest::addColumn<bool>("blur");
        QTest::addColumn<bool>("watermark");
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<QString>("filterOption");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("squarePixels");
        QTest::addColumn<bool>("hdr");
        QTest::newRow("crop") << false << false << "9:16" << "-vf"
                              << kCrop916 + ",setpts=PTS-STARTPTS,scale=304:540" << true << false;
        QTest::newRow("crop and watermark")
            << false << true << "9:16" << "-vf" << kCrop916 + ",setpts=PTS-STARTPTS," + kWatermark + ",scale=304:540"
            << true << false;
        QTest::newRow("blur fill, 1:1")
            << true << false << "1:1" << "-filter_complex"
            << "[0:v]split[bg][fg];[bg]scale=1080:1080:force_original_aspect_ratio=increase,crop=1080:1080,"
               "gblur=sigma=30[blurred];[fg]scale=1080:1080:force_original_aspect_ratio=decrease,"
               "pad=1080:1080:-1:-1:color=0x00000000[padded];[blurred][padded]overlay=0:0,"
               "setpts=PTS-STARTPTS,scale=540:540" << true << false;
        // Non-square source pixels are made square before the crop measures the picture.
        QTest::newRow("anamorphic crop") << false << false << "9:16" << "-vf"
                                         << "scale=trunc(iw*sar/2)*2:ih,setsar=1," + kCrop916
                                                + ",setpts=PTS-STARTPTS,scale=304:540" << false << false;
        // An HDR source is tone-mapped to SDR and ends 8-bit 4:2:0, exactly as in the export.
        QTest::newRow("HDR crop") << false << false << "9:16" << "-vf"
                                  << "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:"
                                     "desat=0,zscale=t=bt709:m=bt709:r=tv," + kCrop916
                                         + ",setpts=PTS-STARTPTS,format=yuv420p,scale=304:540" << true << true;
    }

    void playbackArguments()
    {
        QFETCH(bool, blur);
        QFETCH(bool, watermark);
        QFETCH(QString, ratio);
        QFETCH(QString, filterOption);
        QFETCH(QString, filter);
        QFETCH(bool, squarePixels);
        QFETCH(bool, hdr);
        RecordingFfmpeg ffmpeg;
        PreviewPipeline pipeline;
        QSignalSpy finished(&pipeline, &PreviewPipeline::finished);
        PreviewPipeline::Options options;
        options.videoPath = QStringLiteral("/v.mp4");
        options.clipStart = 4.25;
        options.clipDuration = 7.5;
        options.aspectRatio = ratio;
        options.blurFill = blur;
        options.watermark = watermark;
        options.squarePixels = squarePixels;
        options.hdr = hdr;
        options.eightBit420 = !hdr;
        // Playback differs from a grab by -re, which makes ffmpeg read at the clip's own rate, and
        // by the clip length, 7.5 written as 7.500.
        pipeline.start(options);
        QTRY_COMPARE(finished.count(), 1);
        QStringList lines = ffmpeg.lines();
        // The working directory is not what this test checks.
        lines.removeFirst();
        QCOMPARE(lines, QStringList({"-nostdin", "-loglevel", "error", "-ss", "4.250", "-re", "-i", "/v.mp4",
                                     "-t", "7.500", filterOption, filter})
                            + tail());
    }

    void subtitlesArePrivateAndRemoved()
    {
        RecordingFfmpeg ffmpeg;
        PreviewPipeline pipeline;
        QSignalSpy finished(&pipeline, &PreviewPipeline::finished);
        PreviewPipeline::Options options;
        options.videoPath = QStringLiteral("/v.mp4");
        options.clipStart = 10.0;
        options.clipDuration = 5.0;
        options.burnSubtitles = true;
        options.watermark = true;
        options.subtitleStyle = QStringLiteral("bold");
        options.transcript = kTranscript;

        // Arguments are built by hand here with the preview size resolved first, and the expected
        // chain ends in scale=304:540.
        pipeline.resolvePreviewSize(options);
        // Building the arguments writes the subtitle file; the checks below need it to exist
        // already.
        const QStringList args = pipeline.buildArgs(options, 0, true);
        const QString subtitle = pipeline.currentSubtitlePath();
        QCOMPARE(QFileInfo(subtitle).fileName(), QStringLiteral("tovaly_preview_sub.ass"));
        QVERIFY(QFileInfo::exists(subtitle));
        // Its own directory, not the shared temporary folder, readable by the owner only.
        QVERIFY(QFileInfo(subtitle).absolutePath() != QFileInfo(QDir::tempPath()).absoluteFilePath());
        // Neither group nor others may read the directory holding the transcript.
        QCOMPARE(QFileInfo(QFileInfo(subtitle).absolutePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
        QFile file(subtitle);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString ass = QString::fromUtf8(file.readAll());
        // The script is laid out for the 1080-wide output, matching ass= coming before the final
        // scale to 304.
        QVERIFY(ass.contains(QStringLiteral("PlayResX: 1080")));
        QVERIFY(ass.contains(QStringLiteral("hello there")));
        file.close();
        // ass= names the file without a directory, so ffmpeg has to run inside the subtitle's
        // directory.
        QVERIFY(args.contains(kCrop916 + ",setpts=PTS-STARTPTS,ass=tovaly_preview_sub.ass," + kWatermark
                              + ",scale=304:540"));

        // A run works in the subtitle's directory and the file goes with the run.
        pipeline.grabFrame(options, 1.0);
        // Read while the run is still going, because the path is cleared once the run finishes.
        const QString directory = QFileInfo(pipeline.currentSubtitlePath()).absolutePath();
        QCOMPARE(pipeline.processWorkingDirectory(), directory);
        QTRY_COMPARE(finished.count(), 1);
        QStringList lines = ffmpeg.lines();
        QCOMPARE(lines.first(), directory);
        QVERIFY(lines.last().startsWith(QStringLiteral("sub "))); // ffmpeg found it by name
        QVERIFY(pipeline.currentSubtitlePath().isEmpty());
        QVERIFY(!QFileInfo::exists(subtitle));

        // stop() removes it too.
        pipeline.buildArgs(options, 1, false);
        QVERIFY(QFileInfo::exists(subtitle));
        pipeline.stop();
        QVERIFY(!QFileInfo::exists(subtitle));
        QVERIFY(pipeline.currentSubtitlePath().isEmpty());

        // Two pipelines never share the file.
        PreviewPipeline other;
        other.buildArgs(options, 1, false);
        QVERIFY(other.currentSubtitlePath() != subtitle);
    }

    void noSubtitlesWithoutLines_data()
    {
        QTest::addColumn<QString>("transcript");
        // A clip from 20 to 25 s misses both transcript lines, and text without timestamps or no
        // text at all gives no line either.
        QTest::newRow("no lines in range") << kTranscript;
        QTest::newRow("no timestamps") << QStringLiteral("just some words\nand more words\n");
        QTest::newRow("empty") << QString();
    }

    void noSubtitlesWithoutLines()
    {
        QFETCH(QString, transcript);
        RecordingFfmpeg ffmpeg;
        PreviewPipeline pipeline;
        QSignalSpy finished(&pipeline, &PreviewPipeline::finished);
        PreviewPipeline::Options options;
        options.videoPath = QStringLiteral("/v.mp4");
        options.clipStart = 20.0;
        options.clipDuration = 5.0;
        options.burnSubtitles = true;
        options.transcript = transcript;
        pipeline.grabFrame(options, 0.0);
        // With no lines, no file is written and no working directory is set, so the run inherits
        // the test's own and the filter has no ass=.
        QVERIFY(pipeline.currentSubtitlePath().isEmpty());
        QVERIFY(pipeline.processWorkingDirectory().isEmpty());
        QTRY_COMPARE(finished.count(), 1);
        const QStringList lines = ffmpeg.lines();
        QCOMPARE(lines.first(), QDir::currentPath());
        QVERIFY(!lines.join(QLatin1Char('\n')).contains(QStringLiteral("ass=")));
    }

    void realGrabOfASolidColour()
    {
        PreviewPipeline pipeline;
        QSignalSpy frames(&pipeline, &PreviewPipeline::frameReady);
        QSignalSpy finished(&pipeline, &PreviewPipeline::finished);
        QSignalSpy errors(&pipeline, &PreviewPipeline::errorOccurred);
        PreviewPipeline::Options options;
        options.videoPath = fixturePath(QStringLiteral("solid_red.mp4"));
        options.clipStart = 0.5;
        options.clipDuration = 2.0;
        options.sourceWidth = 320;
        options.sourceHeight = 180;
        options.aspectRatio = QStringLiteral("16:9");
        pipeline.grabFrame(options, 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
        QCOMPARE(errors.count(), 0);
        // The solid red fixture at 16:9 must give one 540x304 RGBA8888 frame whose centre, at
        // (270, 152), is near pure red; the margins allow for encode losses.
        QCOMPARE(frames.count(), 1);
        const QImage frame = frames.first().first().value<QImage>();
        QCOMPARE(frame.size(), QSize(540, 304));
        QCOMPARE(frame.format(), QImage::Format_RGBA8888);
        const QColor centre = frame.pixelColor(270, 152);
        QVERIFY2(centre.red() > 220 && centre.green() < 40 && centre.blue() < 40,
                 qPrintable(centre.name()));
        QVERIFY(!pipeline.isRunning());
    }

    // A 10-bit PQ source: the still the preview shows has the colours of the exported file, both
    // tone-mapped to SDR by the same steps.
    void hdrPreviewHasTheColoursOfTheExport()
    {
        // Exports 1 to 2 s of the source, tone-mapped at 1920x1080. The export's frame at 0.5 s
        // and a preview grab at clipStart 1.0 plus 0.5 then show the same source moment.
        const QString source = fixturePath(QStringLiteral("tenbit_hdr_silent.mp4"));
        QTemporaryDir out;
        ExportClipTask task;
        task.startTime = 1.0;
        task.endTime = 2.0;
        task.outputPath = out.filePath(QStringLiteral("hdr.mp4"));
        VideoExportService::EncodeSettings settings;
        settings.videoPath = source;
        settings.sourceWidth = 320;
        settings.sourceHeight = 180;
        settings.aspectRatio = QStringLiteral("16:9");
        settings.outputWidth = 1920;
        settings.outputHeight = 1080;
        settings.eightBit420 = false;
        settings.hdr = true;
        QProcess exporter;
        exporter.start(tovaly::test::realFfmpeg(), VideoExportService::ffmpegArgs(task, settings));
        QVERIFY(exporter.waitForFinished(60000));
        // On failure, the last 600 bytes of ffmpeg's stderr are shown.
        QVERIFY2(exporter.exitCode() == 0, exporter.readAllStandardError().right(600).constData());

        // The file's frame at 0.5 s, scaled to the preview size like the preview's last step.
        QProcess decoder;
        decoder.start(tovaly::test::realFfmpeg(),
                      {"-nostdin", "-loglevel", "error", "-ss", "0.500", "-i", task.outputPath, "-frames:v", "1",
                       "-vf", "scale=540:304", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
        QVERIFY(decoder.waitForFinished(30000));
        const QByteArray fileBytes = decoder.readAllStandardOutput();
        // Exactly one RGBA frame at preview size: 540*304*4 = 656640 bytes.
        QCOMPARE(fileBytes.size(), 540 * 304 * 4);
        // This QImage reads fileBytes in place without copying, so fileBytes must outlive it.
        const QImage fileFrame(reinterpret_cast<const uchar *>(fileBytes.constData()), 540, 304, 540 * 4,
                               QImage::Format_RGBA8888);

        PreviewPipeline pipeline;
        QSignalSpy frames(&pipeline, &PreviewPipeline::frameReady);
        QSignalSpy finished(&pipeline, &PreviewPipeline::finished);
        PreviewPipeline::Options options;
        options.videoPath = source;
        options.clipStart = 1.0;
        options.clipDuration = 1.0;
        options.sourceWidth = 320;
        options.sourceHeight = 180;
        options.aspectRatio = QStringLiteral("16:9");
        options.eightBit420 = false;
        options.hdr = true;
        pipeline.grabFrame(options, 0.5);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QCOMPARE(frames.count(), 1);
        const QImage preview = frames.first().first().value<QImage>();
        QCOMPARE(preview.size(), QSize(540, 304));

        // Mean difference per channel, away from the edges; the file went through one lossy encode.
        qint64 difference = 0;
        qint64 samples = 0;
        // Every fourth pixel from 20 in: 66 rows by 125 columns, three channels each, 24750
        // samples.
        for (int y = 20; y < 284; y += 4) {
            for (int x = 20; x < 520; x += 4) {
                const QColor a = preview.pixelColor(x, y);
                const QColor b = fileFrame.pixelColor(x, y);
                difference += qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
                samples += 3;
            }
        }
        const double mean = double(difference) / double(samples);
        // A mean under 6 of 255 counts as the same colours.
        QVERIFY2(mean < 6.0, qPrintable(QStringLiteral("mean difference %1").arg(mean)));
    }

    void playbackPacesFramesAndEnds()
    {
        PreviewPipeline pipeline;
        QSignalSpy frames(&pipeline, &PreviewPipeline::frameReady);
        QSignalSpy finished(&pipeline, &PreviewPipeline::finished);
        PreviewPipeline::Options options;
        options.videoPath = fixturePath(QStringLiteral("sample_16x9.mp4"));
        options.clipStart = 1.0;
        options.clipDuration = 1.0;
        options.sourceWidth = 320;
        options.sourceHeight = 180;
        options.aspectRatio = QStringLiteral("9:16");
        options.watermark = true;
        pipeline.start(options);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
        // The queue drains after the end: about a second of 30-fps frames, at most 5 dropped.
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 20, 5000);
        QCOMPARE(frames.last().first().value<QImage>().size(), QSize(304, 540));
    }

    void startDuringAGrabReplacesIt()
    {
        PreviewPipeline pipeline;
        QSignalSpy frames(&pipeline, &PreviewPipeline::frameReady);
        QSignalSpy finished(&pipeline, &PreviewPipeline::finished);
        PreviewPipeline::Options options;
        options.videoPath = fixturePath(QStringLiteral("solid_red.mp4"));
        options.clipDuration = 0.3;
        options.sourceWidth = 320;
        options.sourceHeight = 180;
        options.aspectRatio = QStringLiteral("1:1");
        PreviewPipeline::Options grab = options;
        grab.aspectRatio = QStringLiteral("16:9");
        // A 16:9 grab is started and at once replaced by 1:1 playback. Every frame must be 540x540
        // and only one finished may arrive, so nothing from the killed grab reaches the signals.
        pipeline.grabFrame(grab, 0.0);
        pipeline.start(options);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
        // Queued frames are handed out by the display timer, after the finish too.
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 5000);
        QTest::qWait(300); // a finish or frame of the killed grab would arrive here
        QCOMPARE(finished.count(), 1);
        for (const QList<QVariant> &frame : std::as_const(frames))
            QCOMPARE(frame.first().value<QImage>().size(), QSize(540, 540));
    }

    void stopEmitsNothingMore()
    {
        PreviewPipeline pipeline;
        QSignalSpy frames(&pipeline, &PreviewPipeline::frameReady);
        QSignalSpy finished(&pipeline, &PreviewPipeline::finished);
        PreviewPipeline::Options options;
        options.videoPath = fixturePath(QStringLiteral("sample_16x9.mp4"));
        options.clipDuration = 3.0;
        options.sourceWidth = 320;
        options.sourceHeight = 180;
        pipeline.start(options);
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 15000);
        pipeline.stop();
        QVERIFY(!pipeline.isRunning());
        // The frame count is taken right after stop and again 300 ms later, so any late frame or a
        // finished would show up as a difference.
        const qsizetype seen = frames.count();
        QTest::qWait(300);
        QCOMPARE(frames.count(), seen);
        QCOMPARE(finished.count(), 0);
    }

    void missingFfmpegIsOneError_data()
    {
        QTest::addColumn<bool>("grab");
        QTest::addColumn<QString>("message");
        QTest::newRow("grab") << true << "Failed to start FFmpeg for frame grab";
        QTest::newRow("playback") << false << "Failed to start FFmpeg for preview";
    }

    void missingFfmpegIsOneError()
    {
        QFETCH(bool, grab);
        QFETCH(QString, message);
        AppSettings::setFfmpegExecutable(QStringLiteral("/nonexistent/ffmpeg"));
        PreviewPipeline pipeline;
        QSignalSpy errors(&pipeline, &PreviewPipeline::errorOccurred);
        QSignalSpy finished(&pipeline, &PreviewPipeline::finished);
        PreviewPipeline::Options options;
        options.videoPath = fixturePath(QStringLiteral("sample_16x9.mp4"));
        options.clipStart = 10.0;
        options.clipDuration = 5.0;
        // Subtitles are on so the test can check that no subtitle path is left behind when the
        // start fails.
        options.burnSubtitles = true;
        options.transcript = kTranscript;
        if (grab)
            pipeline.grabFrame(options, 0.0);
        else
            pipeline.start(options);
        // The wait lets queued signals arrive. The real ffmpeg is restored before any QCOMPARE,
        // since a failing one returns at once and would leave the bad path for later tests.
        QTest::qWait(100);
        AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg());
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), message);
        QCOMPARE(finished.count(), 0);
        QVERIFY(pipeline.currentSubtitlePath().isEmpty());
        QVERIFY(!pipeline.isRunning());
    }

    void rangePastTheEndGivesNoFrame()
    {
        PreviewPipeline pipeline;
        QSignalSpy frames(&pipeline, &PreviewPipeline::frameReady);
        QSignalSpy finished(&pipeline, &PreviewPipeline::finished);
        QSignalSpy errors(&pipeline, &PreviewPipeline::errorOccurred);
        PreviewPipeline::Options options;
        options.videoPath = fixturePath(QStringLiteral("sample_16x9.mp4"));
        // A range starting at 30 s is past the fixture's end: the grab finishes normally with
        // neither a frame nor an error.
        options.clipStart = 30.0;
        options.clipDuration = 5.0;
        pipeline.grabFrame(options, 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
        QCOMPARE(frames.count(), 0);
        QCOMPARE(errors.count(), 0);
    }
};

// Runs under a QCoreApplication, and the moc include builds the meta-object for the Q_OBJECT class
// defined in this .cpp.
QTEST_GUILESS_MAIN(TestPreviewPipeline)
#include "tst_previewpipeline.moc"
