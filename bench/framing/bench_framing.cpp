// Measures the follow-speaker framing on two 1080p moving-speaker clips made from a real portrait
// (tests/fixtures/make-face-fixtures.sh): a close-up, and a wide shot whose face is 4.2 % of the
// picture's width (results prefixed "wide_"). For each: the face analysis's time per second of
// clip (and the share of it that is ffmpeg's decoding alone), the share of analysed frames with a
// face, the follow export's time against a plain centred crop export of the same clip (with and
// without the analysis), and the share of sampled output frames in which the face detector finds
// the face whole, for both. The time ratios are also given in processor seconds (this process and
// the ffmpeg runs it waited for), which a busy machine disturbs far less than the clock.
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
    const QCommandLineOption onlyOption(QStringLiteral("only"), QStringLiteral("measure one clip: close or wide"),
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
    if (only != QLatin1String("wide")
        && !measure(QString(), data.filePath(QStringLiteral("speaker_moving.mp4")), seconds, 0.1,
                    parser.value(frameOption)))
        return 1;
    if (only != QLatin1String("close")
        && !measure(QStringLiteral("wide_"), data.filePath(QStringLiteral("speaker_wide.mp4")), seconds, 0.08,
                    QString()))
        return 1;
    return 0;
}
