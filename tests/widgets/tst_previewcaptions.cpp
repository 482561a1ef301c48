/*
 * Checks that a clip's styled preview burns the same caption file its export burns, for each
 * subtitle style. A shell script set as the ffmpeg executable concatenates every .ass file in its
 * working directory into the path named by TOVALY_CAPTIONS and writes its arguments beside it,
 * then exits with failure. The test first runs a batch export, then takes the pipeline options the
 * preview widget builds and drives a PreviewPipeline with them, both for the clip's whole run and
 * for a still. TOVALY_CAPTIONS must be set before each run, and the real ffmpeg is set back at the
 * end.
 */
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "MediaProbe.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "media/PreviewPipeline.h"
#include "media/VideoExportService.h"
#include "widgets/VideoPreviewWidget.h"

using tovaly::test::fixturePath;

// Hands the test the options the widget would give its preview pipeline, so the pipeline can be
// built and checked without the widget.
class VideoPreviewWidgetTestAccess
{
public:
    static PreviewPipeline::Options pipelineOptions(const VideoPreviewWidget &widget) { return widget.pipelineOptions(); }
};

namespace {

// Gives an empty string when the file cannot be opened, so a caption file that ffmpeg never wrote
// fails the comparisons below instead of stopping the test.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The styled preview of a clip burns the very caption file its export burns: the same cues at the
// same times, for the word-timed styles as for the others.
class TestPreviewCaptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { tovaly::test::isolateHome(); }

    // Cue times are relative to the clip start: in the word-by-word row, "Hello" at 0.8 s minus
    // the 0.5 s start gives 0:00:00.30, and "my", which ends at 1.7 s, gives 1.20.
    void previewShowsTheExportsCaptions_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("marker"); // what the captions of the clip begin with
        QTest::newRow("word by word") << "wordbyword" << "Dialogue: 0,0:00:00.30,0:00:01.20,Default,,0,0,0,,Hello there my\n";
        QTest::newRow("highlight") << "highlight" << "Dialogue: 0,0:00:00.30,0:00:02.70,Default,,0,0,0,,{\\k";
        QTest::newRow("classic") << "classic"
                                 << "Dialogue: 0,0:00:00.30,0:00:02.70,Default,,0,0,0,,Hello there my friends, welcome back.\n";
    }

    void previewShowsTheExportsCaptions()
    {
        QFETCH(QString, style);
        QFETCH(QString, marker);

        ProjectContext project;
        project.videoPath = fixturePath(QStringLiteral("sample_16x9.mp4"));
        project.fileName = QStringLiteral("sample_16x9.mp4");
        project.width = 320;
        project.height = 180;
        project.durationSec = 6;
        // Recognised words for the first segment; the second (in characters) is split evenly.
        project.transcript = QStringLiteral("[00:00:00.500 --> 00:00:03.000] Hello there my friends, welcome back.\n"
                                            "[00:00:03.200 --> 00:00:05.500] 今天我们一起学习做饭\n");
        // Only the first segment has word timings, so the second segment tests the even split.
        project.transcriptWords = {{0.8, 1.1, QStringLiteral("Hello")},    {1.1, 1.4, QStringLiteral("there")},
                                   {1.6, 1.7, QStringLiteral("my")},       {1.7, 2.1, QStringLiteral("friends,")},
                                   {2.3, 2.6, QStringLiteral("welcome")}, {2.6, 2.9, QStringLiteral("back.")}};
        // The clip runs from 0.5 s to 5.5 s, which covers both transcript segments.
        ClipInfo clip;
        clip.startTime = clip.aiStartTime = 0.5;
        clip.endTime = clip.aiEndTime = 5.5;
        clip.title = QStringLiteral("talk");
        project.clips = {clip};
        // Burning must be on, or there would be no caption file to compare.
        VideoPreviewWidget::ExportPreviewOptions look;
        look.aspectRatio = QStringLiteral("9:16");
        look.burnSubtitles = true;
        look.subtitleStyle = style;

        // An ffmpeg that keeps the caption file it is given and its arguments.
        QTemporaryDir work;
        // The script exits with 1, so no video is made; the test needs only the files it leaves
        // behind.
        const QString program = tovaly::test::writeFile(
            work.filePath(QStringLiteral("ffmpeg")),
            "#!/bin/sh\ncat ./*.ass > \"$TOVALY_CAPTIONS\"\nprintf '%s\\n' \"$@\" > \"$TOVALY_CAPTIONS.args\"\nexit 1\n");
        // The script must be executable by its owner before AppSettings points at it.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        AppSettings::setFfmpegExecutable(program);
        // qputenv changes the environment that later child processes inherit, so each run gets its
        // own copy path only if keptAs is called before that run starts.
        const auto keptAs = [&work](const QString &name) {
            const QString path = work.filePath(name);
            qputenv("TOVALY_CAPTIONS", path.toUtf8());
            return path;
        };

        // The export of the clip.
        const QString burned = keptAs(QStringLiteral("export.ass"));
        VideoExportService service;
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        service.startBatchExport(&project, {0}, work.filePath(QStringLiteral("out")), look.aspectRatio, style, true,
                                 VideoExportService::CropMode::PreciseEncode, false, false);
        // The export runs asynchronously; up to 30 s is allowed for the batch to report it has
        // finished.
        QTRY_COMPARE_WITH_TIMEOUT(batch.count(), 1, 30000);
        const QString exported = readAll(burned);
        QVERIFY2(exported.contains(marker), qPrintable(exported));

        // The preview of the clip as the user sees it: its whole run, and a still 1.5 s into it.
        PreviewPipeline::Options options;
        {
            // The widget lives only in this scope; the copied options are all that the pipeline
            // needs afterwards.
            VideoPreviewWidget preview;
            preview.setContext(&project);
            preview.setExportPreviewOptions(look);
            preview.showClipDetail(clip);
            options = VideoPreviewWidgetTestAccess::pipelineOptions(preview);
        }
        PreviewPipeline pipeline;
        // The preview size is resolved before the arguments are built from the same options.
        pipeline.resolvePreviewSize(options);
        const QStringList whole = pipeline.buildArgs(options, 1, false);
        // buildArgs has already written the caption file by now, so it can be read right away and
        // must equal the export's byte for byte.
        QCOMPARE(readAll(pipeline.currentSubtitlePath()), exported);
        // Timestamps are reset to zero before the ass filter, so the cues, which count from the
        // clip start, line up with the preview's frames.
        QVERIFY(whole.join(QLatin1Char(' ')).contains(QStringLiteral("setpts=PTS-STARTPTS,ass=tovaly_preview_sub.ass,")));
        pipeline.stop();

        // A new copy path is set before the still is grabbed, so this file can only come from the
        // still's own ffmpeg run.
        const QString still = keptAs(QStringLiteral("still.ass"));
        QSignalSpy finished(&pipeline, &PreviewPipeline::finished);
        pipeline.grabFrame(options, 1.5);
        // The still runs in the background; waiting for the .args file makes sure the script has
        // run before its output is read.
        QTRY_VERIFY(QFileInfo::exists(still + QStringLiteral(".args")));
        QTRY_COMPARE(readAll(still), exported);
        // The still's frame is drawn with the captions of its moment in the clip.
        const QString arguments = readAll(still + QStringLiteral(".args"));
        // The seek is the clip start plus the still's offset: 0.5 s + 1.5 s = 2.000 s.
        QVERIFY2(arguments.contains(QStringLiteral("-ss\n2.000\n")), qPrintable(arguments));
        // The frame is shifted to 1.5 s before the captions are drawn, so ass picks the cues shown
        // at that moment, and then shifted back to zero.
        QVERIFY2(arguments.contains(QStringLiteral("setpts=PTS+1.500/TB,ass=tovaly_preview_sub.ass,setpts=PTS-STARTPTS")),
                 qPrintable(arguments));
        // Puts the real ffmpeg back, so other tests in the same settings home do not run the fake
        // script.
        AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg());
    }
};

QTEST_MAIN(TestPreviewCaptions)
#include "tst_previewcaptions.moc"
