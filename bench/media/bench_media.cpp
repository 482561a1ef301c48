// Measures what the export service adds on top of ffmpeg: a batch of clips through
// VideoExportService against the same ffmpeg commands run one after another directly, for stream
// copy and for re-encoding, on a generated 1080p30 source; and the time of the thumbnail strip for
// that source beside a bare decode of it. For the service's batches it also prints the share of
// the keyframe look-up (fast copy) and of the check of every written file. The source is
// generated once and kept in the build tree. It also sets the in-process import beside a bare
// ffprobe run on the same file, and exact-start copies (clips off the keyframe grid) beside bare
// keyframe-aligned copies. Ends with "result: NAME = VALUE" lines.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "app/MediaProbeInfo.h"
#include "media/MediaTools.h"
#include "media/ThumbnailService.h"
#include "media/VideoExportService.h"
#include "media/VideoImporter.h"

namespace {

// Flushes after every line so progress shows at once even when stdout is a pipe and the next step
// is a long blocking ffmpeg run.
void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// Reuses an existing non-empty file at path; otherwise encodes into a ".partial.mp4" sibling and
// renames it only after ffmpeg exits with 0, so an interrupted run never leaves a non-empty file
// under the final name that a later run would take as complete.
bool makeSource(const QString &ffmpeg, const QString &path, int minutes)
{
    // A missing file reports size 0, so it falls through to generation.
    if (QFileInfo(path).size() > 0)
        return true;
    say(QStringLiteral("generating %1-minute 1080p30 source (once): %2").arg(minutes).arg(path));
    QDir().mkpath(QFileInfo(path).absolutePath());
    // For example, 10 minutes gives "600", the duration used for both lavfi inputs so video and
    // audio end together.
    const QString seconds = QString::number(minutes * 60);
    const QString partial = path + QStringLiteral(".partial.mp4");
    QProcess process;
    // ffmpeg's stderr goes straight to the bench's stderr; with loglevel error, only errors appear
    // there.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // "-g 60" at 30 fps puts a keyframe every 2 s, the grid that the clip placement in main snaps
    // to; "-y" overwrites a partial file left by an earlier failed run.
    process.start(ffmpeg,
                  {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                   QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-f"),
                   QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=") + seconds,
                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("sine=frequency=440:sample_rate=48000:duration=") + seconds,
                   QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                   QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                   QStringLiteral("-g"), QStringLiteral("60"), QStringLiteral("-c:a"),
                   QStringLiteral("aac"), partial});
    // Waits with no timeout; a failed start or a non-zero exit both report failure and leave the
    // partial file behind.
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return false;
    return QFile::rename(partial, path);
}

// One batch's totals: seconds is the wall time of the whole batch, and failures counts failed
// clips or runs; only runService fills lookupSeconds and verifySeconds, so they stay 0 for direct
// runs.
struct BatchResult
{
    double seconds = 0;
    int failures = 0;
    double lookupSeconds = 0;
    double verifySeconds = 0;
};

// Runs one batch through a fresh VideoExportService and blocks in a local event loop until
// batchFinished; the timer spans the start call through the signal, so it includes all of the
// service's own work between ffmpeg runs.
BatchResult runService(ProjectContext *project, const QList<int> &indices, const QString &outDir,
                       const QString &ratio, VideoExportService::CropMode mode)
{
    VideoExportService service;
    QEventLoop loop;
    BatchResult result;
    // The second signal argument is the failure count; the loop is the connection's context, so
    // the lambda runs only while the loop exists.
    QObject::connect(&service, &VideoExportService::batchFinished, &loop,
                     [&](int, int failed, const QString &, int) {
                         result.failures = failed;
                         loop.quit();
                     });
    QElapsedTimer timer;
    timer.start();
    // The other arguments are fixed, so only ratio and mode differ between cases.
    service.startBatchExport(project, indices, outDir, ratio, QString(), false, mode, false, false);
    // exec is entered only while a batch is still running; a quit() issued before exec() would not
    // end a later exec(), so this keeps the wait from hanging when nothing is pending.
    if (service.isRunning())
        loop.exec();
    result.seconds = timer.elapsed() / 1000.0;
    // The service's own counters are read after the batch and converted from ms to s.
    result.lookupSeconds = service.keyframeLookupMs() / 1000.0;
    result.verifySeconds = service.verificationMs() / 1000.0;
    return result;
}

// Baseline: builds an EncodeSettings from the project, ratio and mode, then runs the command
// VideoExportService::ffmpegArgs gives for each clip, one after another, with no service in
// between.
BatchResult runDirect(const QString &ffmpeg, ProjectContext *project, const QList<int> &indices,
                      const QString &outDir, const QString &ratio,
                      VideoExportService::CropMode mode)
{
    VideoExportService::EncodeSettings settings;
    settings.videoPath = project->videoPath;
    settings.sourceWidth = project->width;
    settings.sourceHeight = project->height;
    settings.mode = mode;
    settings.aspectRatio = ratio;
    // The output size depends only on ratio and source size, so it is resolved once for all clips.
    const QSize size = VideoExportService::resolveOutputSize(ratio, project->width, project->height);
    settings.outputWidth = size.width();
    settings.outputHeight = size.height();

    BatchResult result;
    QElapsedTimer timer;
    timer.start();
    for (const int index : indices) {
        // indices must be valid positions in project->clips.
        const ClipInfo &clip = project->clips.at(index);
        ExportClipTask task;
        task.clipIndex = index;
        task.startTime = clip.startTime;
        task.endTime = clip.endTime;
        // Each clip gets its own direct_N.mp4, so runs within one batch never overwrite each
        // other.
        task.outputPath = QDir(outDir).filePath(QStringLiteral("direct_%1.mp4").arg(index));
        QProcess process;
        // Both channels are discarded, so unread ffmpeg output cannot fill a pipe and stall the
        // process.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(ffmpeg, VideoExportService::ffmpegArgs(task, settings));
        // A failure is counted and the batch goes on, so the timing always covers every clip.
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            ++result.failures;
    }
    result.seconds = timer.elapsed() / 1000.0;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    // Settings and logs of this run stay in a private directory.
    QTemporaryDir home;
    // Set before QCoreApplication exists, so settings and data paths resolve under the temporary
    // directory on platforms that read the XDG variables; the directory is removed when home goes
    // out of scope at the end of main.
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QCoreApplication app(argc, argv);
    // Organization and application names also decide where settings are stored.
    QCoreApplication::setOrganizationName(QStringLiteral("TovalySoftBench"));
    QCoreApplication::setApplicationName(QStringLiteral("TovalySoftBench"));

    QCommandLineParser parser;
    parser.addHelpOption();
    // The defaults are 5 clips of 30 s each from a 10-minute source.
    const QCommandLineOption clipsOption(QStringLiteral("clips"), QStringLiteral("number of clips"),
                                         QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption lengthOption(QStringLiteral("clip-seconds"), QStringLiteral("clip length"),
                                          QStringLiteral("s"), QStringLiteral("30"));
    const QCommandLineOption minutesOption(QStringLiteral("source-minutes"),
                                           QStringLiteral("source length"), QStringLiteral("m"),
                                           QStringLiteral("10"));
    const QCommandLineOption skipOption(QStringLiteral("skip"),
                                        QStringLiteral("parts left out, comma-separated: reencode, strip"),
                                        QStringLiteral("parts"));
    const QCommandLineOption stripOnlyOption(QStringLiteral("strip-only"),
                                             QStringLiteral("measure the import and the thumbnail strip only"));
    parser.addOptions({clipsOption, lengthOption, minutesOption, skipOption, stripOnlyOption});
    parser.process(app);
    // --skip takes a comma-separated list, with empty pieces dropped; "reencode" and "strip" are
    // the names checked below.
    const QStringList skipped = parser.value(skipOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const int clipCount = parser.value(clipsOption).toInt();
    const double clipSeconds = parser.value(lengthOption).toDouble();
    const int minutes = parser.value(minutesOption).toInt();
    const bool stripOnly = parser.isSet(stripOnlyOption);

    // ffmpeg is looked up on PATH and handed to AppSettings, so the service and the direct runs
    // use the same binary.
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        say(QStringLiteral("ffmpeg not found"));
        return 1;
    }
    AppSettings::setFfmpegExecutable(ffmpeg);

    // The file name carries the length, so each source length is cached separately; for example,
    // 10 gives source_1080p30_10min.mp4.
    const QString source = QDir(QStringLiteral(TOVALY_BENCH_DATA_DIR))
                               .filePath(QStringLiteral("source_1080p30_%1min.mp4").arg(minutes));
    if (!makeSource(ffmpeg, source, minutes)) {
        say(QStringLiteral("could not generate the source"));
        return 1;
    }

    // Collects the "NAME = VALUE" strings that are printed last.
    QStringList results;
    ProjectContext project;
    {
        // Median of five of each, alternating: the import (read in the process) and a bare ffprobe
        // run with the arguments the import used to pass.
        const QString ffprobe = MediaTools::ffprobeProgram(ffmpeg);
        // Each round builds a new VideoImporter on the same project, then runs the import and the
        // bare ffprobe back to back; both are timed in ms from nsecsElapsed.
        QList<double> imports;
        QList<double> probes;
        for (int round = 0; round < 5; ++round) {
            VideoImporter importer(&project);
            QElapsedTimer importTimer;
            importTimer.start();
            importer.importFileBlocking(source);
            imports.append(importTimer.nsecsElapsed() / 1e6);
            importTimer.restart();
            MediaTools::runBlocking(ffprobe, MediaProbeInfo::probeArguments(source), 20000);
            probes.append(importTimer.nsecsElapsed() / 1e6);
        }
        // Five sorted samples put the median at index 2.
        std::sort(imports.begin(), imports.end());
        std::sort(probes.begin(), probes.end());
        say(QStringLiteral("import: %1 ms in the process (median of 5); bare ffprobe %2 ms")
                .arg(imports.at(2), 0, 'f', 1)
                .arg(probes.at(2), 0, 'f', 1));
        // Above 1 means the import costs more than ffprobe alone; for example, 60 ms against 40 ms
        // prints 1.500.
        results << QStringLiteral("import_vs_ffprobe = %1").arg(imports.at(2) / probes.at(2), 0, 'f', 3);
    }
    // width, height, duration and size come from the last import round; the size is divided by
    // 1048576 to give MiB.
    say(QStringLiteral("source: %1x%2, %3 s, %4 MB")
            .arg(project.width)
            .arg(project.height)
            .arg(project.durationSec)
            .arg(project.fileSize / 1048576));

    // Clips spread evenly over the source.
    QList<int> indices;
    // Each clip is placed in the middle of an equal slot; for example, 600 s and 5 clips give
    // 120-s slots.
    const double step = project.durationSec / double(clipCount);
    for (int i = 0; i < clipCount; ++i) {
        ClipInfo clip;
        // On the source's 2-s keyframe grid, so the copy batch stays a copy: a start more than
        // 0.5 s after a keyframe is re-encoded by the service.
        clip.startTime = std::floor((i * step + (step - clipSeconds) / 2) / 2) * 2;
        clip.endTime = clip.startTime + clipSeconds;
        clip.title = QStringLiteral("bench clip %1").arg(i + 1);
        project.clips.append(clip);
        indices.append(i);
    }

    // rounds is how many service-and-direct pairs a case runs.
    struct Case
    {
        QString name;
        QString ratio;
        VideoExportService::CropMode mode;
        int rounds;
    };
    // Stream copy gets 3 rounds and re-encode 2, because re-encoding takes much longer per round.
    const QList<Case> cases{{QStringLiteral("stream copy"), QStringLiteral("16:9"),
                             VideoExportService::CropMode::FastCopy, 3},
                            {QStringLiteral("re-encode 9:16"), QStringLiteral("9:16"),
                             VideoExportService::CropMode::PreciseEncode, 2}};
    // --strip-only swaps in an empty list, so no export case runs.
    for (const Case &c : stripOnly ? QList<Case>() : cases) {
        if (c.mode == VideoExportService::CropMode::PreciseEncode && skipped.contains(QLatin1String("reencode")))
            continue;
        double serviceTotal = 0;
        double directTotal = 0;
        double lookupTotal = 0;
        double verifyTotal = 0;
        int failures = 0;
        for (int round = 0; round < c.rounds; ++round) {
            // Alternate the order so a warm cache or a busy neighbour does not favour one side.
            for (int side = 0; side < 2; ++side) {
                // Each side of each round writes into a new, empty directory in the data dir,
                // removed at the end of the iteration, so outputs never pile up or collide.
                QTemporaryDir out(QDir(QStringLiteral(TOVALY_BENCH_DATA_DIR)).filePath(QStringLiteral("out-XXXXXX")));
                // Even rounds run the service first and odd rounds run direct first; with 3
                // rounds, the service goes first twice.
                const bool serviceFirst = round % 2 == 0;
                // True for side 0 when the service goes first, and for side 1 when it does not.
                if ((side == 0) == serviceFirst) {
                    const BatchResult r = runService(&project, indices, out.path(), c.ratio, c.mode);
                    serviceTotal += r.seconds;
                    lookupTotal += r.lookupSeconds;
                    verifyTotal += r.verifySeconds;
                    failures += r.failures;
                    say(QStringLiteral("  %1, round %2: service %3 s").arg(c.name).arg(round + 1).arg(r.seconds, 0, 'f', 2));
                } else {
                    const BatchResult r = runDirect(ffmpeg, &project, indices, out.path(), c.ratio, c.mode);
                    directTotal += r.seconds;
                    failures += r.failures;
                    say(QStringLiteral("  %1, round %2: direct  %3 s").arg(c.name).arg(round + 1).arg(r.seconds, 0, 'f', 2));
                }
            }
        }
        // Times are averaged per round; the ratio divides the totals, for example 12.6 s against
        // 12.0 s gives 1.050; failures count both sides.
        say(QStringLiteral("%1: %2 clips x %3 s, service %4 s, direct %5 s, ratio %6%7")
                .arg(c.name)
                .arg(clipCount)
                .arg(clipSeconds)
                .arg(serviceTotal / c.rounds, 0, 'f', 2)
                .arg(directTotal / c.rounds, 0, 'f', 2)
                .arg(serviceTotal / directTotal, 0, 'f', 3)
                .arg(failures > 0 ? QStringLiteral(" (%1 failed runs)").arg(failures) : QString()));
        // The result name depends on the mode, so each case writes its own key.
        results << QStringLiteral("%1 = %2")
                       .arg(c.mode == VideoExportService::CropMode::FastCopy ? QStringLiteral("copy_batch_ratio")
                                                                            : QStringLiteral("reencode_batch_ratio"))
                       .arg(serviceTotal / directTotal, 0, 'f', 3);
        // The shares are of the service's own batch time, and a zero total prints 0 instead of
        // dividing by zero.
        say(QStringLiteral("%1: keyframe look-up %2 s (%3 % of the batch), output check %4 s (%5 % of the batch)")
                .arg(c.name)
                .arg(lookupTotal / c.rounds, 0, 'f', 3)
                .arg(serviceTotal > 0 ? lookupTotal / serviceTotal * 100 : 0.0, 0, 'f', 2)
                .arg(verifyTotal / c.rounds, 0, 'f', 3)
                .arg(serviceTotal > 0 ? verifyTotal / serviceTotal * 100 : 0.0, 0, 'f', 2));
    }

    if (!stripOnly) {
        // Exact starts: the same clips moved 0.9 s past their keyframes, through the service,
        // against the bare keyframe-aligned copies of the clips.
        ProjectContext shifted;
        // A separate project imported from the same source holds the shifted clips, so
        // project.clips stay on the keyframe grid for the aligned direct copies.
        VideoImporter importer(&shifted);
        importer.importFileBlocking(source);
        for (const int index : std::as_const(indices)) {
            ClipInfo clip = project.clips.at(index);
            // For example, a clip at 164 s moves to 164.9 s, which is 0.9 s past the keyframe at
            // 164, beyond the 0.5-s limit.
            clip.startTime += 0.9;
            clip.endTime += 0.9;
            shifted.clips.append(clip);
        }
        QTemporaryDir outService(QDir(QStringLiteral(TOVALY_BENCH_DATA_DIR)).filePath(QStringLiteral("out-XXXXXX")));
        QTemporaryDir outDirect(QDir(QStringLiteral(TOVALY_BENCH_DATA_DIR)).filePath(QStringLiteral("out-XXXXXX")));
        // One run of each, without the alternation used in the cases above.
        const BatchResult exact = runService(&shifted, indices, outService.path(), QStringLiteral("16:9"),
                                             VideoExportService::CropMode::FastCopy);
        // The baseline uses the unshifted project, so this compares exact-start exports against
        // plain copies of the same lengths.
        const BatchResult aligned = runDirect(ffmpeg, &project, indices, outDirect.path(), QStringLiteral("16:9"),
                                              VideoExportService::CropMode::FastCopy);
        say(QStringLiteral("exact-start copies: service %1 s%2; bare keyframe-aligned copies %3 s")
                .arg(exact.seconds, 0, 'f', 2)
                .arg(exact.failures > 0 ? QStringLiteral(" (%1 failed)").arg(exact.failures) : QString())
                .arg(aligned.seconds, 0, 'f', 2));
        // Above 1 is the extra time the exact starts cost.
        results << QStringLiteral("smart_copy_ratio = %1").arg(exact.seconds / aligned.seconds, 0, 'f', 3);
    }

    // Skipping the strip still prints every result gathered so far before returning.
    if (skipped.contains(QLatin1String("strip"))) {
        for (const QString &line : std::as_const(results))
            say(QStringLiteral("result: ") + line);
        return 0;
    }
    // Sources under 180 s get a thumbnail every 5 s; longer ones are split into about 30, for
    // example 600 s gives every 20 s.
    const int interval = project.durationSec < 180 ? 5 : project.durationSec / 30;
    ThumbnailService thumbnails;
    QEventLoop loop;
    bool ok = false;
    // Records the service's success flag and ends the wait.
    QObject::connect(&thumbnails, &ThumbnailService::finished, &loop, [&](bool success) {
        ok = success;
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    thumbnails.generateThumbnails(source, project.durationSec, interval, 120, 68);
    // The same guard as in runService: exec runs only while generation is still pending.
    if (thumbnails.isRunning())
        loop.exec();
    const double stripSeconds = timer.elapsed() / 1000.0;

    // A bare decode of every frame of the same video: what the strip cost when it decoded them all.
    QProcess decode;
    // Output is discarded, so only the decode is timed.
    decode.setStandardOutputFile(QProcess::nullDevice());
    decode.setStandardErrorFile(QProcess::nullDevice());
    timer.restart();
    decode.start(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-i"), source, QStringLiteral("-an"),
                          QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    // Counts as decoded only if ffmpeg started, finished and exited with 0.
    const bool decoded = decode.waitForFinished(-1) && decode.exitCode() == 0;
    const double decodeSeconds = timer.elapsed() / 1000.0;
    // The strip-to-decode ratio falls back to 0 if the decode took no measurable time.
    say(QStringLiteral("thumbnail strip: %1 images every %2 s at 120x68 in %3 s%4; bare decode %5 s%6, "
                       "strip / decode %7")
            .arg(thumbnails.thumbnails().size())
            .arg(interval)
            .arg(stripSeconds, 0, 'f', 2)
            .arg(ok ? QString() : QStringLiteral(" (failed)"))
            .arg(decodeSeconds, 0, 'f', 2)
            .arg(decoded ? QString() : QStringLiteral(" (failed)"))
            .arg(decodeSeconds > 0 ? stripSeconds / decodeSeconds : 0.0, 0, 'f', 2));
    // The key carries the source length, so runs with different lengths report separate values.
    results << QStringLiteral("strip_seconds_%1min = %2").arg(minutes).arg(stripSeconds, 0, 'f', 2);
    // Printed last, so the result lines always end the output.
    for (const QString &line : std::as_const(results))
        say(QStringLiteral("result: ") + line);
    return 0;
}
