// Two ratios, printed: (1) the preview pipeline's time to its first frame against ffmpeg's own time
// to the first frame for the same argument list, for a grab and for playback; (2) a batch of clips
// exported through the window's own flow (export panel, confirmation answered through the window's
// box seam) against the same ffmpeg commands run bare, for stream copy and for re-encoding. The
// 1080p30 source is generated once into the build tree.
#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "MainWindowTestAccess.h"
#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "media/PreviewPipeline.h"
#include "media/VideoExportService.h"
#include "media/VideoImporter.h"
#include "widgets/WheelGuardComboBox.h"

namespace {

// Flushes after every line so progress shows even when stdout is a pipe.
void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// Sorts a copy and takes the upper middle element: 5 values give index 2, 4 values give index 2;
// an empty list gives 0. Failed runs returning -1 are sorted in like any other value.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Reuses a non-empty file at path; otherwise encodes into a ".partial.mp4" sibling and renames it
// only after a clean exit, so an interrupted run leaves no complete-looking source behind.
bool makeSource(const QString &ffmpeg, const QString &path, int minutes)
{
    if (QFileInfo(path).size() > 0)
        return true;
    say(QStringLiteral("generating %1-minute 1080p30 source (once): %2").arg(minutes).arg(path));
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString seconds = QString::number(minutes * 60);
    const QString partial = path + QStringLiteral(".partial.mp4");
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // "-g 60" at 30 fps gives a keyframe every 2 s; the string literals convert to QString for the
    // argument list.
    process.start(ffmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                           "testsrc2=size=1920x1080:rate=30:duration=" + seconds, "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=48000:duration=" + seconds, "-c:v", "libx264",
                           "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "60", "-c:a", "aac", partial});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return false;
    return QFile::rename(partial, path);
}

// Seconds from the start of ffmpeg to the first whole frame on its standard output.
double bareFirstFrame(const QString &ffmpeg, const QStringList &args, const QString &workDir, int frameBytes)
{
    // The timer starts before the process does, so launching ffmpeg counts toward the time.
    QProcess process;
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    QElapsedTimer timer;
    timer.start();
    process.start(ffmpeg, args);
    qint64 received = 0;
    // Reads stdout until one frame's worth of bytes arrives; each wait may take up to 30 s, and a
    // stall or an early exit ends the loop short.
    while (received < frameBytes && process.waitForReadyRead(30000))
        received += process.readAllStandardOutput().size();
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Killed once the frame is in, so playback runs do not go on to the end of the clip.
    process.kill();
    process.waitForFinished(2000);
    // Returns -1 when less than a whole frame arrived.
    return received >= frameBytes ? seconds : -1;
}

// Time from just before the pipeline starts to its first frameReady; finished or a 30-s timeout
// also end the wait, in which case the result stays -1.
double pipelineFirstFrame(bool grab, const PreviewPipeline::Options &options, double offset)
{
    PreviewPipeline pipeline;
    QEventLoop loop;
    double seconds = -1;
    QElapsedTimer timer;
    QObject::connect(&pipeline, &PreviewPipeline::frameReady, &loop, [&] {
        // Only the first frame sets the time; later frames only quit again.
        if (seconds < 0)
            seconds = timer.nsecsElapsed() / 1e9;
        loop.quit();
    });
    QObject::connect(&pipeline, &PreviewPipeline::finished, &loop, [&] { loop.quit(); });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    timer.start();
    if (grab)
        pipeline.grabFrame(options, offset);
    else
        pipeline.start(options);
    loop.exec();
    // Stopped after the wait, whichever of frame, finish or timeout ended it.
    pipeline.stop();
    return seconds;
}

void measurePreview(const QString &ffmpeg, const QString &source, int width, int height, int rounds)
{
    PreviewPipeline::Options options;
    options.videoPath = source;
    options.clipStart = 125.0;
    options.clipDuration = 30.0;
    options.sourceWidth = width;
    options.sourceHeight = height;
    options.watermark = true;
    // Grabs look 7.5 s into the clip, which starts at 125 s.
    const double offset = 7.5;
    for (const bool grab : {true, false}) {
        // The bare run gets exactly the pipeline's argument list.
        PreviewPipeline builder;
        PreviewPipeline::Options used = options;
        if (grab) {
            // For a grab, the bare run's options start at 125 + 7.5 = 132.5 s with a 1-s window.
            used.clipStart += offset;
            used.clipDuration = 1.0;
        }
        // The returned size serves as the byte count of one frame that bareFirstFrame waits for.
        const int frameBytes = builder.resolvePreviewSize(used);
        const QStringList args = builder.buildArgs(used, grab ? 1 : 0, !grab);
        QList<double> bare;
        QList<double> ours;
        for (int round = 0; round < rounds; ++round) {
            // Even rounds run the pipeline first and odd rounds run it second, so neither side
            // always starts warm.
            if (round % 2 == 0) {
                ours << pipelineFirstFrame(grab, options, offset);
                bare << bareFirstFrame(ffmpeg, args, QString(), frameBytes);
            } else {
                bare << bareFirstFrame(ffmpeg, args, QString(), frameBytes);
                ours << pipelineFirstFrame(grab, options, offset);
            }
        }
        // The ratio divides the two medians; above 1 is the pipeline's own cost.
        say(QStringLiteral("preview %1 first frame: pipeline %2 ms, ffmpeg alone %3 ms (medians of %4), ratio %5")
                .arg(grab ? QStringLiteral("grab") : QStringLiteral("playback"))
                .arg(median(ours) * 1000, 0, 'f', 1)
                .arg(median(bare) * 1000, 0, 'f', 1)
                .arg(rounds)
                .arg(median(ours) / median(bare), 0, 'f', 3));
    }
}

// Answers the folder the window opens after a batch instead of a file manager.
class FolderSink : public QObject
{
    Q_OBJECT
public:
    // Registers this object for file URLs, so QDesktopServices::openUrl calls open() instead of
    // starting a file manager; the destructor removes the handler again.
    FolderSink() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FolderSink() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
public slots:
    void open(const QUrl &) {}
};

// Drives a whole export through a fresh MainWindow and returns seconds from the click on the
// primary button to batchFinished; the import, setup and 3-s settle happen before the timer
// starts. Failures are added to *failures.
double throughTheWindow(const QString &source, const QList<ClipInfo> &clips, int ratioIndex, const QString &outDir,
                        int *failures)
{
    // The export directory is set before the window is built.
    AppSettings::setExportDirectory(outDir);
    MainWindow window;
    MainWindowTestAccess access(window);
    QList<MessageBoxRequest> boxes;
    access.answerBoxes(&boxes); // Yes to the confirmation, OK to the result
    window.setSessionControl({[] { return true; }, [] { return QStringLiteral("bench"); }});
    ProjectContext *project = window.project();
    VideoImporter importer(project);
    importer.importFileBlocking(source);
    // clipsUpdated is emitted so the clip list builds its cards before they are ticked below.
    project->clips = clips;
    emit project->clipsUpdated();
    for (ClipCardWidget *card : access.clipList()->cards())
        card->findChild<QCheckBox *>()->setChecked(true);
    ExportSettingsPanel *panel = access.exportPanel();
    // The combo index picks the ratio: 1 for the 16:9 copy case and 0 for the 9:16 re-encode case.
    panel->findChild<WheelGuardComboBox *>()->setCurrentIndex(ratioIndex);
    // Every checkbox in the panel is cleared, so only the ratio and the clips set the job.
    for (QCheckBox *check : panel->findChildren<QCheckBox *>())
        check->setChecked(false);
    // A person looks at the chosen clip before exporting: let the preview load and show its still.
    {
        QEventLoop settle;
        QTimer::singleShot(3000, &settle, &QEventLoop::quit);
        settle.exec();
    }

    QEventLoop loop;
    QObject::connect(access.exportService(), &VideoExportService::batchFinished, &loop,
                     [&](int, int failed, const QString &, int) {
                         *failures += failed;
                         // The quit is queued instead of called, so it still ends the loop even if
                         // batchFinished fires before exec() starts.
                         QTimer::singleShot(0, &loop, &QEventLoop::quit);
                     });
    QElapsedTimer timer;
    timer.start();
    panel->findChild<QPushButton *>(QStringLiteral("primaryBtn"))->click();
    // Waits while the batch runs or until both boxes have been answered.
    if (access.exportService()->isRunning() || boxes.size() < 2)
        loop.exec();
    return timer.nsecsElapsed() / 1e9;
}

// Baseline: the same EncodeSettings and per-clip ffmpegArgs as the export, run one after another
// with output discarded; failures are added to *failures and the returned seconds cover all clips.
double bare(const QString &ffmpeg, ProjectContext *project, const QList<ClipInfo> &clips, const QString &ratio,
            VideoExportService::CropMode mode, const QString &outDir, int *failures)
{
    VideoExportService::EncodeSettings settings;
    settings.videoPath = project->videoPath;
    settings.sourceWidth = project->width;
    settings.sourceHeight = project->height;
    settings.mode = mode;
    settings.aspectRatio = ratio;
    const QSize size = VideoExportService::resolveOutputSize(ratio, project->width, project->height);
    settings.outputWidth = size.width();
    settings.outputHeight = size.height();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < clips.size(); ++i) {
        ExportClipTask task;
        task.startTime = clips.at(i).startTime;
        task.endTime = clips.at(i).endTime;
        // Each clip writes its own bare_N.mp4 in outDir.
        task.outputPath = QDir(outDir).filePath(QStringLiteral("bare_%1.mp4").arg(i));
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(ffmpeg, VideoExportService::ffmpegArgs(task, settings));
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            ++*failures;
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    // Runs offscreen unless the caller already chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // HOME and the XDG directories point into a temporary directory, so this run's settings and
    // files stay out of the user's own; the directory is removed when main returns.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TovalySoftBench"));
    QCoreApplication::setApplicationName(QStringLiteral("TovalySoftBench"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("first-frame rounds"),
                                          QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption clipsOption(QStringLiteral("clips"), QStringLiteral("clips per batch"),
                                         QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption lengthOption(QStringLiteral("clip-seconds"), QStringLiteral("clip length"),
                                          QStringLiteral("s"), QStringLiteral("30"));
    const QCommandLineOption minutesOption(QStringLiteral("source-minutes"), QStringLiteral("source length"),
                                           QStringLiteral("m"), QStringLiteral("10"));
    const QCommandLineOption skipOption(QStringLiteral("skip"), QStringLiteral("skip: preview, copy or reencode"),
                                        QStringLiteral("part"));
    parser.addOptions({roundsOption, clipsOption, lengthOption, minutesOption, skipOption});
    parser.process(app);
    // Each --skip carries one name, and the option may be repeated; names are compared with
    // "preview" and the case names.
    const QStringList skipped = parser.values(skipOption);

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        say(QStringLiteral("ffmpeg not found"));
        return 1;
    }
    AppSettings::setFfmpegExecutable(ffmpeg);
    const int minutes = parser.value(minutesOption).toInt();
    const QString source = QDir(QStringLiteral(TOVALY_BENCH_DATA_DIR))
                               .filePath(QStringLiteral("source_1080p30_%1min.mp4").arg(minutes));
    if (!makeSource(ffmpeg, source, minutes)) {
        say(QStringLiteral("could not generate the source"));
        return 1;
    }
    // This project supplies the source size for the preview and the settings for the bare runs;
    // the window imports its own copy.
    ProjectContext project;
    VideoImporter importer(&project);
    importer.importFileBlocking(source);
    say(QStringLiteral("source: %1x%2, %3 s").arg(project.width).arg(project.height).arg(project.durationSec));

    if (!skipped.contains(QStringLiteral("preview")))
        measurePreview(ffmpeg, source, project.width, project.height, parser.value(roundsOption).toInt());

    const int clipCount = parser.value(clipsOption).toInt();
    const double clipSeconds = parser.value(lengthOption).toDouble();
    QList<ClipInfo> clips;
    const double step = project.durationSec / double(clipCount);
    for (int i = 0; i < clipCount; ++i) {
        ClipInfo clip;
        // Clips are centred in equal slots with no keyframe snapping; for example, 600 s and 5
        // clips give clip 0 a run of 45–75 s.
        clip.startTime = i * step + (step - clipSeconds) / 2;
        clip.endTime = clip.startTime + clipSeconds;
        clip.aiStartTime = clip.startTime;
        clip.aiEndTime = clip.endTime;
        clip.title = QStringLiteral("road clip %1").arg(i + 1);
        clips << clip;
    }
    // Stays registered for every case, so each batch's folder opening is absorbed.
    FolderSink folders;
    struct Case
    {
        QString name;
        int ratioIndex;
        QString ratio;
        VideoExportService::CropMode mode;
    };
    // Each case pairs the combo index the window uses with the ratio string the bare runs use.
    const QList<Case> cases{{QStringLiteral("copy"), 1, QStringLiteral("16:9"), VideoExportService::CropMode::FastCopy},
                            {QStringLiteral("reencode"), 0, QStringLiteral("9:16"),
                             VideoExportService::CropMode::PreciseEncode}};
    for (const Case &c : cases) {
        if (skipped.contains(c.name))
            continue;
        int failures = 0;
        double window = 0;
        double direct = 0;
        // Alternate the order so a warm cache or a busy neighbour favours neither side.
        for (int round = 0; round < 2; ++round) {
            // a takes the window's outputs and b the bare ones; both are removed at the end of the
            // round.
            QTemporaryDir a(QDir(QStringLiteral(TOVALY_BENCH_DATA_DIR)).filePath(QStringLiteral("road-XXXXXX")));
            QTemporaryDir b(QDir(QStringLiteral(TOVALY_BENCH_DATA_DIR)).filePath(QStringLiteral("road-XXXXXX")));
            if (round == 0) {
                window += throughTheWindow(source, clips, c.ratioIndex, a.path(), &failures);
                direct += bare(ffmpeg, &project, clips, c.ratio, c.mode, b.path(), &failures);
            } else {
                direct += bare(ffmpeg, &project, clips, c.ratio, c.mode, b.path(), &failures);
                window += throughTheWindow(source, clips, c.ratioIndex, a.path(), &failures);
            }
            if (c.mode == VideoExportService::CropMode::PreciseEncode)
                break; // one round of re-encoding is long enough to measure
        }
        // Times are summed over rounds, not averaged; since both sides run the same number of
        // rounds, the ratio is unaffected.
        say(QStringLiteral("export road, %1: %2 clips x %3 s through the window %4 s, ffmpeg bare %5 s, ratio %6%7")
                .arg(c.name)
                .arg(clipCount)
                .arg(clipSeconds)
                .arg(window, 0, 'f', 2)
                .arg(direct, 0, 'f', 2)
                .arg(window / direct, 0, 'f', 3)
                .arg(failures ? QStringLiteral(" (%1 failed)").arg(failures) : QString()));
    }
    return 0;
}

#include "bench_preview.moc"
