/*
 * Tests VideoExportService in two ways. First it checks the pure static helpers: file names,
 * output base names, ratio matching and fast-copy eligibility, output sizes, permission detection,
 * progress parsing, ffmpeg argument lists and the SmartCut checks. Then it runs whole batches with
 * the real ffmpeg and with fakes, started by startBatchExport and watched through the
 * clipExportStarted, clipExportProgress, clipVerified, clipExportFinished, batchFinished and
 * progressMessage signals. batchFinished carries the successes, the failures, the folder and a
 * failure kind. By the rows here, the kind is 1 for a refused folder, 2 for a program that cannot
 * start, 3 for other failures and 4 for a failed output check. The project stage moves to
 * Exporting on start, then to Completed if any clip succeeded and to Ready otherwise.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>
#include <tuple>
#include <unistd.h>
#include <utility>

#include "MediaProbe.h"
#include "TestSupport.h"
#include "ToolDirectory.h"
#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "media/SmartCut.h"
#include "media/VideoExportService.h"

using tovaly::test::fakeProgram;
using tovaly::test::fixturePath;
using CropMode = VideoExportService::CropMode;

// Reads private service state so tests can check the chosen mode, the planned queue, the temporary
// folder, the child process and which clip is running ahead.
class VideoExportServiceTestAccess
{
public:
    // This is the mode the batch actually used, which can differ from the one requested.
    static CropMode mode(const VideoExportService &service) { return service.m_mode; }
    static QString temporaryDirectory(const VideoExportService &service)
    {
        // Gives an empty string when no temporary directory exists.
        return service.m_tempDir ? service.m_tempDir->path() : QString();
    }
    // Returns a copy of the queue. Its output paths are already fixed when startBatchExport
    // returns.
    static QList<ExportClipTask> queue(const VideoExportService &service) { return service.m_queue; }
    static qint64 processId(const VideoExportService &service)
    {
        return service.m_process ? service.m_process->processId() : 0;
    }
    // Each output check waits this long on its thread before it reads the file.
    static void holdChecks(VideoExportService &service, int ms) { service.m_checkHoldMsForTests = ms; }
    // The clip whose run started early, or -1.
    static int aheadIndex(const VideoExportService &service) { return service.m_ahead.index; }
};

using Access = VideoExportServiceTestAccess;

namespace {

// Real encodes at up to 1080x1920 can be slow on a loaded machine.
constexpr int kExportTimeoutMs = 90000;

ClipInfo clip(double start, double end, const QString &title)
{
    // The user times and the AI times are set equal, so it makes no difference which pair the
    // service reads.
    ClipInfo c;
    c.startTime = c.aiStartTime = start;
    c.endTime = c.aiEndTime = end;
    c.title = title;
    return c;
}

// A project on the generated 6 s 320x180 source with a transcript over its first three seconds.
std::unique_ptr<ProjectContext> makeProject()
{
    auto project = std::make_unique<ProjectContext>();
    project->videoPath = fixturePath(QStringLiteral("sample_16x9.mp4"));
    project->fileName = QStringLiteral("sample_16x9.mp4");
    project->width = 320;
    project->height = 180;
    project->durationSec = 6;
    project->fps = 30;
    project->transcript = QStringLiteral("[00:00:00.000 --> 00:00:01.500] Hello there\n"
                                         "[00:00:01.500 --> 00:00:03.000] 第二句\n");
    // Four clips: index 1 has a title with a colon and a slash, index 2 is the long 5 s one, and
    // index 3 is titled "denied".
    project->clips = {clip(0.0, 2.0, QStringLiteral("Why it works")),
                      clip(1.0, 2.5, QStringLiteral("标题: a/b")),
                      clip(0.5, 5.5, QStringLiteral("long one")),
                      clip(0.0, 1.0, QStringLiteral("denied"))};
    return project;
}

QStringList filesIn(const QString &dir)
{
    // Hidden files are listed too, and the list is sorted by name, so comparisons stay stable and
    // a leftover hidden file would show up.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class TestVideoExportService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        // Stops the run when no real ffmpeg is found, because the real-export tests need it.
        QVERIFY2(!tovaly::test::realFfmpeg().isEmpty(), "ffmpeg is not installed");
    }

    // Restores the real executable before each test, because failure tests redirect it.
    void init() { AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg()); }

    void sanitizeFilename_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces") << QStringLiteral("Why it works") << QStringLiteral("Why_it_works");
        QTest::newRow("forbidden") << QStringLiteral("a<b>c:d\"e/f\\g|h?i*j") << QStringLiteral("a_b_c_d_e_f_g_h_i_j");
        // Three '?' give three underscores, the two spaces collapse into one, and three '*' give
        // three more: seven in all.
        QTest::newRow("only forbidden and spaces") << QStringLiteral("???  ***") << QStringLiteral("_______");
        // Each run of whitespace, including tabs and newlines, becomes a single underscore.
        QTest::newRow("whitespace runs") << QStringLiteral(" a \t\n b ") << QStringLiteral("_a_b_");
        // The ideographic space at the ends is trimmed away instead of being turned into
        // underscores.
        QTest::newRow("ideographic space trimmed") << QStringLiteral("\u3000标题\u3000") << QStringLiteral("标题");
        // Slashes become underscores while the dots stay, so the result cannot step out of a
        // folder.
        QTest::newRow("traversal") << QStringLiteral("../../etc/passwd") << QStringLiteral(".._.._etc_passwd");
        QTest::newRow("control characters") << QStringLiteral("a\u0001b\u007fc") << QStringLiteral("a_b_c");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("cut at 80") << QString(100, QLatin1Char('a')) << QString(80, QLatin1Char('a'));
        // Seventy-nine letters plus a two-unit emoji would be cut at unit 80, in the middle of the
        // pair. The whole emoji is dropped instead.
        QTest::newRow("no half surrogate")
            << QString(79, QLatin1Char('a')) + QStringLiteral("😀b") << QString(79, QLatin1Char('a'));
        QTest::newRow("long title cut between words")
            << QStringLiteral("The three things every beginner gets wrong when they start to cook a steak at home")
            << QStringLiteral("The_three_things_every_beginner_gets_wrong_when_they_start_to_cook_a_steak_at");
        QTest::newRow("ellipsis of a shortened title") << QStringLiteral("Today I want to talk about…")
                                                       << QStringLiteral("Today_I_want_to_talk_about");
        // The three dots and the space after them become one underscore.
        QTest::newRow("three dots") << QStringLiteral("Wait... what") << QStringLiteral("Wait_what");
        QTest::newRow("ellipsis between words") << QStringLiteral("a…b") << QStringLiteral("a_b");
        QTest::newRow("no trailing dot") << QStringLiteral("It works.") << QStringLiteral("It_works");
        // The bidirectional override character is replaced, so the name cannot display its
        // characters in reverse order.
        QTest::newRow("format characters") << QStringLiteral("evil\u202Egnp.exe") << QStringLiteral("evil_gnp.exe");
    }

    void sanitizeFilename()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(VideoExportService::sanitizeFilename(title), expected);
    }

    // The file name of a clip: NN_title_ratio, the title cut at a word boundary to 60 characters,
    // no ellipsis, no trailing dot, only characters every common file system accepts.
    void outputBaseName_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << 0 << QStringLiteral("Why it works") << QStringLiteral("9:16")
                               << QStringLiteral("01_Why_it_works_9x16");
        QTest::newRow("shortened title with an ellipsis")
            << 0 << QStringLiteral("Welcome back to the workshop. Today I want to talk about…") << QStringLiteral("9:16")
            << QStringLiteral("01_Welcome_back_to_the_workshop._Today_I_want_to_talk_about_9x16");
        QTest::newRow("cut between words, never inside one")
            << 2 << QStringLiteral("Welcome back to the workshop. Today I want to talk about knives and boards")
            << QStringLiteral("16:9") << QStringLiteral("03_Welcome_back_to_the_workshop._Today_I_want_to_talk_about_16x9");
        QTest::newRow("cut leaves no trailing dot")
            << 0 << QStringLiteral("One two three four five six seven eight nine ten eleven. Twelve thirteen")
            << QStringLiteral("1:1") << QStringLiteral("01_One_two_three_four_five_six_seven_eight_nine_ten_eleven_1x1");
        QTest::newRow("Chinese cut between characters")
            << 0 << QString(70, QChar(0x5B57)) << QStringLiteral("9:16")
            << QStringLiteral("01_") + QString(60, QChar(0x5B57)) + QStringLiteral("_9x16");
        QTest::newRow("one long word") << 0 << QString(70, QLatin1Char('x')) << QStringLiteral("9:16")
                                       << QStringLiteral("01_") + QString(60, QLatin1Char('x')) + QStringLiteral("_9x16");
        QTest::newRow("unsafe characters") << 9 << QStringLiteral("Q&A: why? <now>") << QStringLiteral("4:5")
                                           << QStringLiteral("10_Q&A__why___now__4x5");
        QTest::newRow("only an ellipsis") << 0 << QStringLiteral("…") << QStringLiteral("9:16")
                                          << QStringLiteral("01_clip_001_9x16");
        QTest::newRow("empty") << 0 << QString() << QStringLiteral("9:16") << QStringLiteral("01_clip_001_9x16");
    }

    void outputBaseName()
    {
        QFETCH(int, index);
        QFETCH(QString, title);
        QFETCH(QString, ratio);
        QFETCH(QString, expected);
        const QString base = VideoExportService::outputBaseName(index, title, ratio);
        QCOMPARE(base, expected);
        QVERIFY(!base.contains(QChar(0x2026)));
        QVERIFY(!base.endsWith(QLatin1Char('.')));
    }

    void ratioMatching_data()
    {
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("matches");
        QTest::newRow("exact") << QStringLiteral("16:9") << 1920 << 1080 << true;
        // 1918/1080 differs from 16/9 by about 0.1%, so it still counts as the same ratio.
        QTest::newRow("within 2%") << QStringLiteral("16:9") << 1918 << 1080 << true;
        QTest::newRow("4:3 is not 16:9") << QStringLiteral("16:9") << 1440 << 1080 << false;
        QTest::newRow("4:3") << QStringLiteral("4:3") << 1440 << 1080 << true;
        QTest::newRow("portrait") << QStringLiteral("9:16") << 1920 << 1080 << false;
        QTest::newRow("square") << QStringLiteral("1:1") << 1080 << 1080 << true;
        // Spaces around the two numbers are accepted.
        QTest::newRow("spaces") << QStringLiteral(" 16 : 9 ") << 320 << 180 << true;
        QTest::newRow("no size") << QStringLiteral("16:9") << 0 << 1080 << false;
        QTest::newRow("not a number") << QStringLiteral("16:x") << 1920 << 1080 << false;
        QTest::newRow("three parts") << QStringLiteral("16:9:1") << 1920 << 1080 << false;
        QTest::newRow("zero") << QStringLiteral("0:9") << 1920 << 1080 << false;
        QTest::newRow("negative") << QStringLiteral("-16:-9") << 1920 << 1080 << false;
        // 2000000000 by 1125000000 is exactly 16:9. Comparing the products in 32-bit int would
        // overflow, so this row checks that the comparison does not.
        QTest::newRow("huge sizes do not overflow") << QStringLiteral("16:9") << 2000000000 << 1125000000 << true;
    }

    void ratioMatching()
    {
        QFETCH(QString, ratio);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, matches);
        QCOMPARE(VideoExportService::aspectRatioMatchesSource(ratio, width, height), matches);
        // With all three flags false, fast copy is allowed exactly when the ratio matches. Setting
        // any one flag forbids it.
        QCOMPARE(VideoExportService::canUseFastCopy(ratio, width, height, false, false, false), matches);
        QVERIFY(!VideoExportService::canUseFastCopy(ratio, width, height, true, false, false));
        QVERIFY(!VideoExportService::canUseFastCopy(ratio, width, height, false, true, false));
        QVERIFY(!VideoExportService::canUseFastCopy(ratio, width, height, false, false, true));
    }

    void outputSizes()
    {
        // The output size depends only on the ratio. 9:16 is always 1080x1920, whatever the
        // source.
        QCOMPARE(VideoExportService::resolveOutputSize(QStringLiteral("9:16"), 320, 180), QSize(1080, 1920));
        QCOMPARE(VideoExportService::resolveOutputSize(QStringLiteral("16:9"), 320, 180), QSize(1920, 1080));
        QCOMPARE(VideoExportService::resolveOutputSize(QStringLiteral("1:1"), 0, 0), QSize(1080, 1080));
        QCOMPARE(VideoExportService::resolveOutputSize(QStringLiteral("4:5"), 4000, 3000), QSize(1080, 1350));
        // 21:9 gets the 9:16 size, 1080x1920.
        QCOMPARE(VideoExportService::resolveOutputSize(QStringLiteral("21:9"), 2560, 1080), QSize(1080, 1920));
    }

    void permissionDenied_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("denied");
        // Exit codes 13 and -13 both count as refused without any text.
        QTest::newRow("13") << 13 << QString() << true;
        QTest::newRow("-13") << -13 << QString() << true;
        QTest::newRow("words") << 1 << QStringLiteral("out.mp4: Permission Denied") << true;
        QTest::newRow("windows words") << 1 << QStringLiteral("ACCESS IS DENIED.") << true;
        // Permission phrases are recognized in any letter case, and in Chinese too.
        QTest::newRow("chinese") << 1 << QStringLiteral("错误: 拒绝访问。") << true;
        QTest::newRow("other") << 1 << QStringLiteral("Conversion failed!") << false;
        QTest::newRow("success") << 0 << QString() << false;
    }

    void permissionDenied()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, text);
        QFETCH(bool, denied);
        QCOMPARE(VideoExportService::isPermissionDenied(exitCode, text), denied);
    }

    void progress_data()
    {
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("percent");
        // The first time= mark is read as seconds and divided by the duration, then truncated: 7.5
        // / 30 gives 25, and 1.5 / 10 gives 15.
        QTest::newRow("quarter") << QStringLiteral("frame=  1 time=00:00:07.50 bitrate=") << 30.0 << 25;
        QTest::newRow("first match counts") << QStringLiteral("time=00:00:03.00 x time=00:00:09.00") << 30.0 << 10;
        QTest::newRow("one fraction digit") << QStringLiteral("time=00:00:01.5") << 10.0 << 15;
        // Sixty seconds of a 30 s clip would be 200%, but the result is capped at 99.
        QTest::newRow("never 100") << QStringLiteral("time=00:01:00.00") << 30.0 << 99;
        QTest::newRow("hours") << QStringLiteral("time=01:00:00.00") << 7200.0 << 50;
        QTest::newRow("no mark") << QStringLiteral("frame=1 fps=0") << 30.0 << -1;
        // A missing mark, a negative time or a clip this short all give -1, meaning no progress
        // value.
        QTest::newRow("negative time") << QStringLiteral("time=-00:00:00.02") << 30.0 << -1;
        QTest::newRow("clip too short") << QStringLiteral("time=00:00:00.05") << 0.1 << -1;
    }

    void progress()
    {
        QFETCH(QString, chunk);
        QFETCH(double, duration);
        QFETCH(int, percent);
        QCOMPARE(VideoExportService::progressPercent(chunk, duration), percent);
    }

    void arguments_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<int>("outputWidth");
        QTest::addColumn<bool>("blur");
        QTest::addColumn<bool>("watermark");
        QTest::addColumn<QString>("subtitlePath");
        QTest::addColumn<double>("start");
        QTest::addColumn<QString>("expected"); // arguments joined with '|'
        QTest::addColumn<QString>("source");   // "", "anamorphic", "10-bit", "hdr" or "keyframe far"

        // The start is written with three decimals, and -t is end minus start: 42.5 − 12.5 =
        // 30.000.
        const QString head = QStringLiteral("-y|-nostdin|-stats|-ss|12.500|-i|/v/in put.mp4|-t|30.000|");
        // Every re-encode ends square-pixel, whatever the crop did to the aspect of a pixel.
        const QString encode = QStringLiteral(",setsar=1|-c:v|libx264|-c:a|aac|-movflags|+faststart|/out/o.mp4");
        // This crops the largest 9:16 region. For 1920x1080 the width is min(1920, 1080·1080/1920
        // = 607.5) and the height is 1080, which is then scaled to 1080x1920. The commas inside
        // min() are escaped because a bare comma separates filters.
        const QString crop916 = QStringLiteral("crop=min(iw\\,ih*1080/1920):min(ih\\,iw*1920/1080),scale=1080:1920:flags=lanczos,");
        const QString watermark = QStringLiteral(",drawtext=text='Made with Tovaly':fontsize=20:fontcolor=white@0.4:x=w-tw-16:y=h-th-12:shadowcolor=black@0.3:shadowx=1:shadowy=1");
        // The background copy is scaled to cover the frame, cropped and blurred. The foreground is
        // fitted and padded with transparency, then laid over the blurred background.
        const QString blur169 = QStringLiteral("[0:v]split[bg][fg];[bg]scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080,gblur=sigma=30[blurred];[fg]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:-1:-1:color=0x00000000[padded];[blurred][padded]overlay=0:0,");

        // Fast copy on a matching ratio means stream copy, with -avoid_negative_ts make_zero and
        // no filters.
        QTest::newRow("stream copy") << int(CropMode::FastCopy) << "16:9" << 1920 << false << false << QString() << 12.5
            << head + QStringLiteral("-c|copy|-avoid_negative_ts|make_zero|/out/o.mp4") << QString();
        // Only the subtitle file name, sub_3.ass, appears in the ass filter. The directory and its
        // space do not.
        QTest::newRow("crop with subtitles") << int(CropMode::PreciseEncode) << "9:16" << 1080 << false << false
            << QStringLiteral("/tmp/x y/sub_3.ass") << 12.5
            << head + QStringLiteral("-vf|") + crop916 + QStringLiteral("setpts=PTS-STARTPTS,ass=sub_3.ass") + encode << QString();
        QTest::newRow("fast copy impossible for another ratio") << int(CropMode::FastCopy) << "9:16" << 1080 << false << false
            << QString() << 12.5 << head + QStringLiteral("-vf|") + crop916 + QStringLiteral("setpts=PTS-STARTPTS") + encode << QString();
        QTest::newRow("precise on a matching source") << int(CropMode::PreciseEncode) << "16:9" << 1920 << false << false
            << QString() << 12.5
            << head + QStringLiteral("-vf|crop=min(iw\\,ih*1920/1080):min(ih\\,iw*1080/1920),scale=1920:1080:flags=lanczos,setpts=PTS-STARTPTS") + encode << QString();
        QTest::newRow("blur fill with watermark") << int(CropMode::PreciseEncode) << "16:9" << 1920 << true << true
            << QString() << 12.5
            << head + QStringLiteral("-filter_complex|") + blur169 + QStringLiteral("setpts=PTS-STARTPTS") + watermark + encode << QString();
        // An output width of 0 means no output size is set, so no crop or scale step is added,
        // only the timestamp reset and the watermark.
        QTest::newRow("watermark forces a re-encode") << int(CropMode::FastCopy) << "16:9" << 0 << false << true
            << QString() << 12.5 << head + QStringLiteral("-vf|setpts=PTS-STARTPTS") + watermark + encode << QString();
        // Blur fill needs an output size, so without one the plain -vf chain is used and no blur
        // is added.
        QTest::newRow("blur without a size uses -vf") << int(CropMode::PreciseEncode) << "16:9" << 0 << true << false
            << QString() << 12.5 << head + QStringLiteral("-vf|setpts=PTS-STARTPTS") + encode << QString();
        // A start of -0.2 is clamped to 0.000, and -t becomes the full end time of 42.500.
        QTest::newRow("negative start") << int(CropMode::FastCopy) << "16:9" << 1920 << false << false << QString() << -0.2
            << QStringLiteral("-y|-nostdin|-stats|-ss|0.000|-i|/v/in put.mp4|-t|42.500|-c|copy|-avoid_negative_ts|make_zero|/out/o.mp4") << QString();
        const QString square = QStringLiteral("scale=trunc(iw*sar/2)*2:ih,setsar=1,");
        QTest::newRow("anamorphic crop starts square") << int(CropMode::PreciseEncode) << "9:16" << 1080 << false << false
            << QString() << 12.5 << head + QStringLiteral("-vf|") + square + crop916 + QStringLiteral("setpts=PTS-STARTPTS") + encode
            << "anamorphic";
        QTest::newRow("anamorphic blur starts square") << int(CropMode::PreciseEncode) << "16:9" << 1920 << true << false
            << QString() << 12.5
            << head + QStringLiteral("-filter_complex|[0:v]") + square + blur169.mid(5) + QStringLiteral("setpts=PTS-STARTPTS") + encode
            << "anamorphic";
        // A 10-bit source gets format=yuv420p at the end, so the output is 8-bit 4:2:0.
        QTest::newRow("10-bit ends 8-bit") << int(CropMode::PreciseEncode) << "9:16" << 1080 << false << false
            << QString() << 12.5 << head + QStringLiteral("-vf|") + crop916 + QStringLiteral("setpts=PTS-STARTPTS,format=yuv420p") + encode
            << "10-bit";
        // HDR goes through linear light, tone mapping and conversion to BT.709 before the crop. It
        // also ends with yuv420p.
        QTest::newRow("HDR is tone-mapped first") << int(CropMode::PreciseEncode) << "9:16" << 1080 << false << false
            << QString() << 12.5
            << head + QStringLiteral("-vf|zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
                                     "zscale=t=bt709:m=bt709:r=tv,") + crop916 + QStringLiteral("setpts=PTS-STARTPTS,format=yuv420p") + encode
            << "hdr";
        // forceReencode turns a requested fast copy into the precise crop encode.
        QTest::newRow("copy too far from a keyframe re-encodes") << int(CropMode::FastCopy) << "16:9" << 1920 << false << false
            << QString() << 12.5
            << head + QStringLiteral("-vf|crop=min(iw\\,ih*1920/1080):min(ih\\,iw*1080/1920),scale=1920:1080:flags=lanczos,setpts=PTS-STARTPTS") + encode
            << "keyframe far";
    }

    void arguments()
    {
        QFETCH(int, mode);
        QFETCH(QString, ratio);
        QFETCH(int, outputWidth);
        QFETCH(bool, blur);
        QFETCH(bool, watermark);
        QFETCH(QString, subtitlePath);
        QFETCH(double, start);
        QFETCH(QString, expected);
        QFETCH(QString, source);

        ExportClipTask task;
        // Only the "keyframe far" row forces a re-encode.
        task.forceReencode = source == QLatin1String("keyframe far");
        task.clipIndex = 3;
        task.startTime = start;
        task.endTime = start < 0 ? 42.5 : 42.5;
        task.title = QStringLiteral("t");
        task.outputPath = QStringLiteral("/out/o.mp4");
        task.subtitlePath = subtitlePath;
        VideoExportService::EncodeSettings settings;
        settings.videoPath = QStringLiteral("/v/in put.mp4");
        settings.sourceWidth = 1920;
        settings.sourceHeight = 1080;
        settings.mode = CropMode(mode);
        settings.aspectRatio = ratio;
        const QSize size = VideoExportService::resolveOutputSize(ratio, 1920, 1080);
        // A positive outputWidth in the row means the resolved size is used, and zero means no
        // size at all.
        settings.outputWidth = outputWidth > 0 ? size.width() : 0;
        settings.outputHeight = outputWidth > 0 ? size.height() : 0;
        settings.blurFill = blur;
        settings.watermark = watermark;
        // Each flag is turned off only by its own source label, so every row changes one property
        // from a plain 8-bit SDR source.
        settings.squarePixels = source != QLatin1String("anamorphic");
        settings.eightBit420 = source != QLatin1String("10-bit");
        settings.hdr = source == QLatin1String("hdr");
        // With a non-negative start, the end is start + 30, which gives -t 30.000. Negative rows
        // keep the 42.5 end.
        if (start >= 0)
            task.endTime = start + 30.0;
        QCOMPARE(VideoExportService::ffmpegArgs(task, settings).join(QLatin1Char('|')), expected);
    }

    // One real export per ratio, each with a different mix of options, checked with ffprobe.
    // What keeps a clip from being cut smartly: anything a head encode would not reproduce.
    void smartCutMatching_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason"); // part of the reason; empty: it can be matched

        // Profile 100 (High) is the unchanged baseline row. The reason column holds a part that
        // the reason text must contain.
        QTest::newRow("High") << QString() << QString();
        QTest::newRow("Main") << "profile 77" << QString();
        QTest::newRow("Constrained Baseline") << "profile 578" << QString();
        QTest::newRow("High 10") << "profile 110" << "档次 110";
        QTest::newRow("HEVC") << "codec hevc" << "hevc";
        QTest::newRow("full-range pixel format") << "pixel yuvj420p" << "yuvj420p";
        QTest::newRow("anamorphic") << "sar 64:45" << "64:45";
        // A 0:1 pixel aspect, meaning unspecified, is accepted like square pixels.
        QTest::newRow("unspecified pixel aspect") << "sar 0:1" << QString();
        // A time base of 1001/30000 is rejected, while the baseline 1/15360 passes.
        QTest::newRow("time base not a whole tick") << "timebase 1001:30000" << "1001/30000";
        QTest::newRow("sound first") << "video second" << "第一条流";
        QTest::newRow("not read") << "unread" << "无法读取";
        QTest::newRow("rotated") << "rotation 90" << "90";
        // A frame rate of 30 against an average of 20 counts as variable and blocks matching.
        QTest::newRow("variable frame rate") << "fps 30:20" << "帧率可变";
    }

    void smartCutMatching()
    {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        // The baseline stream is High-profile h264 at 1920x1080, yuv420p, with square pixels, time
        // base 1/15360 and the video first. Each row changes one of these facts.
        SmartCut::StreamFacts facts;
        facts.read = true;
        facts.codec = QStringLiteral("h264");
        facts.profile = 100; // High
        facts.level = 40;
        facts.pixelFormat = QStringLiteral("yuv420p");
        facts.width = 1920;
        facts.height = 1080;
        facts.sarNum = facts.sarDen = 1;
        facts.timeBaseNum = 1;
        facts.timeBaseDen = 15360;
        facts.videoIsFirstStream = true;
        MediaProbeInfo source;
        source.valid = source.hasVideo = true;
        source.fps = source.averageFps = 30;

        const QStringList words = change.split(QLatin1Char(' '));
        // pair is only used by the sar, timebase and fps rows, which give their values as "a:b".
        const QStringList pair = words.value(1).split(QLatin1Char(':'));
        if (words.first() == QLatin1String("profile"))
            facts.profile = words.at(1).toInt();
        else if (words.first() == QLatin1String("codec"))
            facts.codec = words.at(1);
        else if (words.first() == QLatin1String("pixel"))
            facts.pixelFormat = words.at(1);
        else if (words.first() == QLatin1String("sar"))
            std::tie(facts.sarNum, facts.sarDen) = std::pair(pair.at(0).toInt(), pair.at(1).toInt());
        else if (words.first() == QLatin1String("timebase"))
            std::tie(facts.timeBaseNum, facts.timeBaseDen) = std::pair(pair.at(0).toInt(), pair.at(1).toInt());
        else if (words.first() == QLatin1String("video"))
            facts.videoIsFirstStream = false;
        else if (words.first() == QLatin1String("unread"))
            facts.read = false;
        else if (words.first() == QLatin1String("rotation"))
            source.rotation = words.at(1).toInt();
        else if (words.first() == QLatin1String("fps"))
            std::tie(source.fps, source.averageFps) = std::pair(pair.at(0).toDouble(), pair.at(1).toDouble());

        // An empty reason means the clip can be cut smartly. Otherwise the text must contain the
        // expected part.
        const QString why = SmartCut::unmatchedReason(facts, source);
        if (reason.isEmpty())
            QVERIFY2(why.isEmpty(), qPrintable(why));
        else
            QVERIFY2(why.contains(reason), qPrintable(why));
    }

    // The join list: paths quoted so a quote in a name stays a name, no list at all for a line
    // break, and the copy's in-point never rounded below its keyframe (the copy would then begin
    // at the keyframe before and show those frames twice).
    void smartCutJoinList_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<double>("keyframe");
        QTest::addColumn<QString>("expected"); // empty: no list

        // The in-point is written with six decimals after the head file's line.
        QTest::newRow("plain") << "/m/talk.mp4" << 4.0 << "file '/m/talk.mp4'\ninpoint 4.000000\n";
        // A quote in the path becomes '\'' inside the single quotes, so it stays part of the name.
        QTest::newRow("quote") << "/m/it's.mp4" << 2.0 << "file '/m/it'\\''s.mp4'\ninpoint 2.000000\n";
        // 1.0010003 is rounded up to 1.001001. Rounding to the nearest value would give 1.001000,
        // which is below the keyframe.
        QTest::newRow("keyframe between microseconds") << "/m/a.mp4" << 1.0010003
                                                       << "file '/m/a.mp4'\ninpoint 1.001001\n";
        // An excess this small still prints as 1.001000, so float noise does not push the in-point
        // up a whole microsecond.
        QTest::newRow("keyframe a hair above a microsecond") << "/m/a.mp4" << 1.0010000000004
                                                             << "file '/m/a.mp4'\ninpoint 1.001000\n";
        // A line break in the path would begin a new list directive, so no list is produced at
        // all.
        QTest::newRow("line break") << "/m/a\nfile '/etc/passwd'.mp4" << 1.0 << QString();
    }

    void smartCutJoinList()
    {
        QFETCH(QString, video);
        QFETCH(double, keyframe);
        QFETCH(QString, expected);
        SmartCut::Plan plan;
        plan.headPath = QStringLiteral("/tmp/x/head_0.mp4");
        // The head lasts 0.3 s, which shows in the list as "duration 0.300000".
        plan.headSeconds = 0.3;
        plan.keyframe = keyframe;
        const QByteArray list = SmartCut::concatList(plan, video);
        if (expected.isEmpty()) {
            QVERIFY(list.isEmpty());
            return;
        }
        QCOMPARE(QString::fromUtf8(list),
                 QStringLiteral("ffconcat version 1.0\nfile '/tmp/x/head_0.mp4'\nduration 0.300000\n") + expected);
    }

    void realExports_data()
    {
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("blur");
        QTest::addColumn<bool>("subtitles");
        QTest::addColumn<bool>("watermark");
        QTest::addColumn<int>("clipIndex");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QString>("source"); // empty: the 6 s sample

        QTest::newRow("9:16 crop, subtitles") << "9:16" << int(CropMode::PreciseEncode) << false << true << false << 0
                                              << "01_Why_it_works_9x16.mp4" << QSize(1080, 1920) << QString();
        QTest::newRow("16:9 blur, watermark") << "16:9" << int(CropMode::PreciseEncode) << true << false << true << 1
                                              << "02_标题__a_b_16x9.mp4" << QSize(1920, 1080) << QString();
        // Fast copy was asked for, but blur, subtitles and the watermark force an encode at
        // 1080x1080.
        QTest::newRow("1:1 blur, subtitles, watermark") << "1:1" << int(CropMode::FastCopy) << true << true << true << 1
                                                        << "02_标题__a_b_1x1.mp4" << QSize(1080, 1080) << QString();
        QTest::newRow("4:5 crop only") << "4:5" << int(CropMode::PreciseEncode) << false << false << false << 0
                                       << "01_Why_it_works_4x5.mp4" << QSize(1080, 1350) << QStringLiteral("sample_4x3.mp4");
        // A stream copy keeps the source size of 320x180 and reads from a path with an apostrophe
        // and non-Latin characters.
        QTest::newRow("16:9 stream copy") << "16:9" << int(CropMode::FastCopy) << false << false << false << 0
                                          << "01_Why_it_works_16x9.mp4" << QSize(320, 180) << QStringLiteral("it's 测试 video.mp4");
    }

    void realExports()
    {
        QFETCH(QString, ratio);
        QFETCH(int, mode);
        QFETCH(bool, blur);
        QFETCH(bool, subtitles);
        QFETCH(bool, watermark);
        QFETCH(int, clipIndex);
        QFETCH(QString, fileName);
        QFETCH(QSize, frame);
        QFETCH(QString, source);

        QTemporaryDir out;
        auto project = makeProject();
        if (!source.isEmpty()) {
            // The project's width and height are replaced with the probed ones, so ratio decisions
            // use the real source size.
            const tovaly::test::MediaFacts input = tovaly::test::probeMedia(fixturePath(source));
            project->videoPath = fixturePath(source);
            project->width = input.width;
            project->height = input.height;
        }
        VideoExportService service;
        QSignalSpy started(&service, &VideoExportService::clipExportStarted);
        QSignalSpy progress(&service, &VideoExportService::clipExportProgress);
        QSignalSpy finished(&service, &VideoExportService::clipExportFinished);
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        QSignalSpy messages(&service, &VideoExportService::progressMessage);
        QString tempDir;
        bool subtitleFileReady = false;
        // When the clip starts, the test saves the temporary folder and whether the subtitle file
        // already exists. Subtitles must be written before ffmpeg starts.
        connect(&service, &VideoExportService::clipExportStarted, this, [&] {
            tempDir = Access::temporaryDirectory(service);
            const QList<ExportClipTask> queue = Access::queue(service);
            subtitleFileReady = !queue.isEmpty() && !queue.first().subtitlePath.isEmpty()
                                && QFile::exists(queue.first().subtitlePath);
        });

        // The arguments are the project, the clip indices, the folder, the ratio, the subtitle
        // style, the subtitle switch, the crop mode, the blur switch and the watermark switch.
        service.startBatchExport(project.get(), {clipIndex}, out.path(), ratio, QStringLiteral("bold"),
                                 subtitles, CropMode(mode), blur, watermark);
        // The stage changes to Exporting before startBatchExport returns.
        QCOMPARE(project->stage(), ProjectContext::Stage::Exporting);
        QTRY_COMPARE_WITH_TIMEOUT(batch.count(), 1, kExportTimeoutMs);

        const QString path = QDir(out.path()).filePath(fileName);
        QCOMPARE(started.count(), 1);
        // clipExportStarted carries the clip index, its position in the batch and the batch size.
        QCOMPARE(started.at(0), QList<QVariant>({clipIndex, 1, 1}));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0), QList<QVariant>({clipIndex, true, path}));
        // batchFinished reports one success, no failures, the folder and kind 0.
        QCOMPARE(batch.at(0), QList<QVariant>({1, 0, out.path(), 0}));
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("导出完成: 1 成功"));
        QCOMPARE(project->stage(), ProjectContext::Stage::Completed);
        QCOMPARE(subtitleFileReady, subtitles);
        QVERIFY(!tempDir.isEmpty());
        QVERIFY2(!QFileInfo::exists(tempDir), "the batch's temporary directory was left behind");
        // Only the finished clip is left in the folder: no partial files, subtitle files or probe
        // files.
        QCOMPARE(filesIn(out.path()), QStringList{fileName});
        for (const QList<QVariant> &p : progress) {
            QCOMPARE(p.at(0).toInt(), clipIndex);
            QVERIFY(p.at(1).toInt() >= 0 && p.at(1).toInt() <= 99);
        }

        const tovaly::test::MediaFacts facts = tovaly::test::probeMedia(path);
        QVERIFY(facts.valid);
        QCOMPARE(QSize(facts.width, facts.height), frame);
        QVERIFY(facts.hasAudio);
        const ClipInfo &c = project->clips.at(clipIndex);
        const double expected = c.endTime - c.startTime;
        // The exported length must match the clip within one frame at 30 fps, plus 1 ms.
        QVERIFY2(std::abs(facts.videoDuration - expected) <= 1.0 / 30 + 1e-3,
                 qPrintable(QStringLiteral("duration %1, expected %2").arg(facts.videoDuration).arg(expected)));
    }

    void fastCopySwitchesToPreciseWhenTheRatioDiffers()
    {
        QTemporaryDir out;
        auto project = makeProject();
        tovaly::test::ToolDirectory tools;
        // A fake that writes nothing is enough here, because only the mode at the clip's start is
        // checked.
        tools.link(QStringLiteral("ffmpeg"), fakeProgram(QStringLiteral("fake-no-output")));
        tools.useForFfmpeg();
        VideoExportService service;
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        CropMode seen = CropMode::FastCopy;
        // Saves the mode the service settled on at the moment the clip starts.
        connect(&service, &VideoExportService::clipExportStarted, this,
                [&] { seen = Access::mode(service); });
        service.startBatchExport(project.get(), {0}, out.path(), QStringLiteral("9:16"), QString(),
                                 false, CropMode::FastCopy, false, false);
        QTRY_COMPARE(batch.count(), 1);
        QCOMPARE(seen, CropMode::PreciseEncode);

        // The same service is reused for a second batch. On a matching 16:9 ratio the fast copy
        // mode is kept.
        service.startBatchExport(project.get(), {0}, out.path(), QStringLiteral("16:9"), QString(),
                                 false, CropMode::FastCopy, false, false);
        QTRY_COMPARE(batch.count(), 2);
        QCOMPARE(seen, CropMode::FastCopy);
    }

    void unwritableFolderFailsBeforeFfmpeg()
    {
        QTemporaryDir dir;
        // A regular file stands where a folder should be, so "file/clips" can never be created.
        const QString blocker = tovaly::test::writeFile(dir.filePath(QStringLiteral("file")), "x");
        const QString outDir = blocker + QStringLiteral("/clips");
        auto project = makeProject();
        VideoExportService service;
        QSignalSpy started(&service, &VideoExportService::clipExportStarted);
        QSignalSpy batch(&service, &VideoExportService::batchFinished);

        QVERIFY(!VideoExportService::outputDirectoryWritable(outDir));
        QVERIFY(!VideoExportService::outputDirectoryWritable(QString()));
        // Indices 0, 1 and 9 are given; the batch is refused as a whole.
        service.startBatchExport(project.get(), {0, 1, 9}, outDir, QStringLiteral("9:16"), QString(),
                                 false, CropMode::PreciseEncode, false, false);
        QCOMPARE(batch.count(), 1);
        // All three requested indices count as failed with kind 1, and this is reported
        // synchronously, with no clip started and the stage left at Idle.
        QCOMPARE(batch.at(0), QList<QVariant>({0, 3, outDir, 1}));
        QCOMPARE(started.count(), 0);
        QVERIFY(!service.isRunning());
        QCOMPARE(project->stage(), ProjectContext::Stage::Idle);

        // A folder that does not exist yet is created, and the probe file does not stay behind.
        const QString fresh = dir.filePath(QStringLiteral("new/sub"));
        // The missing nested folders are created, and the file written to test writing is removed
        // again.
        QVERIFY(VideoExportService::outputDirectoryWritable(fresh));
        QVERIFY(filesIn(fresh).isEmpty());
    }

    void emptyBatch_data()
    {
        QTest::addColumn<QList<int>>("indices");
        QTest::newRow("none") << QList<int>();
        // With 4 clips, -1, 4 and 99 are all out of range, so nothing is queued.
        QTest::newRow("out of range") << QList<int>({-1, 4, 99});
    }

    void emptyBatch()
    {
        QFETCH(QList<int>, indices);
        QTemporaryDir out;
        auto project = makeProject();
        VideoExportService service;
        QSignalSpy stages(project.get(), &ProjectContext::stageChanged);
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        QSignalSpy messages(&service, &VideoExportService::progressMessage);
        service.startBatchExport(project.get(), indices, out.path(), QStringLiteral("9:16"), QString(),
                                 false, CropMode::PreciseEncode, false, false);
        // An empty batch finishes before the call returns. The stage goes to Exporting and then
        // back to Ready.
        QCOMPARE(batch.count(), 1);
        QCOMPARE(batch.at(0), QList<QVariant>({0, 0, out.path(), 0}));
        QCOMPARE(stages.count(), 2);
        QCOMPARE(stages.at(0).at(0).value<ProjectContext::Stage>(), ProjectContext::Stage::Exporting);
        QCOMPARE(project->stage(), ProjectContext::Stage::Ready);
        QCOMPARE(messages.first().at(0).toString(), QStringLiteral("开始导出 0 个片段…"));
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("导出完成: 0 成功"));
    }

    void failureKinds_data()
    {
        QTest::addColumn<QString>("program"); // a fake, or a path that cannot start
        QTest::addColumn<QString>("later");   // answers from the second clip on; empty: the same
        QTest::addColumn<QList<int>>("indices");
        QTest::addColumn<int>("kind");

        const QString cannotStart = QStringLiteral("/nonexistent/ffmpeg");
        QTest::newRow("cannot start") << cannotStart << QString() << QList<int>({0, 1}) << 2;
        QTest::newRow("exit 13") << QStringLiteral("fake-exit13") << QString() << QList<int>({0}) << 1;
        QTest::newRow("crash") << QStringLiteral("fake-crash") << QString() << QList<int>({0, 1}) << 3;
        QTest::newRow("exit 0 without output") << QStringLiteral("fake-no-output") << QString()
                                               << QList<int>({0}) << 3;
        QTest::newRow("permission words beat an earlier failure")
            << QStringLiteral("fake-fail") << QString() << QList<int>({0, 3}) << 1;
        QTest::newRow("other failure") << QStringLiteral("fake-fail") << QString() << QList<int>({0, 1}) << 3;
        QTest::newRow("start failure beats an earlier other failure")
            << QStringLiteral("fake-fail") << cannotStart << QList<int>({0, 1}) << 2;
        QTest::newRow("other failure keeps an earlier start failure")
            << cannotStart << QStringLiteral("fake-fail") << QList<int>({0, 1}) << 2;
        QTest::newRow("refused folder beats an earlier start failure")
            << cannotStart << QStringLiteral("fake-exit13") << QList<int>({0, 1}) << 1;
    }

    void failureKinds()
    {
        QFETCH(QString, program);
        QFETCH(QString, later);
        QFETCH(QList<int>, indices);
        QFETCH(int, kind);

        tovaly::test::ToolDirectory tools;
        tovaly::test::ToolDirectory laterTools;
        // The program is looked up for every clip, so a test can change it between clips.
        auto useProgram = [](tovaly::test::ToolDirectory &directory, const QString &name) {
            if (name.startsWith(QLatin1Char('/'))) {
                // A path that starts with '/' is set directly as the executable. Any other name
                // links the fake of that name into the tool directory.
                AppSettings::setFfmpegExecutable(name);
            } else {
                directory.link(QStringLiteral("ffmpeg"), fakeProgram(name));
                directory.useForFfmpeg();
            }
        };
        useProgram(tools, program);
        QTemporaryDir out;
        auto project = makeProject();
        VideoExportService service;
        // A 2 s start timeout makes the rows whose program cannot start fail quickly.
        service.setStartTimeoutMs(2000);
        if (!later.isEmpty()) {
            // After each clip finishes, the program is switched, so from the second clip on the
            // later program answers.
            connect(&service, &VideoExportService::clipExportFinished, this,
                    [&] { useProgram(laterTools, later); });
        }
        QSignalSpy finished(&service, &VideoExportService::clipExportFinished);
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        QSignalSpy messages(&service, &VideoExportService::progressMessage);

        service.startBatchExport(project.get(), indices, out.path(), QStringLiteral("9:16"), QString(),
                                 false, CropMode::PreciseEncode, false, false);
        QTRY_COMPARE(batch.count(), 1);
        const int n = int(indices.size());
        // Every clip fails, and the kind is the one the rows expect: a refused folder (1) beats a
        // program that cannot start (2), which beats other failures (3). Clip 3, titled "denied",
        // is the one that turns fake-fail into kind 1.
        QCOMPARE(batch.at(0), QList<QVariant>({0, n, out.path(), kind}));
        QCOMPARE(finished.count(), n);
        for (int i = 0; i < n; ++i)
            QCOMPARE(finished.at(i), QList<QVariant>({indices.at(i), false, QString()}));
        QCOMPARE(project->stage(), ProjectContext::Stage::Ready);
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("导出完成: 0 成功, %1 失败").arg(n));
        // A failed clip leaves nothing in the folder. The joined list is printed if anything
        // remains.
        QVERIFY2(filesIn(out.path()).isEmpty(), qPrintable(filesIn(out.path()).join(',')));
    }

    // A clip queued twice, and a name already taken on disk: every run gets its own file, so a
    // later run never overwrites or removes one completed earlier.
    void namesAreNeverShared()
    {
        QTemporaryDir out;
        // A file with clip 0's name and the content "mine" is already in the folder.
        tovaly::test::writeFile(QDir(out.path()).filePath(QStringLiteral("01_Why_it_works_16x9.mp4")), "mine");
        auto project = makeProject();
        // Clip 1 gets an empty title and a 1 s range, so its name falls back to clip_002.
        project->clips[1].title = QString();
        project->clips[1].startTime = 0.0;
        project->clips[1].endTime = 1.0;
        VideoExportService service;
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        service.startBatchExport(project.get(), {0, 0, 1}, out.path(), QStringLiteral("16:9"), QString(),
                                 false, CropMode::FastCopy, false, false);
        QTRY_COMPARE_WITH_TIMEOUT(batch.count(), 1, kExportTimeoutMs);
        // Clip 0 is queued twice and clip 1 once. The three runs all succeed, each with its own
        // name.
        QCOMPARE(batch.at(0), QList<QVariant>({3, 0, out.path(), 0}));

        // A title of nothing but forbidden characters and spaces stays a run of underscores.
        project->clips[1].title = QStringLiteral("???  ***");
        service.startBatchExport(project.get(), {1}, out.path(), QStringLiteral("16:9"), QString(),
                                 false, CropMode::FastCopy, false, false);
        QTRY_COMPARE_WITH_TIMEOUT(batch.count(), 2, kExportTimeoutMs);
        QCOMPARE(batch.at(1), QList<QVariant>({1, 0, out.path(), 0}));
        QCOMPARE(filesIn(out.path()),
                 QStringList({"01_Why_it_works_16x9.mp4", "01_Why_it_works_16x9_2.mp4",
                              "01_Why_it_works_16x9_3.mp4", "02_________16x9.mp4",
                              "02_clip_002_16x9.mp4"}));
        QFile mine(QDir(out.path()).filePath(QStringLiteral("01_Why_it_works_16x9.mp4")));
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine"));
    }

    // The source is never a name to write to, even while it cannot be seen (a share that is
    // away): the clip gets the next free name instead of the source's.
    void sourceNameIsNeverChosen()
    {
        QTemporaryDir out;
        auto project = makeProject();
        // The source points at clip 0's name inside the output folder, at a file that does not
        // exist.
        project->videoPath = QDir(out.path()).filePath(QStringLiteral("01_Why_it_works_16x9.mp4"));
        VideoExportService service;
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        service.startBatchExport(project.get(), {0}, out.path(), QStringLiteral("16:9"), QString(), false,
                                 CropMode::PreciseEncode, false, false);
        // The queue is built before startBatchExport returns, and clip 0 already has the next free
        // name.
        const QList<ExportClipTask> queue = Access::queue(service);
        QCOMPARE(queue.size(), 1);
        QCOMPARE(QFileInfo(queue.first().outputPath).fileName(), QStringLiteral("01_Why_it_works_16x9_2.mp4"));
        QTRY_COMPARE_WITH_TIMEOUT(batch.count(), 1, kExportTimeoutMs);
        // Nothing was written to the source's path during the export.
        QVERIFY(!QFileInfo::exists(project->videoPath));
    }

    // A name that became the source after the queue was made (here a hard link to it): ffmpeg
    // would write through it into the source. The clip is refused and the source left as it was.
    void outputThatBecameTheSourceIsRefused()
    {
        QTemporaryDir out;
        QTemporaryDir sourceDir;
        auto project = makeProject();
        const QString source = QDir(sourceDir.path()).filePath(QStringLiteral("talk.mp4"));
        // The fixture is copied so the hard link is made to a throwaway file.
        QVERIFY(QFile::copy(project->videoPath, source));
        project->videoPath = source;
        QFile original(source);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();

        VideoExportService service;
        // Overlap is off, so clip 1's ffmpeg has not started before the link is created.
        service.setOverlap(false);
        QStringList refusedNames;
        connect(&service, &VideoExportService::clipExportFinished, this, [&](int clip, bool) {
            if (clip != 0)
                return;
            const QString next = Access::queue(service).at(1).outputPath;
            // After clip 0 finishes, clip 1's planned output is hard-linked to the source. ::link
            // returns 0 on success.
            QVERIFY(::link(QFile::encodeName(source).constData(), QFile::encodeName(next).constData()) == 0);
            refusedNames << next;
        });
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        QSignalSpy finished(&service, &VideoExportService::clipExportFinished);
        QSignalSpy messages(&service, &VideoExportService::progressMessage);
        service.startBatchExport(project.get(), {0, 1}, out.path(), QStringLiteral("9:16"), QString(), false,
                                 CropMode::PreciseEncode, false, false);
        QTRY_COMPARE_WITH_TIMEOUT(batch.count(), 1, kExportTimeoutMs);
        // Clip 0 succeeds and clip 1 fails. The refusal still reports kind 0.
        QCOMPARE(batch.at(0), QList<QVariant>({1, 1, out.path(), 0}));
        QCOMPARE(finished.at(1), QList<QVariant>({1, false, QString()}));
        QCOMPARE(service.refusedOutputs(), refusedNames);
        bool said = false;
        // At least one message must be the fixed refusal text followed by the refused path.
        for (const QList<QVariant> &message : std::as_const(messages))
            said = said || message.at(0).toString() == QStringLiteral("导出文件与源视频是同一个文件，已跳过，源视频未被改动：")
                                                             + refusedNames.value(0);
        QVERIFY(said);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QVERIFY(original.readAll() == before);
    }

    // A file whose index is right but whose pictures stop decoding (two writers, a medium that
    // lost its tail) fails its check and is removed.
    void undecodableFileFailsItsCheck()
    {
        QTemporaryDir work;
        const QString damaged = work.filePath(QStringLiteral("damaged.mp4"));
        // A 2 s copy with +faststart puts the index at the front of the file, so the index
        // survives the truncation below.
        QCOMPARE(QProcess::execute(tovaly::test::realFfmpeg(),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                    fixturePath(QStringLiteral("sample_16x9.mp4")), QStringLiteral("-t"),
                                    QStringLiteral("2"), QStringLiteral("-c"), QStringLiteral("copy"),
                                    QStringLiteral("-movflags"), QStringLiteral("+faststart"), damaged}),
                 0);
        QFile file(damaged);
        // Cutting the file to 70% of its size keeps the index but loses picture data from the end.
        QVERIFY(file.resize(file.size() * 7 / 10));

        tovaly::test::ToolDirectory tools;
        tools.link(QStringLiteral("ffmpeg"), fakeProgram(QStringLiteral("fake-copy-file")));
        tools.useForFfmpeg();
        // Points the copying fake at the damaged file, so it is copied to the output as if ffmpeg
        // had written it.
        qputenv("TOVALY_FAKE_COPY_FROM", damaged.toUtf8());
        QTemporaryDir out;
        auto project = makeProject();
        VideoExportService service;
        QSignalSpy verified(&service, &VideoExportService::clipVerified);
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        service.startBatchExport(project.get(), {0}, out.path(), QStringLiteral("16:9"), QString(), false,
                                 CropMode::FastCopy, false, false);
        QTRY_COMPARE_WITH_TIMEOUT(batch.count(), 1, kExportTimeoutMs);
        qunsetenv("TOVALY_FAKE_COPY_FROM");
        // A failed output check gives kind 4.
        QCOMPARE(batch.at(0), QList<QVariant>({0, 1, out.path(), 4}));
        QCOMPARE(verified.count(), 1);
        QCOMPARE(verified.at(0).at(1).toBool(), false);
        // clipVerified carries the clip, whether it passed, and a reason. Here the reason starts
        // with a fixed prefix.
        QVERIFY2(verified.at(0).at(2).toString().startsWith(QStringLiteral("画面无法解码: ")),
                 qPrintable(verified.at(0).at(2).toString()));
        QVERIFY(filesIn(out.path()).isEmpty());
    }

    // With overlap the next clip's ffmpeg runs while the current file is checked (and, when asked
    // for, copies run two at a time), yet the signals, their texts and the files are those of one
    // clip at a time.
    void overlapKeepsTheOrder_data()
    {
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<int>>("indices");
        QTest::addColumn<bool>("parallelCopies");
        // Clip 4 is the fifth clip, added below. The indices are out of order, so the output order
        // has to follow the queue.
        QTest::newRow("copies") << "16:9" << int(CropMode::FastCopy) << QList<int>{0, 4, 1, 3, 2} << false;
        QTest::newRow("copies two at a time") << "16:9" << int(CropMode::FastCopy) << QList<int>{0, 4, 1, 3, 2}
                                              << true;
        QTest::newRow("re-encodes") << "9:16" << int(CropMode::PreciseEncode) << QList<int>{3, 0, 4} << false;
    }

    void overlapKeepsTheOrder()
    {
        QFETCH(QString, ratio);
        QFETCH(int, mode);
        QFETCH(QList<int>, indices);
        QFETCH(bool, parallelCopies);
        auto project = makeProject();
        project->clips.append(clip(3.0, 4.5, QStringLiteral("fifth")));

        QList<QStringList> runs;
        QList<QStringList> outputs;
        bool overlapped = false;
        // The same batch runs once without overlap and once with it. The event logs and the file
        // lists must match exactly.
        for (const bool overlap : {false, true}) {
            QTemporaryDir out;
            VideoExportService service;
            service.setOverlap(overlap);
            service.setParallelCopies(parallelCopies);
            // Each output check waits 150 ms, which leaves time for the next clip's ffmpeg to
            // start during the check.
            Access::holdChecks(service, 150);
            QStringList events;
            int announced = -1; // started and not finished yet
            QStringList strayProgress;
            connect(&service, &VideoExportService::clipExportStarted, this, [&](int clip, int current, int total) {
                events << QStringLiteral("started %1 %2/%3").arg(clip).arg(current).arg(total);
                announced = clip;
            });
            // Progress belongs to the clip announced last, until it has finished.
            connect(&service, &VideoExportService::clipExportProgress, this, [&](int clip, int percent) {
                // Progress for any clip other than the one announced last, or outside 0–99, is
                // collected as a stray.
                if (clip != announced || percent < 0 || percent > 99)
                    strayProgress << QStringLiteral("%1: %2").arg(clip).arg(percent);
            });
            connect(&service, &VideoExportService::clipVerified, this, [&](int clip, bool passed) {
                events << QStringLiteral("verified %1 %2").arg(clip).arg(passed);
                // If an ahead index is set at any verification, some clip really did run during
                // another clip's check.
                overlapped = overlapped || Access::aheadIndex(service) >= 0;
            });
            connect(&service, &VideoExportService::clipExportFinished, this,
                    [&](int clip, bool success, const QString &path) {
                        events << QStringLiteral("finished %1 %2 %3").arg(clip).arg(success).arg(QFileInfo(path).fileName());
                        announced = -1;
                    });
            connect(&service, &VideoExportService::progressMessage, this,
                    [&](const QString &text) { events << text; });
            QSignalSpy batch(&service, &VideoExportService::batchFinished);
            service.startBatchExport(project.get(), indices, out.path(), ratio, QString(), false, CropMode(mode),
                                     false, false);
            QTRY_COMPARE_WITH_TIMEOUT(batch.count(), 1, kExportTimeoutMs);
            QCOMPARE(batch.at(0), QList<QVariant>({int(indices.size()), 0, out.path(), 0}));
            QCOMPARE(strayProgress, QStringList());
            runs << events;
            outputs << filesIn(out.path());
        }
        QCOMPARE(runs.at(1), runs.at(0));
        QCOMPARE(outputs.at(1), outputs.at(0));
        QCOMPARE(outputs.at(0).size(), indices.size());
        QVERIFY2(overlapped, "no clip ran while another was being checked");
    }

    // A cancel while one clip is checked and the next already runs stops both: the checked clip
    // fails, the next is never announced, and neither leaves a file behind.
    void cancelDuringOverlapCleansUp()
    {
        QTemporaryDir out;
        auto project = makeProject();
        VideoExportService service;
        // A 5 s hold keeps clip 0's check running long enough for the cancel to land in the middle
        // of it.
        Access::holdChecks(service, 5000);
        QSignalSpy started(&service, &VideoExportService::clipExportStarted);
        QSignalSpy finished(&service, &VideoExportService::clipExportFinished);
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        QString tempDir;
        connect(&service, &VideoExportService::clipExportStarted, this,
                [&] { tempDir = Access::temporaryDirectory(service); });
        service.startBatchExport(project.get(), {0, 2, 1}, out.path(), QStringLiteral("9:16"), QString(), false,
                                 CropMode::PreciseEncode, false, false);
        // The first clip's file is being checked; the second one's ffmpeg has started writing.
        QTRY_VERIFY_WITH_TIMEOUT(Access::aheadIndex(service) == 1, kExportTimeoutMs);
        const QString ahead = Access::queue(service).at(1).outputPath;
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ahead), kExportTimeoutMs);
        // The cancel is synchronous. Every assertion below holds the moment it returns.
        service.cancelExport();

        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        // Clip 0 had written its file but was not yet checked, so it is reported as failed and the
        // file is removed.
        QCOMPARE(finished.at(0), QList<QVariant>({0, false, QString()}));
        QCOMPARE(batch.count(), 1);
        // Only clip 0 counts as failed. Clip 2 was never announced, and clip 1 was never reached.
        QCOMPARE(batch.at(0), QList<QVariant>({0, 1, out.path(), 0}));
        QVERIFY(!service.isRunning());
        QCOMPARE(Access::aheadIndex(service), -1);
        QVERIFY(filesIn(out.path()).isEmpty());
        QVERIFY(!QFileInfo::exists(tempDir));
        // After a short wait there is still no second batch signal and no file.
        QTest::qWait(200);
        QCOMPARE(batch.count(), 1);
        QVERIFY(filesIn(out.path()).isEmpty());
    }

    void cancelKeepsFinishedClipsOnly()
    {
        QTemporaryDir out;
        auto project = makeProject();
        VideoExportService service;
        QSignalSpy finished(&service, &VideoExportService::clipExportFinished);
        QSignalSpy progress(&service, &VideoExportService::clipExportProgress);
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        QSignalSpy messages(&service, &VideoExportService::progressMessage);
        QString tempDir;
        connect(&service, &VideoExportService::clipExportStarted, this,
                [&] { tempDir = Access::temporaryDirectory(service); });

        // Clip 3 runs from 0 to 1 s, with classic-style subtitles, and finishes before clip 2 (5
        // s) is cancelled.
        service.startBatchExport(project.get(), {3, 2}, out.path(), QStringLiteral("9:16"),
                                 QStringLiteral("classic"), true, CropMode::PreciseEncode, false, false);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kExportTimeoutMs);
        QVERIFY(finished.at(0).at(1).toBool());
        // Wait until the second clip's ffmpeg is writing, then cancel.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toInt() == 2, kExportTimeoutMs);
        const QString partial = Access::queue(service).at(1).outputPath;
        service.cancelExport();

        QCOMPARE(batch.count(), 1);
        // One clip succeeded and one failed, with kind 0.
        QCOMPARE(batch.at(0), QList<QVariant>({1, 1, out.path(), 0}));
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.at(1), QList<QVariant>({2, false, QString()}));
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("导出已取消"));
        // Because one clip succeeded, the stage ends at Completed, not Ready.
        QCOMPARE(project->stage(), ProjectContext::Stage::Completed);
        QVERIFY(!service.isRunning());
        QVERIFY(!QFileInfo::exists(partial));
        QVERIFY(!QFileInfo::exists(tempDir));
        // Only clip 3's file, "04_denied_9x16.mp4", remains, and it must be a valid video.
        QCOMPARE(filesIn(out.path()), QStringList{QStringLiteral("04_denied_9x16.mp4")});
        QVERIFY(tovaly::test::probeMedia(QDir(out.path()).filePath(QStringLiteral("04_denied_9x16.mp4"))).valid);
        QTest::qWait(200);
        QCOMPARE(batch.count(), 1);
    }

    // When the killed ffmpeg does not end within the waits, the batch is still closed exactly once.
    void cancelWithoutAFinishStillEndsTheBatchOnce()
    {
        tovaly::test::ToolDirectory tools;
        tools.link(QStringLiteral("ffmpeg"), fakeProgram(QStringLiteral("fake-hang")));
        tools.useForFfmpeg();
        auto project = makeProject();
        // Each round uses a new service against the same project.
        for (int round = 0; round < 3; ++round) {
            QTemporaryDir out;
            VideoExportService service;
            // With zero waits, the killed fake is still alive when the cancel returns. The batch
            // must close anyway.
            service.setCancelWaitMs(0);
            service.setStopWaitMs(0);
            QSignalSpy started(&service, &VideoExportService::clipExportStarted);
            QSignalSpy finished(&service, &VideoExportService::clipExportFinished);
            QSignalSpy batch(&service, &VideoExportService::batchFinished);
            service.startBatchExport(project.get(), {0, 1}, out.path(), QStringLiteral("9:16"), QString(),
                                     false, CropMode::PreciseEncode, false, false);
            // The first clip is announced before startBatchExport returns.
            QCOMPARE(started.count(), 1);
            // The duplicate start is ignored without a signal.
            service.startBatchExport(project.get(), {0}, out.path(), QStringLiteral("9:16"), QString(),
                                     false, CropMode::PreciseEncode, false, false);
            service.cancelExport();
            // One batch signal and one failed clip, with nothing extra after a 100 ms wait.
            QCOMPARE(batch.count(), 1);
            QCOMPARE(batch.at(0), QList<QVariant>({0, 1, out.path(), 0}));
            QCOMPARE(finished.count(), 1);
            QCOMPARE(started.count(), 1);
            QVERIFY(!service.isRunning());
            QTest::qWait(100);
            QCOMPARE(batch.count(), 1);
            QCOMPARE(finished.count(), 1);
        }
    }

    void destroyingTheServiceCancelsTheBatch()
    {
        QTemporaryDir out;
        auto project = makeProject();
        auto service = std::make_unique<VideoExportService>();
        QSignalSpy batch(service.get(), &VideoExportService::batchFinished);
        QSignalSpy progress(service.get(), &VideoExportService::clipExportProgress);
        service->startBatchExport(project.get(), {2}, out.path(), QStringLiteral("1:1"), QString(),
                                  false, CropMode::PreciseEncode, true, false);
        // Waits for the first progress report, so a real encode with blur is running.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), kExportTimeoutMs);
        const qint64 pid = Access::processId(*service);
        const QString tempDir = Access::temporaryDirectory(*service);
        QVERIFY(pid > 0);

        service.reset();
        // Destroying the service emits no batchFinished, but the stage is still set back to Ready.
        QCOMPARE(batch.count(), 0);
        // The killed ffmpeg is gone once it has been reaped, which a loaded machine may delay.
        QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
        QVERIFY(!QFileInfo::exists(tempDir));
        QVERIFY(filesIn(out.path()).isEmpty());
        QCOMPARE(project->stage(), ProjectContext::Stage::Ready);

        // The project may go first when the owner is torn down.
        auto second = std::make_unique<VideoExportService>();
        second->startBatchExport(project.get(), {2}, out.path(), QStringLiteral("1:1"), QString(),
                                 false, CropMode::PreciseEncode, true, false);
        QVERIFY(second->isRunning());
        project.reset();
        second.reset();
        QVERIFY(filesIn(out.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestVideoExportService)
#include "tst_videoexportservice.moc"
