#include <QDir>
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

class VideoPreviewWidgetTestAccess
{
public:
    static PreviewPipeline::Options pipelineOptions(const VideoPreviewWidget &widget) { return widget.pipelineOptions(); }
};

namespace {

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

    void previewShowsTheExportsCaptions_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("marker"); // something only this style writes
        QTest::newRow("word by word") << "wordbyword" << "Dialogue: 0,0:00:00.30,";
        QTest::newRow("highlight") << "highlight" << "{\\k";
        QTest::newRow("classic") << "classic" << "Dialogue: 0,0:00:00.30,";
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
        project.transcriptWords = {{0.8, 1.1, QStringLiteral("Hello")},    {1.1, 1.4, QStringLiteral("there")},
                                   {1.6, 1.7, QStringLiteral("my")},       {1.7, 2.1, QStringLiteral("friends,")},
                                   {2.3, 2.6, QStringLiteral("welcome")}, {2.6, 2.9, QStringLiteral("back.")}};
        ClipInfo clip;
        clip.startTime = clip.aiStartTime = 0.5;
        clip.endTime = clip.aiEndTime = 5.5;
        clip.title = QStringLiteral("talk");
        project.clips = {clip};

        // The preview of the clip as the user sees it: 9:16 with captions in the style.
        VideoPreviewWidget preview;
        preview.setContext(&project);
        VideoPreviewWidget::ExportPreviewOptions look;
        look.aspectRatio = QStringLiteral("9:16");
        look.burnSubtitles = true;
        look.subtitleStyle = style;
        preview.setExportPreviewOptions(look);
        preview.showClipDetail(clip);
        PreviewPipeline pipeline;
        const PreviewPipeline::Options options = VideoPreviewWidgetTestAccess::pipelineOptions(preview);
        pipeline.resolvePreviewSize(options);
        pipeline.buildArgs(options, 1, false);
        const QString shown = readAll(pipeline.currentSubtitlePath());
        QVERIFY2(shown.contains(marker), qPrintable(shown));

        // The export of the same clip, with an ffmpeg that keeps the caption file it is given.
        QTemporaryDir work;
        const QString kept = work.filePath(QStringLiteral("burned.ass"));
        const QString program = tovaly::test::writeFile(work.filePath(QStringLiteral("ffmpeg")),
                                                        "#!/bin/sh\ncat ./*.ass > \"$TOVALY_CAPTIONS\"\nexit 1\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("TOVALY_CAPTIONS", kept.toUtf8());
        AppSettings::setFfmpegExecutable(program);
        VideoExportService service;
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        service.startBatchExport(&project, {0}, work.filePath(QStringLiteral("out")), look.aspectRatio, style, true,
                                 VideoExportService::CropMode::PreciseEncode, false, false);
        QTRY_COMPARE_WITH_TIMEOUT(batch.count(), 1, 30000);
        AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg());

        QCOMPARE(shown, readAll(kept));
    }
};

QTEST_MAIN(TestPreviewCaptions)
#include "tst_previewcaptions.moc"
