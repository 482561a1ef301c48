/*
 * Runs the whisper-cli compatible program at TOVALY_WHISPER_STANDIN directly, with whisper-cli's
 * arguments, on WAV files made by ffmpeg in initTestCase and on a speech fixture. Each refusal row
 * pairs a bad model, language, input or Python environment with an expected exit code and a stderr
 * pattern. Every case checks that no stale or partial subtitle file survives. noSpeech expects
 * success with an empty SRT, and unclearSpeech expects short, repeatable output from audio that
 * makes the recogniser loop. wordTimesOnVoiceOnsets builds speech with known word onsets and
 * compares them with the token times in the -ojf JSON.
 */
#include <QtTest>

#include "TestSupport.h"

// The whisper-cli stand-in on its own: what it refuses, with which exit code and words, and that a
// refused run never leaves a subtitle file behind (an older one is removed first); and that speech
// it cannot make out does not come back as a runaway repetition loop.
class tst_WhisperCli final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusals_data();
    void refusals();
    void noSpeech_data();
    void noSpeech();
    void unclearSpeech_data();
    void unclearSpeech();
    void wordTimesOnVoiceOnsets();

private:
    QString wav(const QString &name, const QStringList &ffmpegInput, const QStringList &ffmpegOutput);

    // Every generated WAV, model description and venv lives here; refusals resolves relative row
    // paths against it and runs the program with it as the working directory.
    QTemporaryDir m_dir;
    QString m_tone;
};

// Runs ffmpeg with a lavfi source: the input options follow "-i", the output options come next and
// the path comes last.
QString tst_WhisperCli::wav(const QString &name, const QStringList &ffmpegInput, const QStringList &ffmpegOutput)
{
    const QString path = m_dir.filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-y"),
                                                       QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                       QStringLiteral("-f"), QStringLiteral("lavfi"),
                                                       QStringLiteral("-i")}
                                               + ffmpegInput + ffmpegOutput + QStringList{path});
    // Returns an empty string on timeout or a non-zero exit, so callers check isEmpty() to detect
    // failure.
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        return {};
    return path;
}

void tst_WhisperCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The real model is needed by every case that leaves the model column empty.
    QVERIFY2(QFileInfo::exists(QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL)),
             "the speech engine is not installed: run scripts/install-deps.sh");
    // 16 kHz mono 16-bit PCM is the only layout the program accepts; the stereo and float files
    // below break one part of it each.
    const QStringList pcm16k{QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-ac"),
                             QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")};
    m_tone = wav(QStringLiteral("tone.wav"), {QStringLiteral("sine=frequency=440:duration=1")}, pcm16k);
    QVERIFY(!m_tone.isEmpty());
    // Two seconds of digital silence for the silent-WAV row of noSpeech.
    QVERIFY(!wav(QStringLiteral("silent.wav"), {QStringLiteral("anullsrc=r=16000:cl=mono"), QStringLiteral("-t"),
                                                QStringLiteral("2")}, pcm16k).isEmpty());
    // A duration of 0 gives a WAV with a header and no samples, the empty-WAV row of noSpeech.
    QVERIFY(!wav(QStringLiteral("empty.wav"), {QStringLiteral("anullsrc=r=16000:cl=mono"), QStringLiteral("-t"),
                                               QStringLiteral("0")}, pcm16k).isEmpty());
    // Right encoding but wrong rate and channel count, expected to be refused with exit code 5 and
    // a message giving both.
    QVERIFY(!wav(QStringLiteral("stereo44k.wav"), {QStringLiteral("sine=frequency=440:duration=1")},
                 {QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-ac"), QStringLiteral("2"),
                  QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}).isEmpty());
    // Float samples at the right rate, expected to fail as an unreadable WAV.
    QVERIFY(!wav(QStringLiteral("float.wav"), {QStringLiteral("sine=frequency=440:duration=1")},
                 {QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-ac"), QStringLiteral("1"),
                  QStringLiteral("-c:a"), QStringLiteral("pcm_f32le")}).isEmpty());
    // Has a .wav name but text content.
    tovaly::test::writeFile(m_dir.filePath(QStringLiteral("text.wav")), "not a wave file at all");

    // A model folder with the right names and nothing loadable in them, and descriptions of it.
    QDir().mkpath(m_dir.filePath(QStringLiteral("corrupt")));
    // All three expected file names are present, so the failure must come from loading them, not
    // from a missing file.
    for (const char *name : {"model.bin", "config.json", "tokenizer.json"})
        tovaly::test::writeFile(m_dir.filePath(QStringLiteral("corrupt/") + QLatin1String(name)), "garbage");
    // Points at the corrupt folder through its folder key.
    tovaly::test::writeFile(m_dir.filePath(QStringLiteral("corrupt.model")), "folder = corrupt\n");
    // A description with a valid-looking key but no folder key.
    tovaly::test::writeFile(m_dir.filePath(QStringLiteral("nofolder.model")), "compute_type = int8\n");
    // Eight bytes that are not a text description; either message in the row's pattern is
    // accepted.
    tovaly::test::writeFile(m_dir.filePath(QStringLiteral("ggml-base.bin")), QByteArray("lmgg\0\0\0\x01", 8));
    // A folder with none of the three files, for the lacks-files message.
    QDir().mkpath(m_dir.filePath(QStringLiteral("empty-folder")));

    // An environment whose Python has no speech engine in it.
    QDir().mkpath(m_dir.filePath(QStringLiteral("bare-venv/bin")));
    // Python runs but has none of the engine's packages, giving the broken-environment refusal.
    QVERIFY(QFile::link(QStringLiteral("/usr/bin/python3"), m_dir.filePath(QStringLiteral("bare-venv/bin/python3"))));
}

void tst_WhisperCli::refusals_data()
{
    QTest::addColumn<QString>("model"); // relative to the test folder, or empty for the real one
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("venv");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // a regular expression on standard error

    const QString tone = QStringLiteral("tone.wav");
    // nothing-here.model is never created, so this row checks the plain not-found path.
    QTest::newRow("model missing") << QStringLiteral("nothing-here.model") << tone << QStringLiteral("en") << QString()
                                   << 3 << QStringLiteral("error: failed to initialize whisper context: model '.*nothing-here.model' not found");
    QTest::newRow("model folder without files") << QStringLiteral("empty-folder") << tone << QStringLiteral("en") << QString()
                                                << 3 << QStringLiteral("error: failed to initialize whisper context: model folder '.*empty-folder' lacks model.bin, config.json, tokenizer.json");
    QTest::newRow("description names no folder") << QStringLiteral("nofolder.model") << tone << QStringLiteral("en")
                                                 << QString() << 3 << QStringLiteral("names no 'folder'");
    QTest::newRow("a ggml model file") << QStringLiteral("ggml-base.bin") << tone << QStringLiteral("en") << QString()
                                       << 3 << QStringLiteral("is not a model description|cannot read model file");
    QTest::newRow("corrupt model") << QStringLiteral("corrupt.model") << tone << QStringLiteral("en") << QString()
                                   << 3 << QStringLiteral("error: failed to initialize whisper context: cannot load model '.*corrupt'");
    // An unknown language uses its own exit code 4, apart from the model codes (3) and the input
    // codes (5).
    QTest::newRow("unsupported language") << QString() << tone << QStringLiteral("klingon") << QString()
                                          << 4 << QStringLiteral("error: unknown language 'klingon'");
    // Parentheses are escaped because the message column is a regular expression.
    QTest::newRow("44.1 kHz stereo") << QString() << QStringLiteral("stereo44k.wav") << QStringLiteral("en") << QString()
                                     << 5 << QStringLiteral("44100 Hz, 2 channel\\(s\\), 16-bit; expected 16 kHz mono 16-bit PCM");
    QTest::newRow("float samples") << QString() << QStringLiteral("float.wav") << QStringLiteral("en") << QString()
                                   << 5 << QStringLiteral("error: failed to read WAV file '.*float.wav'");
    QTest::newRow("not a WAV") << QString() << QStringLiteral("text.wav") << QStringLiteral("auto") << QString()
                               << 5 << QStringLiteral("error: failed to read WAV file '.*text.wav'");
    QTest::newRow("no such WAV") << QString() << QStringLiteral("absent.wav") << QStringLiteral("auto") << QString()
                                 << 5 << QStringLiteral("error: failed to read WAV file '.*absent.wav'");
    // An absolute venv path is used as given; this one does not exist, giving exit code 8.
    QTest::newRow("engine missing") << QString() << tone << QStringLiteral("en") << QStringLiteral("/nonexistent/venv")
                                    << 8 << QStringLiteral("Python environment is missing \\(/nonexistent/venv\\): run scripts/install-deps.sh");
    // Relative, so it resolves to the bare-venv built in initTestCase.
    QTest::newRow("engine broken") << QString() << tone << QStringLiteral("en") << QStringLiteral("bare-venv")
                                   << 8 << QStringLiteral("Python environment is broken \\(.*\\): run scripts/install-deps.sh");
}

void tst_WhisperCli::refusals()
{
    QFETCH(QString, model);
    QFETCH(QString, input);
    QFETCH(QString, language);
    QFETCH(QString, venv);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    // The program writes its subtitles to the input path plus ".srt", and to a ".part" file while
    // working.
    const QString wavPath = m_dir.filePath(input);
    const QString srt = wavPath + QStringLiteral(".srt");
    if (venv.isEmpty()) // the launcher refuses a missing engine before anything is touched
        tovaly::test::writeFile(srt, "1\n00:00:00,000 --> 00:00:01,000\nan older result\n\n");

    QProcess whisper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only rows that name a venv set TOVALY_WHISPER_VENV; the others inherit the caller's
    // environment.
    if (!venv.isEmpty())
        env.insert(QStringLiteral("TOVALY_WHISPER_VENV"), venv.startsWith('/') ? venv : m_dir.filePath(venv));
    whisper.setProcessEnvironment(env);
    whisper.setWorkingDirectory(m_dir.path());
    // An empty model column means the installed model; others resolve under the test folder.
    whisper.start(QStringLiteral(TOVALY_WHISPER_STANDIN),
                  {QStringLiteral("-m"), model.isEmpty() ? QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL) : m_dir.filePath(model),
                   QStringLiteral("-f"), wavPath, QStringLiteral("-osrt"), QStringLiteral("-l"), language});
    // Allows two minutes, since loading the real model can be slow.
    QVERIFY(whisper.waitForFinished(120000));
    const QString errors = QString::fromUtf8(whisper.readAllStandardError());
    // A crash would also give a non-zero exit code; NormalExit ensures the code is the program's
    // own.
    QCOMPARE(whisper.exitStatus(), QProcess::NormalExit);
    QVERIFY2(whisper.exitCode() == exitCode, qPrintable(QString::number(whisper.exitCode()) + ": " + errors));
    // The whole stderr text is searched, so the pattern may match anywhere in it.
    QVERIFY2(QRegularExpression(message).match(errors).hasMatch(), qPrintable(errors));
    // For rows that seeded an older result, this proves the refusal removed it rather than leaving
    // it in place.
    QVERIFY(!QFileInfo::exists(srt));
    QVERIFY(!QFileInfo::exists(srt + QStringLiteral(".part")));
    QFile::remove(srt);
}

void tst_WhisperCli::noSpeech_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("language");
    // Covers both a zero-length input and a non-empty one made only of silence, with auto and a
    // fixed language.
    QTest::newRow("empty WAV") << QStringLiteral("empty.wav") << QStringLiteral("auto");
    QTest::newRow("silent WAV") << QStringLiteral("silent.wav") << QStringLiteral("zh");
}

// Audio without speech is not an error: like whisper-cli the run succeeds with an SRT that holds
// no cue (it replaces an older result), and the caller decides what an empty transcript means.
void tst_WhisperCli::noSpeech()
{
    QFETCH(QString, input);
    QFETCH(QString, language);

    const QString wavPath = m_dir.filePath(input);
    const QString srt = wavPath + QStringLiteral(".srt");
    // Seeded so the check below proves the run replaced it rather than leaving the older cue.
    tovaly::test::writeFile(srt, "1\n00:00:00,000 --> 00:00:01,000\nan older result\n\n");

    QProcess whisper;
    whisper.setWorkingDirectory(m_dir.path());
    whisper.start(QStringLiteral(TOVALY_WHISPER_STANDIN),
                  {QStringLiteral("-m"), QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL), QStringLiteral("-f"), wavPath,
                   QStringLiteral("-osrt"), QStringLiteral("-l"), language});
    QVERIFY(whisper.waitForFinished(120000));
    const QString errors = QString::fromUtf8(whisper.readAllStandardError());
    // Success means a normal exit with code 0; stderr is printed on failure.
    QVERIFY2(whisper.exitStatus() == QProcess::NormalExit && whisper.exitCode() == 0, qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("no speech found")), qPrintable(errors));
    QFile file(srt);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Whitespace alone counts as empty, so an SRT holding only a newline passes.
    QVERIFY(file.readAll().trimmed().isEmpty());
    QVERIFY(!QFileInfo::exists(srt + QStringLiteral(".part")));
    file.close();
    QFile::remove(srt);
}

void tst_WhisperCli::unclearSpeech_data()
{
    QTest::addColumn<QString>("language");
    // When true the program runs twice on the same file and both SRT files must match exactly.
    QTest::addColumn<bool>("twice");
    QTest::newRow("zh, run twice") << QStringLiteral("zh") << true;
    QTest::newRow("auto") << QStringLiteral("auto") << false;
}

namespace {

// One SRT cue with its times in seconds and its text lines joined by spaces.
struct Cue
{
    double start = 0;
    double end = 0;
    QString text;
};

// Parses the SRT at path; an unreadable file gives an empty list, and any block with fewer than
// three lines or a malformed time line is skipped.
QList<Cue> readSrt(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Anchored at both ends, so the time line must be exactly "HH:MM:SS,mmm --> HH:MM:SS,mmm".
    static const QRegularExpression time(
        QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d),(\\d{3}) --> (\\d\\d):(\\d\\d):(\\d\\d),(\\d{3})$"));
    QList<Cue> cues;
    // Cues are separated by a blank line; SkipEmptyParts drops the trailing empty piece after the
    // last cue.
    const QStringList blocks = QString::fromUtf8(file.readAll()).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    for (const QString &block : blocks) {
        const QStringList lines = block.trimmed().split(QLatin1Char('\n'));
        if (lines.size() < 3)
            continue;
        const QRegularExpressionMatch m = time.match(lines.at(1));
        if (!m.hasMatch())
            continue;
        // first is the capture index of the hours: 1 for the start, 5 for the end; for example
        // 00:01:02,500 gives 0·3600 + 1·60 + 2 + 500/1000 = 62.5.
        const auto seconds = [&m](int first) {
            return m.captured(first).toInt() * 3600 + m.captured(first + 1).toInt() * 60
                   + m.captured(first + 2).toInt() + m.captured(first + 3).toInt() / 1000.0;
        };
        // Lines after the index and the time line form the text, joined by one space.
        cues.append({seconds(1), seconds(5), lines.mid(2).join(QLatin1Char(' '))});
    }
    return cues;
}

// How well a text compresses, measured as Whisper does (UTF-8 bytes over their zlib size).
double compressionRatio(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const qsizetype packed = qCompress(bytes).size() - 4; // qCompress puts the length in front
    // Short non-repeating text packs to about its own size or more, giving a ratio near or below
    // 1; a phrase repeated many times packs to a fraction, giving a high ratio. An empty result
    // gives 0.
    return packed > 0 ? double(bytes.size()) / double(packed) : 0.0;
}

} // namespace

// espeak-ng's Mandarin voice reading Chinese characters: Whisper base loops on it ("Therefore,
// therefore, ..." for the whole half minute). The stand-in notices the loop, decodes that stretch
// again with beam search and no repeated 3-grams, and drops what still loops: the result stays
// short, holds no looping cue, and is the same on every run.
void tst_WhisperCli::unclearSpeech()
{
    QFETCH(QString, language);
    QFETCH(bool, twice);

    // Provided by the CTest fixture named speech, not created by this test.
    const QString source = tovaly::test::fixturePath(QStringLiteral("unclear_zh.wav"));
    QVERIFY2(QFileInfo::exists(source), "the speech fixtures are missing (CTest fixture speech)");
    // Each row works on its own copy named after the language, so the rows do not share SRT
    // output.
    const QString wavPath = m_dir.filePath(QStringLiteral("unclear-%1.wav").arg(language));
    // QFile::copy does not overwrite, so any earlier copy is removed first.
    QFile::remove(wavPath);
    QVERIFY(QFile::copy(source, wavPath));
    // Assumes a 44-byte WAV header and 16 kHz mono 16-bit samples, 32000 bytes a second; a
    // 960044-byte file is 30 seconds.
    const double seconds = double(QFileInfo(wavPath).size() - 44) / (16000 * 2);
    QVERIFY(seconds > 20);

    QString first;
    // The second run reuses the same file and overwrites the SRT; its text is compared with the
    // first run's below.
    for (int run = 0; run < (twice ? 2 : 1); ++run) {
        QProcess whisper;
        whisper.setWorkingDirectory(m_dir.path());
        whisper.start(QStringLiteral(TOVALY_WHISPER_STANDIN),
                      {QStringLiteral("-m"), QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL), QStringLiteral("-f"),
                       wavPath, QStringLiteral("-osrt"), QStringLiteral("-l"), language});
        QVERIFY(whisper.waitForFinished(240000));
        const QString errors = QString::fromUtf8(whisper.readAllStandardError());
        QVERIFY2(whisper.exitStatus() == QProcess::NormalExit && whisper.exitCode() == 0, qPrintable(errors));
        // The program must report on stderr that it found a loop.
        QVERIFY2(errors.contains(QStringLiteral("repeats itself")), qPrintable(errors));

        const QString srt = wavPath + QStringLiteral(".srt");
        const QList<Cue> cues = readSrt(srt);
        qsizetype characters = 0;
        for (const Cue &cue : cues) {
            characters += cue.text.size();
            // A cue that still loops compresses well; 2.4 is the highest ratio allowed for a
            // single cue.
            QVERIFY2(compressionRatio(cue.text) <= 2.4, qPrintable(cue.text));
            // Every cue must have a positive length and end within the audio, with 10 ms allowed
            // past the computed duration.
            QVERIFY2(cue.start >= 0 && cue.end > cue.start && cue.end <= seconds + 0.01, qPrintable(cue.text));
        }
        // Limits the output to under 20 characters per second of audio, for example under 600 for
        // 30 seconds.
        QVERIFY2(characters < 20 * seconds,
                 qPrintable(QStringLiteral("%1 characters in %2 s").arg(characters).arg(seconds)));

        QFile file(srt);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // Comparing the whole SRT text checks that times and wording are the same on every run,
        // not only the cue count.
        if (run == 0)
            first = text;
        else
            QCOMPARE(text, first);
    }
}

// Whisper starts words where the word before ended, up to a second early; with -ojf each word
// starts where its voice does.
void tst_WhisperCli::wordTimesOnVoiceOnsets()
{
    // onsets holds the millisecond at which each spoken word is placed in the mix, in the same
    // order as spoken.
    const QStringList spoken{QStringLiteral("Welcome"), QStringLiteral("everyone"), QStringLiteral("today"),
                             QStringLiteral("we"), QStringLiteral("talk")};
    const QList<int> onsets{1000, 2400, 3300, 4900, 6400};
    // Global options first; each word's input and then the filter and output options are appended
    // below.
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"),
                          QStringLiteral("error")};
    QString filter;
    QString mix;
    for (int i = 0; i < spoken.size(); ++i) {
        const QString word = m_dir.filePath(QStringLiteral("word%1.wav").arg(i));
        QProcess espeak;
        // One WAV per word at speed 140 in the en-us voice; the word files are the inputs 0 to 4
        // of the mix.
        espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"),
                                                   QStringLiteral("140"), QStringLiteral("-w"), word, spoken.at(i)});
        QVERIFY(espeak.waitForFinished(30000) && espeak.exitCode() == 0);
        arguments << QStringLiteral("-i") << word;
        // Delays both channels of input i by its onset, for example "[1:a]adelay=2400|2400[d1];"
        // for the second word.
        filter += QStringLiteral("[%1:a]adelay=%2|%2[d%1];").arg(i).arg(onsets.at(i));
        mix += QStringLiteral("[d%1]").arg(i);
    }
    const QString wavPath = m_dir.filePath(QStringLiteral("known.wav"));
    // amix with normalize=0 keeps each word at its own level, and apad adds one second of silence
    // after the last word.
    arguments << QStringLiteral("-filter_complex")
              << filter + mix + QStringLiteral("amix=inputs=%1:normalize=0,apad=pad_dur=1[a]").arg(spoken.size())
              << QStringLiteral("-map") << QStringLiteral("[a]") << QStringLiteral("-ar") << QStringLiteral("16000")
              << QStringLiteral("-ac") << QStringLiteral("1") << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le")
              << wavPath;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    QVERIFY(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0);

    QProcess whisper;
    // -ojf asks for the JSON file with per-token offsets beside the SRT.
    whisper.start(QStringLiteral(TOVALY_WHISPER_STANDIN),
                  {QStringLiteral("-m"), QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL), QStringLiteral("-f"), wavPath,
                   QStringLiteral("-osrt"), QStringLiteral("-ojf"), QStringLiteral("-l"), QStringLiteral("en")});
    QVERIFY(whisper.waitForFinished(240000));
    QVERIFY2(whisper.exitCode() == 0, whisper.readAllStandardError().constData());
    // The SRT must still be written when the JSON is requested as well.
    QVERIFY(QFileInfo::exists(wavPath + QStringLiteral(".srt")));
    QFile json(wavPath + QStringLiteral(".json"));
    QVERIFY(json.open(QIODevice::ReadOnly));
    // Each entry of "transcription" is a segment with offsets in milliseconds and a list of
    // tokens.
    const QJsonArray entries = QJsonDocument::fromJson(json.readAll()).object().value(QStringLiteral("transcription")).toArray();
    QVERIFY(!entries.isEmpty());
    int matched = 0;
    for (const QJsonValue &entry : entries) {
        const QJsonObject segment = entry.toObject();
        const double from = segment.value(QStringLiteral("offsets")).toObject().value(QStringLiteral("from")).toDouble();
        for (const QJsonValue &tokenValue : segment.value(QStringLiteral("tokens")).toArray()) {
            const QJsonObject token = tokenValue.toObject();
            const double start = token.value(QStringLiteral("offsets")).toObject().value(QStringLiteral("from")).toDouble();
            // No token may start before the segment it belongs to.
            QVERIFY(start >= from);
            // Tokens are trimmed, lowercased and stripped of periods and commas so they can equal
            // a spoken word.
            QString text = token.value(QStringLiteral("text")).toString().trimmed().toLower();
            text.remove(QLatin1Char('.')).remove(QLatin1Char(','));
            for (int i = 0; i < spoken.size(); ++i) {
                if (spoken.at(i).toLower() == text) {
                    // A matched token must start within 300 ms of where its word was placed in the
                    // mix.
                    QVERIFY2(std::abs(start - onsets.at(i)) <= 300,
                             qPrintable(QStringLiteral("%1 starts at %2 ms, spoken at %3 ms").arg(text).arg(start).arg(onsets.at(i))));
                    ++matched;
                }
            }
        }
    }
    // At least four matched tokens are required, so one of the five words may go unrecognised.
    QVERIFY2(matched >= 4, qPrintable(QString::number(matched)));
}

QTEST_GUILESS_MAIN(tst_WhisperCli)
#include "tst_whispercli.moc"
