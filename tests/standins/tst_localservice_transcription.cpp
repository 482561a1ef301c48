/*
 * Runs the local service's speech-to-text route end to end: an MP3 made by ffmpeg is posted as
 * multipart form data, and a shell script with whisper-cli's arguments takes the place of the
 * recogniser. initTestCase builds the audio, both scripts and the shared m_service; each test then
 * posts through upload(), which wraps multipart(). Checks cover the answer formats, the arguments
 * the script received, the refusal codes, and a service started without or with a failing
 * recogniser. The script's argument record is rewritten on every call, so a test only reads it
 * right after its own request.
 */
#include <QtTest>

#include "LocalService.h"
#include "TestSupport.h"

using tovaly::test::LocalService;

// The stand-in's speech-to-text route: multipart upload, ffmpeg conversion, a whisper-cli
// compatible program (a script written here), the answer formats and the failure answers.
class tst_LocalServiceTranscription final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void notConfigured();
    void transcribes_data();
    void transcribes();
    void refusesBadUploads();
    void recogniserFailure();

private:
    // Builds a multipart body on one boundary: an optional file part named "file", then one part
    // per field in the given order, then the closing delimiter.
    QByteArray multipart(const QByteArray &boundary, const QByteArray &file,
                         const QList<QPair<QByteArray, QByteArray>> &fields) const;
    // Posts to /v1/audio/transcriptions with the fixed boundary "b0undary"; an empty key sends no
    // Authorization header at all.
    LocalService::Reply upload(LocalService &service, const QByteArray &file,
                               const QList<QPair<QByteArray, QByteArray>> &fields,
                               const QByteArray &key = "sk-test") const;

    // Holds the MP3, both scripts, model.bin and whisper-args.txt; the scripts locate
    // whisper-args.txt through their own folder, so everything must share this directory.
    QTemporaryDir m_dir;
    QByteArray m_mp3;
    QString m_whisper;
    QString m_failingWhisper;
    // Started once in initTestCase with the working script and reused by transcribes and
    // refusesBadUploads.
    LocalService m_service;
};

void tst_LocalServiceTranscription::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A 2-second 440 Hz sine at 16 kHz mono and 64 kbit/s; the 2.0 s duration checked in
    // transcribes comes from this.
    const QString mp3 = m_dir.filePath(QStringLiteral("tone.mp3"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=2"), QStringLiteral("-ar"),
                  QStringLiteral("16000"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-b:a"),
                  QStringLiteral("64k"), mp3});
    QVERIFY(ffmpeg.waitForFinished(30000));
    QCOMPARE(ffmpeg.exitCode(), 0);
    QFile file(mp3);
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_mp3 = file.readAll();

    // Takes whisper-cli's arguments (-m model -f wav -osrt -l lang), writes <wav>.srt and notes
    // what it was given.
    m_whisper = tovaly::test::writeFile(m_dir.filePath(QStringLiteral("fake-whisper")), QByteArray(
        "#!/bin/sh\n"
        "echo \"$@\" > \"$(dirname \"$0\")/whisper-args.txt\"\n"
        "echo 'whisper_full: auto-detected language: zh (p = 0.93)' >&2\n"
        "while [ $# -gt 0 ]; do case \"$1\" in -f) wav=\"$2\"; shift;; esac; shift; done\n"
        "printf '1\\n00:00:00,000 --> 00:00:01,200\\nHello there.\\n\\n2\\n00:00:01,200 --> 00:00:02,000\\n"
        "General Kenobi.\\n\\n' > \"$wav.srt\"\n"));
    // Fails with exit code 3 and a stderr line; recogniserFailure expects that line in the 500
    // answer.
    m_failingWhisper = tovaly::test::writeFile(m_dir.filePath(QStringLiteral("broken-whisper")),
                                               "#!/bin/sh\necho 'model not found' >&2\nexit 3\n");
    // The scripts are run as programs, so they need the owner's execute bit.
    for (const QString &script : {m_whisper, m_failingWhisper})
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The file only has to exist for --whisper-model; its content is never read by the script.
    const QString model = tovaly::test::writeFile(m_dir.filePath(QStringLiteral("model.bin")), "model");
    QVERIFY2(m_service.start({QStringLiteral("--whisper-cli"), m_whisper, QStringLiteral("--whisper-model"), model}),
             qPrintable(m_service.errorString()));
}

QByteArray tst_LocalServiceTranscription::multipart(const QByteArray &boundary, const QByteArray &file,
                                                    const QList<QPair<QByteArray, QByteArray>> &fields) const
{
    QByteArray body;
    // Tests pass a null QByteArray() to leave the file part out; an empty but non-null array would
    // still produce an empty file part.
    if (!file.isNull()) {
        body += "--" + boundary + "\r\nContent-Type: audio/mpeg\r\n"
                "Content-Disposition: form-data; name=\"file\"; filename=\"audio.mp3\"\r\n\r\n" + file + "\r\n";
    }
    for (const auto &field : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field.first + "\"\r\n\r\n"
            + field.second + "\r\n";
    }
    // The closing delimiter carries a trailing "--", which is where the parser must stop.
    return body + "--" + boundary + "--\r\n";
}

LocalService::Reply tst_LocalServiceTranscription::upload(LocalService &service, const QByteArray &file,
                                                          const QList<QPair<QByteArray, QByteArray>> &fields,
                                                          const QByteArray &key) const
{
    QMap<QByteArray, QByteArray> headers{{"Content-Type", "multipart/form-data; boundary=b0undary"}};
    // Sending no header is what produces the 401 in refusesBadUploads.
    if (!key.isEmpty())
        headers.insert("Authorization", "Bearer " + key);
    return service.request("POST", QStringLiteral("/v1/audio/transcriptions"), multipart("b0undary", file, fields),
                           headers);
}

void tst_LocalServiceTranscription::notConfigured()
{
    // Started with no options, so no recogniser is configured; the answer is 503 and its message
    // names the missing --whisper-cli option.
    LocalService bare;
    QVERIFY(bare.start());
    const LocalService::Reply r =
        upload(bare, m_mp3, {{"model", "whisper-1"}, {"response_format", "verbose_json"}});
    QCOMPARE(r.status, 503);
    QVERIFY(r.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString()
                .contains(QLatin1String("--whisper-cli")));
}

void tst_LocalServiceTranscription::transcribes_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("expectedLanguageArg");
    QTest::addColumn<QString>("answeredLanguage"); // the recogniser reports having detected zh
    // With no language field the service passes "auto" and reports what the script says it
    // detected (zh, given as "chinese"); an explicit language is reported back by name instead.
    QTest::newRow("auto, verbose") << QByteArray() << QByteArray("verbose_json") << QStringLiteral("auto")
                                   << QStringLiteral("chinese");
    QTest::newRow("en, verbose") << QByteArray("en") << QByteArray("verbose_json") << QStringLiteral("en")
                                 << QStringLiteral("english");
    QTest::newRow("zh, verbose") << QByteArray("zh") << QByteArray("verbose_json") << QStringLiteral("zh")
                                 << QStringLiteral("chinese");
    QTest::newRow("plain json") << QByteArray("en") << QByteArray("json") << QStringLiteral("en") << QString();
}

void tst_LocalServiceTranscription::transcribes()
{
    QFETCH(QByteArray, language);
    QFETCH(QByteArray, format);
    QFETCH(QString, expectedLanguageArg);
    QFETCH(QString, answeredLanguage);
    QList<QPair<QByteArray, QByteArray>> fields{{"model", "whisper-1"}, {"response_format", format}};
    // The auto row leaves the field out entirely rather than sending "auto".
    if (!language.isEmpty())
        fields.append({"language", language});
    const LocalService::Reply r = upload(m_service, m_mp3, fields);
    QCOMPARE(r.status, 200);
    const QJsonObject answer = r.json();
    // The two SRT cues are joined with a single space to form the text.
    QCOMPARE(answer.value(QStringLiteral("text")).toString(), QStringLiteral("Hello there. General Kenobi."));
    if (format == "verbose_json") {
        const QJsonArray segments = answer.value(QStringLiteral("segments")).toArray();
        QCOMPARE(segments.size(), 2);
        // The SRT time 00:00:01,200 becomes 1.2 seconds, both as the first cue's end and as the
        // second cue's start.
        QCOMPARE(segments[0].toObject().value(QStringLiteral("end")).toDouble(), 1.2);
        QCOMPARE(segments[1].toObject().value(QStringLiteral("start")).toDouble(), 1.2);
        QCOMPARE(segments[1].toObject().value(QStringLiteral("text")).toString().trimmed(),
                 QStringLiteral("General Kenobi."));
        // The duration comes from the 2-second tone, not from the last cue end (2.0 in the SRT as
        // well), so a tolerance of 0.2 s is allowed for MP3 padding.
        QVERIFY(qAbs(answer.value(QStringLiteral("duration")).toDouble() - 2.0) < 0.2);
        QCOMPARE(answer.value(QStringLiteral("language")).toString(), answeredLanguage);
    } else {
        QVERIFY(!answer.contains(QStringLiteral("segments")));
    }
    QFile args(m_dir.filePath(QStringLiteral("whisper-args.txt")));
    QVERIFY(args.open(QIODevice::ReadOnly));
    // The argument record is split on spaces, so the checks depend on position: 0 "-m", 1 the
    // model path, 2 "-f", 3 the converted WAV, then "-osrt -l <language>".
    const QStringList given = QString::fromUtf8(args.readAll()).trimmed().split(QLatin1Char(' '));
    QCOMPARE(given.value(0), QStringLiteral("-m"));
    QCOMPARE(given.value(2), QStringLiteral("-f"));
    QVERIFY(given.value(3).endsWith(QLatin1String(".wav")));
    QCOMPARE(given.mid(4), (QStringList{QStringLiteral("-osrt"), QStringLiteral("-l"), expectedLanguageArg}));
}

void tst_LocalServiceTranscription::refusesBadUploads()
{
    const QList<QPair<QByteArray, QByteArray>> ok{{"model", "whisper-1"}, {"response_format", "verbose_json"}};
    // No key at all gives 401, before the body is examined.
    QCOMPARE(upload(m_service, m_mp3, ok, QByteArray()).status, 401);
    QCOMPARE(upload(m_service, QByteArray(), ok).status, 400);                                  // no file part
    // Only the model name whisper-1 is accepted.
    QCOMPARE(upload(m_service, m_mp3, {{"model", "whisper-9"}}).status, 400);
    // A language name instead of a short code is refused.
    QCOMPARE(upload(m_service, m_mp3, {{"model", "whisper-1"}, {"language", "Chinese"}}).status, 400);
    QCOMPARE(upload(m_service, m_mp3, {{"model", "whisper-1"}, {"response_format", "vtt"}}).status, 400);
    // A JSON body instead of multipart form data is refused as 400 even though a bearer key is
    // present.
    QCOMPARE(m_service.request("POST", QStringLiteral("/v1/audio/transcriptions"), "{}",
                               {{"Authorization", "Bearer k"}}).status,
             400);
    // Not audio at all: ffmpeg refuses it.
    const LocalService::Reply garbage = upload(m_service, QByteArray(4096, 'x'), ok);
    // The 4096 bytes pass the multipart checks and fail only when ffmpeg cannot read them as
    // audio.
    QCOMPARE(garbage.status, 400);
    QVERIFY(garbage.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString()
                .startsWith(QLatin1String("Invalid file format")));
    // Above the host's 25 MB limit.
    const LocalService::Reply big = upload(m_service, QByteArray(26214401, 'a'), ok);
    // 26214401 bytes is 25 × 1048576 + 1, one byte over the limit, which is answered with 413.
    QCOMPARE(big.status, 413);
    // The service must keep running after the oversized request.
    QVERIFY(m_service.isRunning());
}

void tst_LocalServiceTranscription::recogniserFailure()
{
    // A separate service is used so that m_service keeps its working script.
    LocalService broken;
    QVERIFY(broken.start({QStringLiteral("--whisper-cli"), m_failingWhisper, QStringLiteral("--whisper-model"),
                          m_dir.filePath(QStringLiteral("model.bin"))}));
    const LocalService::Reply r = upload(broken, m_mp3, {{"model", "whisper-1"}, {"response_format", "verbose_json"}});
    // The script's exit code 3 is reported as 500 with its stderr text in the message.
    QCOMPARE(r.status, 500);
    QVERIFY(r.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString()
                .contains(QLatin1String("model not found")));
}

QTEST_GUILESS_MAIN(tst_LocalServiceTranscription)
#include "tst_localservice_transcription.moc"
