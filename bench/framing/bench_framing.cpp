// Measures the follow-speaker framing on two 1080p moving-speaker clips made from a real portrait
// (tests/fixtures/make-face-fixtures.sh): a close-up, and a wide shot whose face is 4.2 % of the
// picture's width (results prefixed "wide_"). For each: the face analysis's time per second of
// clip (and the share of it that is ffmpeg's decoding alone), the share of analysed frames with a
// face, the follow export's time against a plain centred crop export of the same clip (with and
// without the analysis), and the share of sampled output frames in which the face detector finds
// the face whole, for both. The time ratios are also given in processor seconds (this process and
// the ffmpeg runs it waited for), which a busy machine disturbs far less than the clock.
// Also the picture split for two on a 1080p clip of two people side by side with a cut to one and
// back: the split export's time against the plain crop of the same clip (results prefixed
// "split_"), and for each half the share of sampled frames of the two-person shots in which the
// detector finds a face whole in that half.
// Prints "result: NAME = VALUE".
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

#include "app/ProjectContext.h"
#include "media/FaceTracker.h"
#include "media/FramingAnalyzer.h"
#include "media/MediaTools.h"
#include "media/VideoExportService.h"
#include "media/VideoImporter.h"

namespace {

void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

void result(const QString &name, double value, int decimals = 3)
{
    say(QStringLiteral("result: %1 = %2").arg(name, QString::number(value, 'f', decimals)));
}

// Processor seconds used so far by this process and its finished children.
double cpuSeconds()
{
    double total = 0.0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                 + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

bool waitFor(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    return true;
}

// Share of output frames (4 a second) with a face the detector finds whole inside the picture.
double wholeFaceShare(const FaceTracker &tracker, const QString &file, double seconds, double smallest)
{
    FaceTracker::Request request;
    request.program = MediaTools::ffmpegProgram();
    request.videoPath = file;
    request.duration = seconds;
    request.displayWidth = 1080;
    request.displayHeight = 1920;
    request.samplesPerSecond = 4.0;
    const FramingAnalysis analysis = tracker.analyse(request, {}, nullptr, nullptr);
    if (analysis.samples.isEmpty())
        return 0.0;
    int whole = 0;
    for (const FramingSample &sample : analysis.samples) {
        whole += std::any_of(sample.faces.cbegin(), sample.faces.cend(),
                             [smallest](const FaceBox &f) {
                                 return f.cx - f.w / 2.0 >= 0.0 && f.cx + f.w / 2.0 <= 1.0 && f.w >= smallest;
                             })
                     ? 1
                     : 0;
    }
    return double(whole) / analysis.samples.size();
}

// Exports clip 0 with the path; returns seconds and the file, and the processor seconds in *cpu.
double exportClip(ProjectContext &project, const FramingPath &path, const QString &dir, QString *file, double *cpu)
{
    const double cpuBefore = cpuSeconds();
    VideoExportService service;
    QString written;
    QObject::connect(&service, &VideoExportService::clipExportFinished, &service,
                     [&written](int, bool ok, const QString &out) { written = ok ? out : QString(); });
    bool done = false;
    QObject::connect(&service, &VideoExportService::batchFinished, &service, [&done] { done = true; });
    QElapsedTimer clock;
    clock.start();
    service.setFramingPaths({{0, path}});
    service.startBatchExport(&project, {0}, dir, QStringLiteral("9:16"), QString(), false,
                             VideoExportService::CropMode::PreciseEncode, false, false);
    waitFor([&done] { return done; });
    *file = written;
    *cpu = cpuSeconds() - cpuBefore;
    return clock.elapsed() / 1000.0;
}

// Analyses and exports one clip; prints its results with the prefix.
bool measure(const QString &prefix, const QString &source, double seconds, double smallestFace,
             const QString &framePng)
{
    ProjectContext project;
    VideoImporter importer(&project);
    importer.importFileBlocking(source);
    ClipInfo clip;
    clip.startTime = clip.aiStartTime = 0.0;
    clip.endTime = clip.aiEndTime = seconds;
    clip.title = QStringLiteral("bench");
    project.clips = {clip};

    // ffmpeg's share: the same decode to the pipe with nothing looking at the frames.
    FaceTracker::Request request;
    request.program = MediaTools::ffmpegProgram();
    request.videoPath = source;
    request.duration = seconds;
    request.displayWidth = project.width;
    request.displayHeight = project.height;
    QElapsedTimer clock;
    clock.start();
    QProcess decode;
    decode.setStandardOutputFile(QProcess::nullDevice());
    decode.start(request.program, FaceTracker::decodeArgs(request));
    decode.waitForFinished(-1);
    const double decodeSeconds = clock.elapsed() / 1000.0;

    FramingAnalyzer analyzer;
    bool analysed = false;
    QObject::connect(&analyzer, &FramingAnalyzer::analysisFinished, &analyzer, [&analysed] { analysed = true; });
    clock.restart();
    const double cpuBefore = cpuSeconds();
    const QString key = analyzer.request(FramingAnalyzer::requestFor(source, project.width, project.height, clip));
    waitFor([&analysed] { return analysed; });
    const double analysisSeconds = clock.elapsed() / 1000.0;
    const double analysisCpu = cpuSeconds() - cpuBefore;
    const FramingAnalysis analysis = analyzer.analysis(key);
    const auto withFace = std::count_if(analysis.samples.cbegin(), analysis.samples.cend(),
                                        [](const FramingSample &sample) { return !sample.faces.isEmpty(); });
    const FramingPath path = analyzer.pathFor(source, project.width, project.height, clip, QStringLiteral("9:16"));
    say(QStringLiteral("%1: %2 frames, %3 with a face; path: %4 keys, %5 shots")
            .arg(QFileInfo(source).fileName())
            .arg(analysis.samples.size())
            .arg(withFace)
            .arg(path.keys.size())
            .arg(path.shotStarts.size()));

    QTemporaryDir out;
    QString centred;
    QString followed;
    double cropCpu = 0.0;
    double followCpu = 0.0;
    const double cropSeconds = exportClip(project, FramingPath{}, out.path(), &centred, &cropCpu);
    const double followSeconds = exportClip(project, path, out.path(), &followed, &followCpu);

    FaceTracker tracker;
    QString error;
    if (!tracker.load(&error)) {
        say(error);
        return false;
    }
    const double followShare = wholeFaceShare(tracker, followed, seconds, smallestFace);
    const double centreShare = wholeFaceShare(tracker, centred, seconds, smallestFace);

    if (!framePng.isEmpty()) {
        // The two exports side by side at 1 s, where the speaker sits far left.
        QProcess stack;
        stack.setProcessChannelMode(QProcess::ForwardedChannels);
        stack.start(MediaTools::ffmpegProgram(),
                    {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-ss"), QStringLiteral("1"), QStringLiteral("-i"), centred,
                     QStringLiteral("-ss"), QStringLiteral("1"), QStringLiteral("-i"), followed,
                     QStringLiteral("-filter_complex"),
                     QStringLiteral("[0:v]scale=360:-2,pad=iw+12:ih:0:0:white[a];[1:v]scale=360:-2[b];[a][b]hstack"),
                     QStringLiteral("-frames:v"), QStringLiteral("1"), framePng});
        stack.waitForFinished(-1);
    }
    const auto name = [&prefix](const char *what) -> QString { return prefix + QLatin1String(what); };
    result(name("analysis_seconds_per_clip_second"), analysisSeconds / seconds);
    result(name("analysis_decode_share"), decodeSeconds / analysisSeconds);
    result(name("analysed_frames_with_face"), analysis.samples.isEmpty() ? 0.0 : double(withFace) / analysis.samples.size());
    result(name("crop_export_seconds"), cropSeconds, 2);
    result(name("follow_export_seconds"), followSeconds, 2);
    result(name("follow_over_crop"), followSeconds / cropSeconds);
    result(name("follow_with_analysis_over_crop"), (followSeconds + analysisSeconds) / cropSeconds);
    result(name("analysis_cpu_seconds_per_clip_second"), analysisCpu / seconds);
    result(name("follow_with_analysis_over_crop_cpu"), (followCpu + analysisCpu) / cropCpu);
    result(name("face_whole_share_follow"), followShare);
    result(name("face_whole_share_centre"), centreShare);
    return true;
}

// Whether the detector finds a face at least `smallest` of the width wide, whole, in rows
// [top, top + height) of a grey frame `width` wide.
bool faceInRows(const FaceTracker &tracker, const QByteArray &frame, int width, int top, int height, double smallest)
{
    const auto *pixels = reinterpret_cast<const unsigned char *>(frame.constData()) + qsizetype(top) * width;
    const QList<FaceBox> faces = tracker.detect(pixels, width, height, width);
    return std::any_of(faces.cbegin(), faces.cend(), [smallest](const FaceBox &f) {
        return f.cx - f.w / 2.0 >= 0.0 && f.cx + f.w / 2.0 <= 1.0 && f.cy - f.h / 2.0 >= 0.0
               && f.cy + f.h / 2.0 <= 1.0 && f.w >= smallest;
    });
}

// The split for two: analysis, the split export against the plain crop, and each half's face.
bool measureSplit(const QString &source, double seconds)
{
    ProjectContext project;
    VideoImporter importer(&project);
    importer.importFileBlocking(source);
    ClipInfo clip;
    clip.startTime = clip.aiStartTime = 0.0;
    clip.endTime = clip.aiEndTime = seconds;
    clip.title = QStringLiteral("bench");
    project.clips = {clip};

    FramingAnalyzer analyzer;
    bool analysed = false;
    QObject::connect(&analyzer, &FramingAnalyzer::analysisFinished, &analyzer, [&analysed] { analysed = true; });
    QElapsedTimer clock;
    clock.start();
    analyzer.request(FramingAnalyzer::requestFor(source, project.width, project.height, clip));
    waitFor([&analysed] { return analysed; });
    const double analysisSeconds = clock.elapsed() / 1000.0;
    const FramingPath path =
        analyzer.pathFor(source, project.width, project.height, clip, QStringLiteral("9:16"), true);
    QStringList layout;
    for (const SplitShot &shot : path.layout)
        layout.append(QStringLiteral("%1 s %2").arg(QString::number(shot.start, 'f', 3),
                                                    shot.split ? QStringLiteral("split") : QStringLiteral("one")));
    say(QStringLiteral("%1: shots %2").arg(QFileInfo(source).fileName(), layout.join(QStringLiteral(", "))));
    if (!path.isSplit()) {
        say(QStringLiteral("no shot split"));
        return false;
    }

    QTemporaryDir out;
    QString centred;
    QString split;
    double cropCpu = 0.0;
    double splitCpu = 0.0;
    const double cropSeconds = exportClip(project, FramingPath{}, out.path(), &centred, &cropCpu);
    const double splitSeconds = exportClip(project, path, out.path(), &split, &splitCpu);
    if (split.isEmpty()) {
        say(QStringLiteral("the split export failed"));
        return false;
    }

    FaceTracker tracker;
    QString error;
    if (!tracker.load(&error)) {
        say(error);
        return false;
    }
    // 4 frames a second of the output, grey, at half size; only the frames of split shots count.
    QProcess decode;
    decode.start(MediaTools::ffmpegProgram(),
                 {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                  split, QStringLiteral("-vf"), QStringLiteral("fps=4,scale=540:960,format=gray"), QStringLiteral("-f"),
                  QStringLiteral("rawvideo"), QStringLiteral("pipe:1")});
    decode.waitForFinished(-1);
    const QByteArray all = decode.readAllStandardOutput();
    const qsizetype bytes = 540 * 960;
    int counted = 0;
    int top = 0;
    int bottom = 0;
    for (qsizetype at = 0, i = 0; at + bytes <= all.size(); at += bytes, ++i) {
        const double t = i / 4.0;
        if (!path.splitAt(t) || !path.splitAt(t + 0.05) || !path.splitAt(t - 0.05))
            continue;
        const QByteArray frame = all.mid(at, bytes);
        ++counted;
        top += faceInRows(tracker, frame, 540, 0, 480, 0.1) ? 1 : 0;
        bottom += faceInRows(tracker, frame, 540, 480, 480, 0.1) ? 1 : 0;
    }
    result(QStringLiteral("split_analysis_seconds_per_clip_second"), analysisSeconds / seconds);
    result(QStringLiteral("split_crop_export_seconds"), cropSeconds, 2);
    result(QStringLiteral("split_export_seconds"), splitSeconds, 2);
    result(QStringLiteral("split_export_ratio"), splitSeconds / cropSeconds);
    result(QStringLiteral("split_export_ratio_cpu"), splitCpu / cropCpu);
    result(QStringLiteral("split_top_face_kept_share"), counted > 0 ? double(top) / counted : 0.0);
    result(QStringLiteral("split_bottom_face_kept_share"), counted > 0 ? double(bottom) / counted : 0.0);
    return counted > 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("clip length"),
                                           QStringLiteral("s"), QStringLiteral("12"));
    parser.addOption(secondsOption);
    const QCommandLineOption frameOption(QStringLiteral("frame"),
                                         QStringLiteral("write a centre-crop | follow frame pair (PNG) at 1 s"),
                                         QStringLiteral("png"));
    parser.addOption(frameOption);
    const QCommandLineOption onlyOption(QStringLiteral("only"), QStringLiteral("measure one clip: close, wide or split"),
                                        QStringLiteral("clip"));
    parser.addOption(onlyOption);
    parser.process(app);
    const double seconds = std::max(parser.value(secondsOption).toDouble(), 2.0);
    const QString only = parser.value(onlyOption);

    const QString dataDir = QStringLiteral(TOVALY_BENCH_DATA_DIR);
    QProcess maker;
    maker.setProcessChannelMode(QProcess::ForwardedChannels);
    say(QStringLiteral("making the 1080p moving-speaker clips (once) in %1").arg(dataDir));
    maker.start(QStringLiteral("sh"), {QStringLiteral(TOVALY_FACE_FIXTURE_MAKER), dataDir,
                                      QStringLiteral(TOVALY_PORTRAIT), QStringLiteral("1920x1080"),
                                      QString::number(seconds)});
    if (!maker.waitForFinished(-1) || maker.exitCode() != 0) {
        say(QStringLiteral("could not make the clips"));
        return 1;
    }
    const QDir data(dataDir);
    // The close-up's face fills a quarter of the 9:16 picture, the wide shot's an eighth.
    if ((only.isEmpty() || only == QLatin1String("close"))
        && !measure(QString(), data.filePath(QStringLiteral("speaker_moving.mp4")), seconds, 0.1,
                    parser.value(frameOption)))
        return 1;
    if ((only.isEmpty() || only == QLatin1String("wide"))
        && !measure(QStringLiteral("wide_"), data.filePath(QStringLiteral("speaker_wide.mp4")), seconds, 0.08,
                    QString()))
        return 1;
    if ((only.isEmpty() || only == QLatin1String("split"))
        && !measureSplit(data.filePath(QStringLiteral("two_speakers.mp4")), seconds))
        return 1;
    return 0;
}
