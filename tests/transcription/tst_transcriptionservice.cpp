/*
 * Drives TranscriptionService and TranscriptionProgress through table-driven Qt tests that call
 * their static helpers directly with strings, byte arrays and small SRT files. Each _data slot
 * fills rows that its paired slot fetches by column name, so names and types in both must agree.
 * The rows cover reading progress from whisper's standard error, estimating time left, word
 * timings from local and cloud JSON, SRT and verbose JSON transcripts, language and engine choice,
 * and the repetition check that rejects a transcript. Two local helpers build cue-formatted
 * transcripts for the repetition rows.
 */
#include <QTemporaryDir>
#include <QTest>

#include "TestSupport.h"
#include "app/AppSettings.h"
#include "transcription/TranscriptionProgress.h"
#include "transcription/TranscriptionService.h"

namespace {

// Builds one cue line per text, running from second i to second i+1 with two-digit padding; for
// example {"a","b"} gives "[00:00:00.000 --> 00:00:01.000] a" and then "[00:00:01.000 -->
// 00:00:02.000] b".
QString numbered(const QStringList &texts)
{
    QString out;
    for (int i = 0; i < texts.size(); ++i) {
        out += QStringLiteral("[00:00:%1.000 --> 00:00:%2.000] %3\n")
                   .arg(i, 2, 10, QLatin1Char('0'))
                   .arg(i + 1, 2, 10, QLatin1Char('0'))
                   .arg(texts.at(i));
    }
    return out;
}

// Repeats distinct sentences in turn, so cycle(20, 4) holds 4 different lines out of 20 (20%
// unique), and no two neighbours are equal, giving a longest run of 1.
QStringList cycle(int lines, int distinct)
{
    QStringList texts;
    for (int i = 0; i < lines; ++i)
        texts << QStringLiteral("sentence number %1").arg(i % distinct);
    return texts;
}

} // namespace

class TestTranscriptionService : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any row, so the AppSettings writes in languageCode happen only after the
    // home folder has been isolated.
    void initTestCase() { tovaly::test::isolateHome(); }

    // Rows show that parsePercent accepts only the whisper_print_progress_callback prefix and
    // tolerates padding around the line, the '=' and the '%'. It returns -1 for a figure above
    // 100, a missing figure, or the same text inside a cue line.
    void progressLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("percent");
        QTest::newRow("padded") << "whisper_print_progress_callback: progress =  45%" << 45;
        QTest::newRow("three digits") << "whisper_print_progress_callback: progress = 100%" << 100;
        QTest::newRow("unpadded, spaces around") << "  whisper_print_progress_callback: progress=5 % " << 5;
        QTest::newRow("above a hundred") << "whisper_print_progress_callback: progress = 150%" << -1;
        QTest::newRow("other callback") << "whisper_full: progress = 45%" << -1;
        QTest::newRow("no figure") << "whisper_print_progress_callback: progress = %" << -1;
        QTest::newRow("a cue") << "[00:00:00.000 --> 00:00:02.000]   progress = 45%" << -1;
    }

    void progressLines()
    {
        QFETCH(QString, line);
        QFETCH(int, percent);
        QCOMPARE(TranscriptionProgress::parsePercent(line), percent);
    }

    // Standard error arrives in pieces: a line split between two reads counts once it is whole,
    // the last figure of a read wins, and every whole line is kept for the log.
    void progressAcrossReads()
    {
        // pending carries the unfinished tail of a read from one call to the next, and kept
        // collects each completed line, so both must live across all three calls.
        QByteArray pending;
        QByteArray kept;
        // The first read ends mid-line: "main: processing\n" is whole and kept, while the cut
        // progress line stays pending and yields no figure, hence -1.
        QCOMPARE(TranscriptionProgress::takePercent(&pending, "main: processing\nwhisper_print_progr", &kept), -1);
        QCOMPARE(kept, QByteArray("main: processing\n"));
        // This read completes the 10% line, whose CRLF ending is accepted, adds a whole 15% line,
        // and starts a 20% line. It returns 15 because that is the last whole figure, not 10.
        QCOMPARE(TranscriptionProgress::takePercent(&pending, "ess_callback: progress =  10%\r\n"
                                                              "whisper_print_progress_callback: progress =  15%\n"
                                                              "whisper_print_progress_callback: progress =  2", &kept),
                 15);
        QCOMPARE(pending, QByteArray("whisper_print_progress_callback: progress =  2"));
        // "0%\n" completes the pending line to 20% and empties pending.
        QCOMPARE(TranscriptionProgress::takePercent(&pending, "0%\n", &kept), 20);
        QVERIFY(pending.isEmpty());
        QVERIFY(kept.endsWith("progress =  20%\n"));
    }

    // Rows trace remaining time as elapsed × (100 − percent) / percent. For example, 20 s at 25%
    // gives 20 × 75 / 25 = 60 s, shown as 1:00; 10 s at 30% gives 23.3 s, reported as 23; and 600
    // s at 10% gives 5400 s, shown with hours as 1:30:00. A zero percent or zero elapsed time
    // yields -1, and the detail then drops the estimate.
    void timeLeft_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<QString>("detail");
        QTest::newRow("a quarter in 20 s") << qint64(20000) << 25 << 60 << "已转写 25%，预计还需 1:00";
        QTest::newRow("rounded") << qint64(10000) << 30 << 23 << "已转写 30%，预计还需 0:23";
        QTest::newRow("hours") << qint64(600000) << 10 << 5400 << "已转写 10%，预计还需 1:30:00";
        QTest::newRow("done") << qint64(5000) << 100 << 0 << "已转写 100%，预计还需 0:00";
        QTest::newRow("nothing yet") << qint64(5000) << 0 << -1 << "已转写 0%";
        QTest::newRow("no time measured") << qint64(0) << 40 << -1 << "已转写 40%";
    }

    void timeLeft()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(int, percent);
        QFETCH(int, secondsLeft);
        QFETCH(QString, detail);
        // Passes the row's expected secondsLeft, not the computed one, to localDetail, so the
        // formatting is checked apart from the estimate.
        QCOMPARE(TranscriptionProgress::secondsLeft(elapsedMs, percent), secondsLeft);
        QCOMPARE(TranscriptionProgress::localDetail(percent, secondsLeft), detail);
    }

    // whisper-cli's full JSON: words assembled from tokens (a leading space or a Chinese character
    // begins one), special tokens left out; the cloud's words[] beside its segments.
    void wordTimes()
    {
        // The tokens show the word rules: "[_BEG_]" and "[_TT_125]" are dropped, " capt" starts a
        // word that "ioners" extends to "captioners" spanning 1.5–2.1 s, and each Chinese
        // character is its own word. Offsets are in milliseconds.
        const QByteArray full = R"({"transcription": [
            {"offsets": {"from": 1000, "to": 2500}, "text": " Hello caption ers",
             "tokens": [{"text": "[_BEG_]", "offsets": {"from": 1000, "to": 1000}},
                        {"text": " Hello", "offsets": {"from": 1100, "to": 1400}},
                        {"text": " capt", "offsets": {"from": 1500, "to": 1800}},
                        {"text": "ioners", "offsets": {"from": 1800, "to": 2100}},
                        {"text": "[_TT_125]", "offsets": {"from": 2500, "to": 2500}}]},
            {"offsets": {"from": 3000, "to": 4000}, "text": "你好",
             "tokens": [{"text": "你", "offsets": {"from": 3000, "to": 3400}},
                        {"text": "好", "offsets": {"from": 3400, "to": 3900}}]}]})";
        QString transcript;
        QList<TimedWord> words;
        double maxEnd = 0;
        QString error;
        QVERIFY(TranscriptionService::parseWhisperJsonFull(full, &transcript, &words, &maxEnd, &error));
        // The transcript comes from each segment's trimmed text and offsets, not from its tokens.
        QCOMPARE(transcript, QStringLiteral("[00:00:01.000 --> 00:00:02.500] Hello caption ers\n"
                                            "[00:00:03.000 --> 00:00:04.000] 你好\n"));
        // maxEnd is the last segment's end, 4000 ms, not the last token's 3900 ms.
        QCOMPARE(maxEnd, 4.0);
        const QList<TimedWord> expected{{1.1, 1.4, QStringLiteral("Hello")}, {1.5, 2.1, QStringLiteral("captioners")},
                                        {3.0, 3.4, QStringLiteral("你")}, {3.4, 3.9, QStringLiteral("好")}};
        QCOMPARE(words, expected);
        // An empty transcription array fails and also empties words, so words left from the
        // previous call cannot survive.
        QVERIFY(!TranscriptionService::parseWhisperJsonFull(R"({"transcription": []})", &transcript, &words,
                                                            &maxEnd, &error));
        QVERIFY(words.isEmpty());

        // Cloud words lose their leading space, and the empty third word is dropped, which leaves
        // two.
        const QByteArray cloud = R"({"segments": [{"start": 0.5, "end": 1.5, "text": " Hi there"}],
            "words": [{"word": "Hi", "start": 0.5, "end": 0.8}, {"word": " there", "start": 0.9, "end": 1.4},
                      {"word": "", "start": 1.4, "end": 1.5}]})";
        QVERIFY(TranscriptionService::parseVerboseJson(cloud, &transcript, &maxEnd, &error, &words));
        const QList<TimedWord> cloudWords{{0.5, 0.8, QStringLiteral("Hi")}, {0.9, 1.4, QStringLiteral("there")}};
        QCOMPARE(words, cloudWords);
    }

    void srtParsing_data()
    {
        QTest::addColumn<QByteArray>("srt");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<double>("maxEnd");
        // Every row must normalise to these two cues: commas become dots, a cue's lines are
        // trimmed and joined with one space, and the end time 00:01:04,250 gives a maxEnd of
        // 64.25.
        const QString expected = QStringLiteral("[00:00:01.000 --> 00:00:02.500] Hello there\n"
                                                "[00:00:03.000 --> 00:01:04.250] two lines joined\n");
        QTest::newRow("numbered LF")
            << QByteArray("1\n00:00:01,000 --> 00:00:02,500\nHello there\n\n"
                          "2\n00:00:03,000 --> 00:01:04,250\n  two lines  \njoined\n\n")
            << expected << 64.25;
        // Cue numbers are optional, CRLF endings are accepted, dots may replace commas, and the
        // arrow needs no spaces around it.
        QTest::newRow("unnumbered CRLF")
            << QByteArray("00:00:01,000 --> 00:00:02,500\r\nHello there\r\n\r\n"
                          "00:00:03.000-->00:01:04.250\r\ntwo lines\r\njoined\r\n")
            << expected << 64.25;
        // The whitespace-only cue is dropped together with its 9-minute end, which would otherwise
        // push maxEnd to 540. The block without a timing line is skipped.
        QTest::newRow("empty cue and junk skipped")
            << QByteArray("1\n00:00:01,000 --> 00:00:02,500\nHello there\n\n"
                          "2\n00:00:05,000 --> 00:09:00,000\n   \n\n"
                          "not a cue at all\n\n"
                          "3\n00:00:03,000 --> 00:01:04,250\ntwo lines\njoined\n")
            << expected << 64.25;
    }

    void srtParsing()
    {
        QFETCH(QByteArray, srt);
        QTemporaryDir dir;
        const QString path = tovaly::test::writeFile(dir.filePath(QStringLiteral("a.srt")), srt);
        QString transcript;
        QString error;
        // Starts at -1 so that the row proves parseSrtFile writes maxEnd.
        double maxEnd = -1;
        QVERIFY2(TranscriptionService::parseSrtFile(path, &transcript, &maxEnd, &error), qPrintable(error));
        QTEST(transcript, "transcript");
        QTEST(maxEnd, "maxEnd");
    }

    void srtFailures()
    {
        QTemporaryDir dir;
        QString transcript;
        QString error;
        // Starts at 5 so that the last check proves a failed parse resets maxEnd to 0.
        double maxEnd = 5;
        const QString missing = dir.filePath(QStringLiteral("missing.srt"));
        QVERIFY(!TranscriptionService::parseSrtFile(missing, &transcript, &maxEnd, &error));
        QCOMPARE(error, QStringLiteral("无法读取 SRT：%1").arg(missing));

        // A file whose only cue has no text counts as having no valid block.
        const QString empty = tovaly::test::writeFile(dir.filePath(QStringLiteral("e.srt")),
                                                      "1\n00:00:01,000 --> 00:00:02,000\n\n");
        QVERIFY(!TranscriptionService::parseSrtFile(empty, &transcript, &maxEnd, &error));
        QCOMPARE(error, QStringLiteral("SRT 中未解析到有效字幕块：%1").arg(empty));
        QCOMPARE(maxEnd, 0.0);
    }

    void srtTimestamps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");
        // 01:02:03,456 is 3600 + 120 + 3 + 0.456 = 3723.456 s. A fraction of one or two digits is
        // read as tenths or hundredths, hours may exceed two digits, and single-digit fields give
        // 0.
        QTest::newRow("comma") << QStringLiteral("01:02:03,456") << 3723.456;
        QTest::newRow("one digit is hundreds of ms") << QStringLiteral("00:00:01.5") << 1.5;
        QTest::newRow("two digits") << QStringLiteral(" 00:00:01.05 ") << 1.05;
        QTest::newRow("long hours") << QStringLiteral("100:00:00.000") << 360000.0;
        QTest::newRow("garbage") << QStringLiteral("1:2:3.4") << 0.0;
    }

    void srtTimestamps()
    {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        // Adding 1 to both sides keeps qFuzzyCompare usable for the 0.0 row, because it cannot
        // compare a value against zero.
        QVERIFY(qFuzzyCompare(1 + TranscriptionService::srtTimestampToSeconds(text), 1 + seconds));
    }

    // An empty setting resolves to "auto", and so does any of the automatic-detection spellings in
    // any case or padding; other codes are lowercased.
    void languageCode_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("code");
        QTest::newRow("empty") << QString() << QStringLiteral("auto");
        QTest::newRow("AUTO padded") << QStringLiteral("  AUTO ") << QStringLiteral("auto");
        QTest::newRow("Detect") << QStringLiteral("Detect") << QStringLiteral("auto");
        QTest::newRow("chinese auto") << QStringLiteral("自动") << QStringLiteral("auto");
        QTest::newRow("EN") << QStringLiteral("EN") << QStringLiteral("en");
        QTest::newRow("zh") << QStringLiteral("zh") << QStringLiteral("zh");
    }

    void languageCode()
    {
        QFETCH(QString, setting);
        // Writes the setting that resolvedWhisperLanguageCode reads back, so each row overwrites
        // the one before.
        AppSettings::setWhisperLanguage(setting);
        QTEST(TranscriptionService::resolvedWhisperLanguageCode(), "code");
    }

    void engineChoice_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("cloud");
        QTest::addColumn<int>("engine");
        // t is the 25 MiB threshold given to chooseEngine as 25, that is 26214400 bytes. With both
        // engines available, a file of exactly t goes to the cloud and one byte less stays local;
        // a missing engine forces the other one, or None.
        const qint64 t = 25LL * 1048576;
        using E = TranscriptionService::Engine;
        QTest::newRow("exactly T goes to cloud") << t << true << true << int(E::Cloud);
        QTest::newRow("one byte less stays local") << t - 1 << true << true << int(E::Local);
        QTest::newRow("large without key stays local") << 10 * t << true << false << int(E::Local);
        QTest::newRow("no local kit") << qint64(10) << false << true << int(E::Cloud);
        QTest::newRow("nothing") << qint64(10) << false << false << int(E::None);
    }

    void engineChoice()
    {
        QFETCH(qint64, bytes);
        QFETCH(bool, local);
        QFETCH(bool, cloud);
        // The engine is compared as an int because the column is declared int.
        QTEST(int(TranscriptionService::chooseEngine(bytes, 25, local, cloud)), "engine");
    }

    void cloudTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // Milliseconds are truncated, not rounded, so the floating-point value of 2.3 s prints
        // .299. Hours are not capped at two digits.
        QTest::newRow("2.3 truncates") << 2.3 << QStringLiteral("00:00:02.299");
        QTest::newRow("1h 2m 5.5s") << 3725.5 << QStringLiteral("01:02:05.500");
        QTest::newRow("100 hours") << 360000.0 << QStringLiteral("100:00:00.000");
        QTest::newRow("zero") << 0.0 << QStringLiteral("00:00:00.000");
    }

    void cloudTime()
    {
        QFETCH(double, seconds);
        QTEST(TranscriptionService::formatCloudTime(seconds), "text");
    }

    void verboseJson_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("result"); // transcript or error
        QTest::addColumn<double>("maxEnd");
        // Segment texts are trimmed, the whitespace-only middle segment is skipped, and maxEnd is
        // the last end, 6.5.
        QTest::newRow("segments")
            << QByteArray(R"({"text":"x","segments":[{"start":0,"end":2.3,"text":" Hi "},)"
                          R"({"start":2.3,"end":4,"text":"  "},{"start":4,"end":6.5,"text":"there"}]})")
            << true
            << QStringLiteral("[00:00:00.000 --> 00:00:02.299] Hi\n[00:00:04.000 --> 00:00:06.500] there\n")
            << 6.5;
        // With only top-level text, the single cue gets the fixed end 99:99:99.999 while maxEnd
        // stays 0.
        QTest::newRow("text only") << QByteArray(R"({"text":" hello "})") << true
                                   << QStringLiteral("[00:00:00.000 --> 99:99:99.999] hello\n") << 0.0;
        // A segments array that is present but empty takes precedence over text and fails.
        QTest::newRow("empty segments beat text") << QByteArray(R"({"text":"hello","segments":[]})") << false
                                                  << QStringLiteral("Whisper API 返回无有效 segment") << 0.0;
        QTest::newRow("unrecognised") << QByteArray(R"({"duration":3})") << false
                                      << QStringLiteral("Whisper API 返回格式无法识别") << 0.0;
    }

    void verboseJson()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, result);
        QString transcript;
        QString error;
        double maxEnd = 0;
        QCOMPARE(TranscriptionService::parseVerboseJson(body, &transcript, &maxEnd, &error), ok);
        // The result column holds the transcript on success and the error text on failure.
        QCOMPARE(ok ? transcript : error, result);
        QTEST(maxEnd, "maxEnd");
    }

    void verboseJsonNotJson()
    {
        QString transcript;
        QString error;
        double maxEnd = 0;
        // Non-JSON input fails with an error that starts with a fixed prefix, followed by the
        // parser's message.
        QVERIFY(!TranscriptionService::parseVerboseJson("<html>", &transcript, &maxEnd, &error));
        QVERIFY(error.startsWith(QStringLiteral("Whisper API 返回 JSON 解析失败: ")));
    }

    void repetitionCheck_data()
    {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<bool>("rejected");
        QTest::addColumn<QString>("reason");
        // Lines are compared without regard to case: the six spellings of "same thing" form a run
        // of 6 in 8 lines. The unique lines a, same thing and b make 3/8 = 37.5%, reported as 38%.
        QStringList six = {QStringLiteral("a"), QStringLiteral("Same thing"), QStringLiteral("same thing"),
                           QStringLiteral("SAME THING"), QStringLiteral("same thing"),
                           QStringLiteral("Same Thing"), QStringLiteral("same thing"), QStringLiteral("b")};
        QTest::newRow("run of six in eight lines") << numbered(six) << true
            << QStringLiteral("检测到高度重复字幕（最长连续相同 6 句，唯一句占比 38%）");
        // Replacing the sixth repeat with "c" cuts the run to 5 and raises uniqueness to 4/8 =
        // 50%, which passes.
        QStringList five = six;
        five[6] = QStringLiteral("c");
        QTest::newRow("run of five") << numbered(five) << false << QString();
        // Four sentences over 20 lines are 20% unique and are rejected on that ratio alone, with a
        // run of only 1; five sentences at 25% pass.
        QTest::newRow("twenty lines of four sentences") << numbered(cycle(20, 4)) << true
            << QStringLiteral("检测到高度重复字幕（最长连续相同 1 句，唯一句占比 20%）");
        QTest::newRow("twenty lines of five sentences") << numbered(cycle(20, 5)) << false << QString();
        // Seven identical lines pass despite a run of 7, while the eight plain lines below are
        // rejected at 1/8 = 12.5%, shown as 13%. So text without cue timings is still split into
        // lines.
        QTest::newRow("seven identical lines") << numbered(QStringList(7, QStringLiteral("x"))) << false
                                               << QString();
        QTest::newRow("plain lines without cues") << QStringList(8, QStringLiteral("again")).join('\n')
                                                  << true
            << QStringLiteral("检测到高度重复字幕（最长连续相同 8 句，唯一句占比 13%）");
    }

    void repetitionCheck()
    {
        QFETCH(QString, transcript);
        QString reason;
        // reason is compared even for accepted transcripts, where it must stay empty.
        QTEST(TranscriptionService::looksLikeHallucinatedTranscript(transcript, &reason), "rejected");
        QTEST(reason, "reason");
    }
};

// Runs without a GUI application, since nothing here creates widgets.
QTEST_GUILESS_MAIN(TestTranscriptionService)
#include "tst_transcriptionservice.moc"
