// Measures what a viewer sees of the captions and hears of the sound:
//  - cue timing: eight words spoken (espeak-ng) at known times with pauses between them go
//    through the local transcription with word times; how far each cue's start lies from the
//    voice of its first word (mean and worst, seconds; goal: worst <= 0.3);
//  - cue shape on a real talk (five minutes of English speech): the share of cues with more than
//    two lines, a line over the limit, or more than 3.5 s of speech (goal: none over two lines);
//  - the loudness pass's share of an export batch (measure before, measure after; goal <= 10 %),
//    and how far the finished clips lie from the target loudness and peak.
// Run: bench_captions [work directory [timing|shape|loudness]]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/ProjectContext.h"
#include "media/CaptionCues.h"
#include "media/LoudnessPass.h"
#include "app/MediaProbeInfo.h"
#include "media/VideoExportService.h"
#include "transcription/TranscriptionService.h"

namespace {

// Starts the program and waits with no time limit. Stdout goes to the null device and stderr is
// forwarded, so tool errors still show. The call succeeds only on a normal exit with code 0, and a
// program that cannot start yields false.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Flushes after every line so that results reach a pipe in order even if a later step blocks.
void result(const char *name, const QString &value)
{
    std::printf("result: %s = %s\n", name, qPrintable(value));
    std::fflush(stdout);
}

// The words and the cues of a WAV through the stand-in whisper-cli with word times.
bool recognise(const QString &wav, QList<TimedWord> *words)
{
    // The JSON that the transcriber writes next to its input, named wav plus ".json", is read
    // next. If the run fails or the file is missing, the result is false and words is left
    // untouched.
    if (!run(QStringLiteral(TOVALY_WHISPER_STANDIN),
             {QStringLiteral("-m"), QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL), QStringLiteral("-f"), wav,
              QStringLiteral("-osrt"), QStringLiteral("-ojf"), QStringLiteral("-l"), QStringLiteral("en")}))
        return false;
    QFile json(wav + QStringLiteral(".json"));
    if (!json.open(QIODevice::ReadOnly))
        return false;
    QString transcript;
    QString error;
    double maxEnd = 0;
    // The transcript, the latest end time and the error text are thrown away; only the words and
    // the parser's success reach the caller.
    return TranscriptionService::parseWhisperJsonFull(json.readAll(), &transcript, words, &maxEnd, &error);
}

// Mixes eight separately spoken words, each delayed to a known onset, transcribes the mix, and
// scores the recognised word starts and cue starts against those onsets. A failed espeak-ng or
// ffmpeg run returns without printing any result.
void benchTiming(const QDir &work)
{
    const QStringList spoken{QStringLiteral("Welcome"), QStringLiteral("everyone"), QStringLiteral("today"),
                             QStringLiteral("we"), QStringLiteral("will"), QStringLiteral("talk"),
                             QStringLiteral("about"), QStringLiteral("captions")};
    // Onsets with pauses of 0.3 to 0.9 s between the words (milliseconds).
    const QList<int> onsets{1000, 2400, 3300, 4900, 5800, 7400, 8300, 9900};
    QStringList inputs;
    QString filter;
    QString mix;
    for (int i = 0; i < spoken.size(); ++i) {
        const QString wav = work.filePath(QStringLiteral("word%1.wav").arg(i));
        if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"),
                                               QStringLiteral("140"), QStringLiteral("-w"), wav, spoken.at(i)}))
            return;
        inputs << QStringLiteral("-i") << wav;
        // For example, word 1 adds "[1:a]adelay=2400|2400[d1];", which delays it by 2.4 s, and its
        // label "[d1]" is added to the mix inputs.
        filter += QStringLiteral("[%1:a]adelay=%2|%2[d%1];").arg(i).arg(onsets.at(i));
        mix += QStringLiteral("[d%1]").arg(i);
    }
    const QString wav = work.filePath(QStringLiteral("known.wav"));
    if (!run(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                                   QStringLiteral("error"), QStringLiteral("-y")}
                                           + inputs
                                           + QStringList{QStringLiteral("-filter_complex"),
                                                         filter + mix + QStringLiteral("amix=inputs=%1:normalize=0,apad=pad_dur=1[a]").arg(spoken.size()),
                                                         QStringLiteral("-map"), QStringLiteral("[a]"), QStringLiteral("-ar"),
                                                         QStringLiteral("16000"), QStringLiteral("-ac"), QStringLiteral("1"), wav}))
        return;
    QList<TimedWord> words;
    if (!recognise(wav, &words)) {
        std::printf("timing: transcription failed\n");
        return;
    }
    // Each word's error, and each cue's start against the voice of its first word.
    double wordSum = 0, wordWorst = 0;
    int matched = 0;
    // Each recognised word is lowercased and stripped of every character outside a-z, then scored
    // against the first spoken word equal to it. For example, "Welcome," becomes "welcome" and is
    // compared with 1.0 s. Words that match nothing are skipped, and a word recognised twice
    // counts twice, so matched can exceed eight.
    for (const TimedWord &word : words) {
        const QString plain = word.text.toLower().remove(QRegularExpression(QStringLiteral("[^a-z]")));
        for (int i = 0; i < spoken.size(); ++i) {
            if (spoken.at(i).toLower() == plain) {
                const double error = std::abs(word.start - onsets.at(i) / 1000.0);
                wordSum += error;
                wordWorst = std::max(wordWorst, error);
                ++matched;
                break;
            }
        }
    }
    const QList<CaptionCue> cues = CaptionCues::fromWords(words, 0.0, 1e9);
    double cueSum = 0, cueWorst = 0;
    int cueCount = 0;
    for (const CaptionCue &cue : cues) {
        // A cue is scored only by its first word, matched in the same way. Cues whose first word
        // matches no spoken word stay out of the mean and the worst.
        const QString plain = cue.words.first().text.toLower().remove(QRegularExpression(QStringLiteral("[^a-z]")));
        qsizetype i = -1;
        // A match sets i to k, and because i is then no longer negative the loop stops; without a
        // match i stays -1.
        for (qsizetype k = 0; k < spoken.size() && i < 0; ++k)
            i = spoken.at(k).toLower() == plain ? k : -1;
        if (i < 0)
            continue;
        // For example, a cue starting at 3.45 s whose first word is "today" gives |3.45 - 3.3| =
        // 0.15 s.
        const double error = std::abs(cue.start - onsets.at(i) / 1000.0);
        cueSum += error;
        cueWorst = std::max(cueWorst, error);
        ++cueCount;
    }
    result("words_matched", QStringLiteral("%1/%2").arg(matched).arg(spoken.size()));
    // With nothing matched, the mean prints as -1.000 instead of dividing by zero, while the worst
    // stays 0.000.
    result("word_start_error_mean_s", QString::number(matched ? wordSum / matched : -1, 'f', 3));
    result("word_start_error_worst_s", QString::number(wordWorst, 'f', 3));
    result("cues", QString::number(cueCount));
    result("cue_start_error_mean_s", QString::number(cueCount ? cueSum / cueCount : -1, 'f', 3));
    result("cue_start_error_worst_s", QString::number(cueWorst, 'f', 3));
}

// The speech script is given work/speech and leaves en.wav there. The talk is transcribed, cues
// are built from it, and each cue is checked for line count, line length, speech span and display
// time.
void benchShape(const QDir &work)
{
    const QString speech = work.filePath(QStringLiteral("speech"));
    if (!run(QStringLiteral("sh"), {QStringLiteral(TOVALY_BENCH_SPEECH_SCRIPT), speech}))
        return;
    const QString wav = QDir(speech).filePath(QStringLiteral("en.wav"));
    QList<TimedWord> words;
    if (!recognise(wav, &words)) {
        std::printf("shape: transcription failed\n");
        return;
    }
    const QList<CaptionCue> cues = CaptionCues::fromWords(words, 0.0, 1e9);
    int overTwoLines = 0, longLine = 0, longSpeech = 0, shortCue = 0;
    double shown = 0;
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const CaptionCue &cue = cues.at(i);
        const QStringList lines = cue.lines();
        // The comparison adds 1 when true and 0 when false.
        overTwoLines += lines.size() > 2;
        // The limit comes from each cue's own words, so every cue is checked against its own
        // limit.
        const int limit = CaptionCues::lineLimit(cue.words);
        longLine += std::any_of(lines.cbegin(), lines.cend(), [limit](const QString &l) { return l.size() > limit; });
        // This measures the spoken span from the first word's start to the last word's end, not
        // how long the cue is shown. The 1e-6 keeps a span exactly at kMaxCueSeconds from counting
        // through rounding.
        longSpeech += cue.words.last().end - cue.words.first().start > CaptionCues::kMaxCueSeconds + 1e-6;
        // The last cue is exempt from the short check, because i + 1 < cues.size() fails for it.
        shortCue += i + 1 < cues.size() && cue.end - cue.start < CaptionCues::kMinCueSeconds - 1e-6;
        shown += cue.end - cue.start;
    }
    // The floor of 1 makes an empty cue list give shares of 0 instead of a division by zero.
    const double n = std::max<double>(1, cues.size());
    result("talk_words", QString::number(words.size()));
    result("talk_cues", QString::number(cues.size()));
    result("talk_cue_seconds_mean", QString::number(shown / n, 'f', 2));
    result("talk_share_over_two_lines", QString::number(overTwoLines / n, 'f', 3));
    result("talk_share_line_over_limit", QString::number(longLine / n, 'f', 3));
    result("talk_share_speech_over_3_5s", QString::number(longSpeech / n, 'f', 3));
    result("talk_share_shorter_than_0_7s", QString::number(shortCue / n, 'f', 3));
}

// Reads the en.wav that the shape step's script leaves in work/speech, so "loudness" run on its
// own needs a work directory where shape has already run; otherwise ffmpeg fails and the step
// returns.
void benchLoudness(const QDir &work)
{
    // Five 20-second clips of a 9:16 re-encode of the talk with its sound normalised.
    const QString video = work.filePath(QStringLiteral("talk.mp4"));
    // The speech is input 0 and testsrc2 is input 1. -t 120 limits the output to 120 s, matching
    // durationSec below.
    if (!run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
              QStringLiteral("-i"), work.filePath(QStringLiteral("speech/en.wav")), QStringLiteral("-f"), QStringLiteral("lavfi"),
              QStringLiteral("-i"), QStringLiteral("testsrc2=size=1280x720:rate=30"), QStringLiteral("-t"), QStringLiteral("120"),
              QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
              QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"), video}))
        return;
    // The probe's exit status is not checked; its stdout is passed straight to fromJson.
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), MediaProbeInfo::probeArguments(video));
    probe.waitForFinished(-1);
    ProjectContext project;
    project.videoPath = video;
    project.source = MediaProbeInfo::fromJson(probe.readAllStandardOutput());
    // Width, height and duration are set to the values the encode above was given.
    project.width = 1280;
    project.height = 720;
    project.durationSec = 120;
    QList<int> indices;
    for (int i = 0; i < 5; ++i) {
        ClipInfo clip;
        // The clips start at 5, 27, 49, 71 and 93 s, with 2-s gaps between them, and the last one
        // ends at 113 s, inside the 120-s video.
        clip.startTime = 5.0 + 22.0 * i;
        clip.endTime = clip.startTime + 20.0;
        clip.title = QStringLiteral("clip %1").arg(i + 1);
        project.clips.append(clip);
        indices.append(i);
    }
    const QString out = work.filePath(QStringLiteral("export"));
    // Clears the files of an earlier run in the same work directory.
    QDir(out).removeRecursively();
    VideoExportService service;
    service.setLoudnessNormalisation(true, LoudnessPass::kTargetLufs);
    QEventLoop loop;
    int passed = 0;
    QObject::connect(&service, &VideoExportService::clipVerified, &loop,
                     [&passed](int, bool ok, const QString &reason) {
                         passed += ok;
                         if (!ok)
                             std::printf("check failed: %s\n", qPrintable(reason));
                     });
    QStringList made;
    QObject::connect(&service, &VideoExportService::clipExportFinished, &loop,
                     [&made](int, bool ok, const QString &path) {
                         if (ok)
                             made.append(path);
                     });
    // The loop ends on batchFinished. All three connections use the loop as their context.
    QObject::connect(&service, &VideoExportService::batchFinished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    service.startBatchExport(&project, indices, out, QStringLiteral("9:16"), QStringLiteral("classic"), false,
                             VideoExportService::CropMode::PreciseEncode, false, false);
    loop.exec();
    const qint64 total = clock.elapsed();
    result("loudness_batch_clips_passed", QStringLiteral("%1/5").arg(passed));
    result("loudness_batch_ms", QString::number(total));
    result("loudness_pass_ms", QString::number(service.loudnessMs()));
    // For example, 900 ms of loudness work in a 12000 ms batch gives 0.075. The floor of 1 ms
    // prevents a division by zero.
    result("loudness_share_of_batch", QString::number(double(service.loudnessMs()) / double(std::max<qint64>(total, 1)), 'f', 3));
    // The finished files measured as the output check measures them (goal: within 0.5 LU of the
    // target, true peak at or under the limit).
    double worstOff = 0.0;
    // Starting at -99 lets any measured peak replace it. With no finished files, -99.0 and an
    // offset of 0.0 are printed.
    double worstPeak = -99.0;
    for (const QString &path : std::as_const(made)) {
        QProcess measure;
        measure.start(QStringLiteral("ffmpeg"), LoudnessPass::measureArgs(path, 0.0, 0.0));
        measure.waitForFinished(-1);
        // The measurement is parsed from stderr, where ffmpeg writes its log.
        const LoudnessPass::Measurement m = LoudnessPass::parseMeasurement(measure.readAllStandardError());
        std::printf("clip %s: %.1f LUFS, %.1f dBTP\n", qPrintable(QFileInfo(path).fileName()), m.integrated, m.truePeak);
        worstOff = std::max(worstOff, std::abs(m.integrated - LoudnessPass::kTargetLufs));
        worstPeak = std::max(worstPeak, m.truePeak);
    }
    result("loudness_worst_lu_off_target", QString::number(worstOff, 'f', 1));
    result("loudness_worst_true_peak_dbtp", QString::number(worstPeak, 'f', 1));
}

} // namespace

// Takes the work directory from argv[1], or else uses a temporary directory that is removed on
// exit. argv[2] picks a single step; without it, timing, shape and loudness run in that order. The
// process returns 0 even when a step fails.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    const QDir work(argc > 1 ? QString::fromLocal8Bit(argv[1]) : scratch.path());
    // Creates a work directory that was named but does not exist yet.
    QDir().mkpath(work.path());
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (only.isEmpty() || only == QLatin1String("timing"))
        benchTiming(work);
    if (only.isEmpty() || only == QLatin1String("shape"))
        benchShape(work);
    if (only.isEmpty() || only == QLatin1String("loudness"))
        benchLoudness(work);
    return 0;
}
