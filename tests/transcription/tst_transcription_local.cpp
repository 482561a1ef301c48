/*
 * These tests cover the local transcription path. TranscriptionService extracts the audio with
 * ffmpeg into a temporary WAV, runs whisper-cli on it, and turns the SRT it writes into the
 * project's timestamped transcript and duration. Full runs use the offline recogniser on fixture
 * videos. Other tests put small shell scripts or prepared failing programs in whisper-cli's place
 * to control exit codes, output and progress lines. init() resets every setting the tests touch,
 * so each test function starts with the recogniser, no API key and no language. Failure messages
 * are compared exactly or by regular expression, because each failure path has its own wording.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "SpeechChecks.h"
#include "TestSupport.h"
#include "TranscriptionRun.h"
#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "diagnostics/FileLogSink.h"
#include "transcription/TranscriptionService.h"

// The local road from a video to a stored transcript, with the real ffmpeg and the offline
// whisper-cli stand-in (Whisper base through faster-whisper), and the ways that road can fail.
namespace {

// Flushes the log and returns the last WAV path it mentions, so a test can check afterwards that
// the run's temporary directory was removed. It returns an empty string if the log cannot be
// opened or names no WAV.
QString lastWavPathFromLog()
{
    FileLogSink::instance().flush();
    QFile log(FileLogSink::instance().currentLogFilePath());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression wav(QStringLiteral("WAV=(\\S+tovaly\\.wav)"));
    QString path;
    auto it = wav.globalMatch(QString::fromUtf8(log.readAll()));
    // Each match overwrites path, so the most recent run's WAV wins.
    while (it.hasNext())
        path = it.next().captured(1);
    return path;
}

// A whisper-cli of a few shell lines ("-m model -f wav -osrt -l lang": the WAV is the 4th argument).
QString scriptedWhisper(const QTemporaryDir &dir, const QByteArray &body)
{
    // The shebang makes the shell run the body. Scripts write their SRT to "$4.srt", the WAV path
    // with .srt appended, which is where the service looks for it.
    const QString path = tovaly::test::writeFile(dir.filePath(QStringLiteral("whisper-cli")), "#!/bin/sh\n" + body);
    // Owner execute permission is added so the service can start the file as a program.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
    return path;
}

} // namespace

class TestTranscriptionLocal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        QVERIFY(QFileInfo::exists(tovaly::test::fixturePath(QStringLiteral("speech.mp4"))));
    }

    void init()
    {
        // Cleared so that an ffmpeg path set by a failures() row does not carry into the next
        // test.
        AppSettings::setFfmpegExecutable(QString());
        AppSettings::setWhisperExecutable(QStringLiteral(TOVALY_WHISPER_STANDIN));
        AppSettings::setWhisperModelPath(QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL));
        // With no API key, a refused local start cannot fall back to the cloud, so every run here
        // is local.
        AppSettings::setWhisperApiKey(QString());
        AppSettings::setWhisperLanguage(QString());
    }

    void speechVideoToTranscript()
    {
        ProjectContext project;
        project.videoPath = tovaly::test::fixturePath(QStringLiteral("speech.mp4"));
        project.durationSec = 10; // shorter than the audio: raised to the last cue's end
        QSignalSpy stages(&project, &ProjectContext::stageChanged);

        const auto run = tovaly::test::runTranscription(project);
        QCOMPARE(run.finishedCount, 1);
        QVERIFY2(run.ok, qPrintable(run.message));
        // The success message embeds the transcript's character count.
        QCOMPARE(run.message, QStringLiteral("语音转写完成，共 %1 字符").arg(project.transcript.size()));
        QCOMPARE(project.stage(), ProjectContext::Stage::Idle);
        QCOMPARE(stages.count(), 2); // Transcribing, then Idle

        // Real words, in order, inside the 26 s of audio.
        QVERIFY2(tovaly::test::timelineProblem(project.transcript, 26.0).isEmpty(),
                 qPrintable(tovaly::test::timelineProblem(project.transcript, 26.0) + '\n' + project.transcript));
        const QStringList missing =
            tovaly::test::missingWords(tovaly::test::transcriptText(project.transcript), tovaly::test::englishKeyWords());
        QVERIFY2(missing.size() <= 1, qPrintable(missing.join(',') + QStringLiteral(" missing in\n") + project.transcript));
        const QStringList lines = project.transcript.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 2, qPrintable(project.transcript)); // the pauses split it
        // mid(18, 12) takes the end time, which starts after "[", the start time and " --> ".
        const double lastEnd = TranscriptionService::srtTimestampToSeconds(lines.last().mid(18, 12));
        // The preset 10 s was raised to the last cue's end, rounded up to a whole second.
        QCOMPARE(project.durationSec, int(std::ceil(lastEnd)));

        const QString wav = lastWavPathFromLog();
        QVERIFY(!wav.isEmpty());
        // The WAV's whole directory, not just the file, must be gone after the run.
        QVERIFY(!QFileInfo::exists(QFileInfo(wav).absolutePath())); // temporary files removed
    }

    // Mandarin asked for explicitly: Chinese characters, some of the words spoken. espeak-ng's
    // Mandarin is hard to understand even for people, so one key word is enough here.
    void mandarinVideoToTranscript()
    {
        AppSettings::setWhisperLanguage(QStringLiteral("zh"));
        ProjectContext project;
        project.videoPath = tovaly::test::fixturePath(QStringLiteral("speech_zh.mp4"));
        const auto run = tovaly::test::runTranscription(project);
        QVERIFY2(run.ok, qPrintable(run.message));
        QVERIFY2(tovaly::test::timelineProblem(project.transcript, 13.2).isEmpty(),
                 qPrintable(tovaly::test::timelineProblem(project.transcript, 13.2)));
        const QString text = tovaly::test::transcriptText(project.transcript);
        QVERIFY2(tovaly::test::chineseShare(text) >= 0.7, qPrintable(text));
        const QStringList keyWords = tovaly::test::mandarinKeyWords();
        // It passes if even one key word is found, that is, if fewer are missing than there are
        // key words.
        QVERIFY2(tovaly::test::missingWords(text, keyWords).size() < keyWords.size(), qPrintable(text));
    }

    // Sound without speech (a steady tone): the recogniser succeeds without a cue, as whisper-cli
    // does, and the user learns that the SRT held nothing.
    void soundWithoutSpeech()
    {
        AppSettings::setWhisperLanguage(QStringLiteral("auto"));
        ProjectContext project;
        project.videoPath = tovaly::test::fixturePath(QStringLiteral("sample_16x9.mp4"));
        const auto run = tovaly::test::runTranscription(project);
        QVERIFY(!run.ok);
        // The run fails with the no-valid-cue message rather than succeeding with an empty
        // transcript.
        QVERIFY2(run.message.startsWith(QStringLiteral("SRT 中未解析到有效字幕块：")), qPrintable(run.message));
        QVERIFY(project.transcript.isEmpty());
    }

    // The stand-in's own refusals reach the user with its exit code and its words.
    void engineRefusals_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("venv");
        QTest::addColumn<QString>("message"); // a regular expression
        // Language "xx" is refused with exit code 4, and the program's stderr line follows the
        // message.
        QTest::newRow("unsupported language") << QStringLiteral("xx") << QString()
                                              << QStringLiteral("^whisper-cli 非正常退出（退出码 4）。error: unknown language 'xx'$");
        QTest::newRow("engine not installed")
            << QString() << QStringLiteral("/nonexistent/venv")
            << QStringLiteral("^whisper-cli 非正常退出（退出码 8）。error: the speech engine's Python environment is "
                              "missing \\(/nonexistent/venv\\): run scripts/install-deps.sh");
    }

    void engineRefusals()
    {
        QFETCH(QString, language);
        QFETCH(QString, venv);
        QFETCH(QString, message);
        AppSettings::setWhisperLanguage(language);
        if (!venv.isEmpty())
            qputenv("TOVALY_WHISPER_VENV", venv.toUtf8());
        ProjectContext project;
        project.videoPath = tovaly::test::fixturePath(QStringLiteral("speech.mp4"));
        const auto run = tovaly::test::runTranscription(project, 60000);
        // Unset after every row, set or not, so the environment variable cannot leak into later
        // tests.
        qunsetenv("TOVALY_WHISPER_VENV");
        QCOMPARE(run.finishedCount, 1);
        QVERIFY(!run.ok);
        // message is a regular expression, which is why the parentheses around the venv path are
        // escaped in its row.
        QVERIFY2(QRegularExpression(message).match(run.message).hasMatch(), qPrintable(run.message));
        QVERIFY(project.transcript.isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("ffmpeg");
        QTest::addColumn<QString>("whisper");
        QTest::addColumn<QString>("message"); // a regular expression
        const QString speech = QStringLiteral("speech.mp4");
        // Either of two wordings is accepted for an ffmpeg that cannot be started.
        QTest::newRow("no ffmpeg") << speech << QStringLiteral("/nonexistent/ffmpeg") << QString()
                                   << QStringLiteral("^ffmpeg：无法启动（FailedToStart|^无法启动 ffmpeg");
        // no_audio.mp4 makes the extraction step fail; its exit code is not fixed, so it is
        // matched with \d+.
        QTest::newRow("video without audio") << QStringLiteral("no_audio.mp4") << QString() << QString()
                                             << QStringLiteral("^FFmpeg 抽取音频失败（退出码 \\d+）。");
        // The crash message must end exactly with the program's output, which the $ anchor
        // enforces.
        QTest::newRow("whisper crashes") << speech << QString() << QStringLiteral("fake-crash")
                                         << QStringLiteral("^whisper-cli 进程崩溃（退出码 \\d+）。about to crash$");
        // The message names the SRT path that was tried, the WAV path with .srt appended.
        QTest::newRow("whisper writes nothing") << speech << QString() << QStringLiteral("fake-no-output")
                                                << QStringLiteral("^未找到 whisper 生成的 SRT（尝试过 .*tovaly\\.wav\\.srt）。$");
        // For exit code 13 the message continues with the program's output, here beginning with
        // "[out#0]".
        QTest::newRow("whisper exits 13") << speech << QString() << QStringLiteral("fake-exit13")
                                          << QStringLiteral("^whisper-cli 非正常退出（退出码 13）。\\[out#0\\]");
    }

    void failures()
    {
        QFETCH(QString, video);
        QFETCH(QString, ffmpeg);
        QFETCH(QString, whisper);
        QFETCH(QString, message);
        // Empty columns keep init()'s setting for that program.
        if (!ffmpeg.isEmpty())
            AppSettings::setFfmpegExecutable(ffmpeg);
        if (!whisper.isEmpty())
            AppSettings::setWhisperExecutable(tovaly::test::fakeProgram(whisper));

        ProjectContext project;
        project.videoPath = tovaly::test::fixturePath(video);
        const auto run = tovaly::test::runTranscription(project, 60000);
        QCOMPARE(run.finishedCount, 1);
        QVERIFY(!run.ok);
        QVERIFY2(QRegularExpression(message).match(run.message).hasMatch(), qPrintable(run.message));
        QCOMPARE(project.stage(), ProjectContext::Stage::Idle);
        QVERIFY(project.transcript.isEmpty());
    }

    // A whisper-cli that fails without a word on stderr: the user gets the hint about the kit.
    void silentFailureGivesTheHint()
    {
        QTemporaryDir dir;
        AppSettings::setWhisperExecutable(scriptedWhisper(dir, "exit 3\n"));
        ProjectContext project;
        project.videoPath = tovaly::test::fixturePath(QStringLiteral("speech.mp4"));
        const auto run = tovaly::test::runTranscription(project, 60000);
        QCOMPARE(run.finishedCount, 1);
        QVERIFY(!run.ok);
        // With empty stderr, the message carries a fixed hint about the tool files and the model
        // in place of the program's own words.
        QCOMPARE(run.message, QStringLiteral("whisper-cli 非正常退出（退出码 3）。无 stderr。请确认 tools 内 whisper-cli.exe "
                                             "与 whisper.dll、ggml.dll 等为同一 zip，且 ggml 模型与 whisper 版本匹配。"));
    }

    // The last cue's end raises a shorter project duration; it never lowers one, and an end of at
    // most 0.1 s changes nothing.
    void durationFollowsTheLastCue_data()
    {
        QTest::addColumn<QByteArray>("lastEnd");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        // 1:35.2 is 95.2 s, so a duration of 90 is raised to 96.
        QTest::newRow("raised to the next second") << QByteArray("00:01:35,200") << 90 << 96;
        // 120 already exceeds 95.2 s, so it stays.
        QTest::newRow("never lowered") << QByteArray("00:01:35,200") << 120 << 120;
        // An end of exactly 12.000 s gives 12, with no extra second.
        QTest::newRow("whole second") << QByteArray("00:00:12,000") << 0 << 12;
        // An end of 0.05 s leaves a zero duration at 0.
        QTest::newRow("0.05 s changes nothing") << QByteArray("00:00:00,050") << 0 << 0;
        QTest::newRow("0.1 s changes nothing") << QByteArray("00:00:00,100") << 0 << 0;
        // 0.101 s is just past the 0.1 s limit and rounds up to 1.
        QTest::newRow("just above 0.1 s") << QByteArray("00:00:00,101") << 0 << 1;
    }

    void durationFollowsTheLastCue()
    {
        QFETCH(QByteArray, lastEnd);
        QFETCH(int, before);
        QFETCH(int, after);
        QTemporaryDir dir;
        AppSettings::setWhisperExecutable(scriptedWhisper(
            dir, "printf '1\\n00:00:00,000 --> " + lastEnd + "\\nA short line of speech.\\n\\n' > \"$4.srt\"\n"));
        ProjectContext project;
        project.videoPath = tovaly::test::fixturePath(QStringLiteral("speech.mp4"));
        project.durationSec = before;
        const auto run = tovaly::test::runTranscription(project, 60000);
        QVERIFY2(run.ok, qPrintable(run.message));
        // The stored line ends with the cue's text after the closing bracket of its time span.
        QVERIFY(project.transcript.endsWith(QStringLiteral("] A short line of speech.\n")));
        QCOMPARE(project.durationSec, after);
    }

    void refusedStarts()
    {
        TranscriptionService service;
        QSignalSpy finished(&service, &TranscriptionService::finished);
        ProjectContext project;
        // Ready is set first so the test can show that refusals leave the stage unchanged.
        project.setStage(ProjectContext::Stage::Ready);
        service.startTranscription(&project);
        // With no videoPath the refusal is emitted during the call itself, so the spy already
        // holds it without waiting.
        QCOMPARE(finished.last().at(1).toString(), QStringLiteral("请先导入视频文件。"));

        project.videoPath = tovaly::test::fixturePath(QStringLiteral("speech.mp4"));
        AppSettings::setWhisperExecutable(QStringLiteral("/nonexistent/whisper"));
        AppSettings::setWhisperModelPath(QStringLiteral("/nonexistent/model"));
        service.startTranscription(&project);
        // With no usable local program or model and no API key, the start is refused, and the
        // message begins with that reason.
        QVERIFY(finished.last().at(1).toString().startsWith(QStringLiteral("本地转写未配置且 Whisper API Key 为空。")));
        // Two signals, one refusal per call: neither run started.
        QCOMPARE(finished.count(), 2);
        QCOMPARE(project.stage(), ProjectContext::Stage::Ready); // refusals leave the stage alone
    }

    // "-pp" is passed last; the progress lines whisper-cli writes become figures with a time left.
    void progressLinesBecomeFigures()
    {
        QTemporaryDir dir;
        // The script exits 7 unless -pp is its 9th argument. Its 50% line is split across two
        // writes with pauses between them, so the service has to join a partial stderr line before
        // it reads the figure.
        AppSettings::setWhisperExecutable(scriptedWhisper(
            dir, "[ \"$9\" = \"-pp\" ] || exit 7\n"
                 "echo 'whisper_print_progress_callback: progress =  25%' >&2\n"
                 "sleep 0.3\n"
                 "printf 'whisper_print_progress_callback: progr' >&2\n"
                 "sleep 0.3\n"
                 "echo 'ess =  50%' >&2\n"
                 "sleep 0.3\n"
                 "echo 'whisper_print_progress_callback: progress = 100%' >&2\n"
                 "printf '1\\n00:00:00,000 --> 00:00:02,000\\nA short line of speech.\\n\\n' > \"$4.srt\"\n"));
        ProjectContext project;
        project.videoPath = tovaly::test::fixturePath(QStringLiteral("speech.mp4"));
        TranscriptionService service;
        QSignalSpy progress(&service, &TranscriptionService::progressValue);
        QSignalSpy finished(&service, &TranscriptionService::finished);
        service.startTranscription(&project);
        QVERIFY(finished.wait(120000));
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        QList<int> percents;
        for (const QList<QVariant> &args : std::as_const(progress))
            percents.append(args.at(0).toInt());
        // Exactly three figures: the split 50% line is counted once.
        QCOMPARE(percents, (QList<int>{25, 50, 100}));
        QVERIFY(progress.at(0).at(1).toInt() >= 0);
        // At 100% the second argument is 0, matching the 0:00 shown in the text.
        QCOMPARE(progress.at(2).at(1).toInt(), 0);
        QCOMPARE(progress.at(2).at(2).toString(), QStringLiteral("已转写 100%，预计还需 0:00"));
    }

    void secondStartIsIgnoredAndNewImportDropsResult()
    {
        QTemporaryDir dir;
        AppSettings::setWhisperExecutable(scriptedWhisper(
            dir, "printf '1\\n00:00:00,000 --> 00:00:02,000\\nA short line of speech.\\n\\n' > \"$4.srt\"\n"));
        ProjectContext project;
        project.videoPath = tovaly::test::fixturePath(QStringLiteral("speech.mp4"));
        TranscriptionService service;
        QSignalSpy finished(&service, &TranscriptionService::finished);
        service.startTranscription(&project);
        // A second call while the first run is going emits nothing, so finished is still empty.
        service.startTranscription(&project);
        QVERIFY(finished.isEmpty());
        // A new video is imported while the first one is being transcribed.
        project.videoPath = tovaly::test::fixturePath(QStringLiteral("no_audio.mp4"));
        QVERIFY(finished.wait(240000));
        // A short extra wait lets a second finished signal be counted if one came.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(1).toString(),
                 QStringLiteral("转写期间导入了新的视频，已丢弃上一个视频的转写结果。请重新开始生成。"));
        // The discarded result never reaches the project.
        QVERIFY(project.transcript.isEmpty());
    }
};

// A QCoreApplication is enough, since no widget is built here.
QTEST_GUILESS_MAIN(TestTranscriptionLocal)
#include "tst_transcription_local.moc"
