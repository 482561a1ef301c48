/*
 * These tests cover the cloud transcription path against a local HTTP service that initTestCase
 * starts once. The service records every request per route and can be given a fault per route: a
 * status and body, a dropped connection or a delay. With the local whisper-cli pointed at a
 * missing path and an API key set, each run uploads the video's audio as multipart form data to
 * the transcriptions route. The tests check the transcript and word times, the form parts and
 * their order, how the authorization header is logged, and the exact message for each failure.
 * init() clears faults, the request log and the language before every test function.
 */
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "LocalService.h"
#include "SpeechChecks.h"
#include "TestSupport.h"
#include "TranscriptionRun.h"
#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "transcription/TranscriptionService.h"

// The cloud road: MP3 compression, the multipart upload to the transcription route of the stand-in
// service (which runs the offline recogniser on the audio), and every way the upload can fail.
namespace {

// Both setFault and requests are keyed by this route.
const QString kRoute = QStringLiteral("openai/transcriptions");

// Collects the name of every form-data part in body order, matching the header case-insensitively.
// For example, the "zh" row expects file, model, response_format, the granularity name twice, then
// language.
QStringList partNames(const QString &body)
{
    static const QRegularExpression name(QStringLiteral("Content-Disposition: form-data; name=\"([^\"]+)\""),
                                         QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    auto it = name.globalMatch(body);
    while (it.hasNext())
        names << it.next().captured(1);
    return names;
}

} // namespace

class TestTranscriptionCloud : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        // The host takes only this key, sent exactly as "Bearer <key>": the settings keep it with blanks.
        QVERIFY2(m_service.start({QStringLiteral("--whisper-cli"), QStringLiteral(TOVALY_WHISPER_STANDIN),
                                  QStringLiteral("--whisper-model"), QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL),
                                  QStringLiteral("--api-key"), QStringLiteral("sk-test-key")}),
                 qPrintable(m_service.errorString()));
        m_service.exportEnvironment();
        // No local kit: the cloud is the only engine.
        AppSettings::setWhisperExecutable(QStringLiteral("/nonexistent/whisper-cli"));
        AppSettings::setWhisperApiKey(QStringLiteral("  sk-test-key "));
    }

    void init()
    {
        m_service.clearFaults();
        m_service.clearRequests();
        // Reset so that a language set by one multipartBody row does not carry over into the next
        // test function.
        AppSettings::setWhisperLanguage(QString());
    }

    void speechVideoToTranscript()
    {
        ProjectContext project;
        project.videoPath = tovaly::test::fixturePath(QStringLiteral("speech.mp4"));
        const auto run = tovaly::test::runTranscription(project);
        QCOMPARE(run.finishedCount, 1);
        QVERIFY2(run.ok, qPrintable(run.message));
        QCOMPARE(project.stage(), ProjectContext::Stage::Idle);

        // The service ran the same engine as the local road: real words, in order, inside the audio.
        const QString problem = tovaly::test::timelineProblem(project.transcript, 26.0);
        QVERIFY2(problem.isEmpty(), qPrintable(problem + '\n' + project.transcript));
        const QStringList missing =
            tovaly::test::missingWords(tovaly::test::transcriptText(project.transcript), tovaly::test::englishKeyWords());
        // Up to one key word may be missed, leaving room for recogniser errors.
        QVERIFY2(missing.size() <= 1, qPrintable(missing.join(',') + QStringLiteral(" missing in\n") + project.transcript));
        // The words came with their times (timestamp_granularities[]=word), in order.
        QVERIFY(project.transcriptWords.size() >= 10);
        for (qsizetype i = 1; i < project.transcriptWords.size(); ++i)
            QVERIFY(project.transcriptWords.at(i).start >= project.transcriptWords.at(i - 1).start);
        const QStringList lines = project.transcript.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 2, qPrintable(project.transcript));
        // mid(18, 12) takes the end time. In "[00:00:01.000 --> 00:00:03.000]" the end starts at
        // index 18 and is 12 characters long.
        const double previousEnd = TranscriptionService::srtTimestampToSeconds(lines.last().mid(18, 12));
        // The duration only has to cover the last cue's end here; no exact value is checked.
        QVERIFY(project.durationSec >= int(previousEnd));

        const QJsonArray requests = m_service.requests(kRoute);
        QCOMPARE(requests.size(), 1);
        const QJsonObject headers = requests.first().toObject().value(QStringLiteral("headers")).toObject();
        // The key itself never reaches the service's request log.
        QCOMPARE(headers.value(QStringLiteral("authorization")).toString(), QStringLiteral("Bearer [redacted]"));
    }

    void multipartBody_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("parts");
        const QString granularity = QStringLiteral("timestamp_granularities[]");
        // " Auto ", with blanks and a capital, is expected to send no language part at all.
        QTest::newRow("auto") << QStringLiteral(" Auto ")
                              << QStringList{QStringLiteral("file"), QStringLiteral("model"),
                                             QStringLiteral("response_format"), granularity, granularity};
        QTest::newRow("zh") << QStringLiteral("zh")
                            << QStringList{QStringLiteral("file"), QStringLiteral("model"),
                                           QStringLiteral("response_format"), granularity, granularity,
                                           QStringLiteral("language")};
    }

    void multipartBody()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, parts);
        AppSettings::setWhisperLanguage(language);
        // With this reply set, the service answers with one fixed segment, so the transcript below
        // is known exactly and the test is about the request body.
        QVERIFY(m_service.setFault(kRoute, {{QStringLiteral("status"), 200},
                                            {QStringLiteral("body"),
                                             QJsonObject{{QStringLiteral("segments"),
                                                          QJsonArray{QJsonObject{{QStringLiteral("start"), 0.5},
                                                                                 {QStringLiteral("end"), 1.5},
                                                                                 {QStringLiteral("text"), QStringLiteral("tone")}}}}}}}));
        ProjectContext project;
        project.videoPath = tovaly::test::fixturePath(QStringLiteral("sample.mov")); // 2 s: a small body
        const auto run = tovaly::test::runTranscription(project);
        QVERIFY2(run.ok, qPrintable(run.message));
        // The segment's 0.5 and 1.5 s become millisecond timestamps, and the text is kept as sent.
        QCOMPARE(project.transcript, QStringLiteral("[00:00:00.500 --> 00:00:01.500] tone\n"));

        const QJsonArray requests = m_service.requests(kRoute);
        QCOMPARE(requests.size(), 1);
        const QString body = requests.first().toObject().value(QStringLiteral("body")).toString();
        QVERIFY2(!body.isEmpty(), "request body was not recorded");
        QCOMPARE(partNames(body), parts);
        // The audio goes up as MP3 named audio.mp3, with model whisper-1 and verbose_json as the
        // response format.
        QVERIFY(body.contains(QStringLiteral("filename=\"audio.mp3\"")));
        QVERIFY(body.contains(QStringLiteral("Content-Type: audio/mpeg"), Qt::CaseInsensitive));
        QVERIFY(body.contains(QStringLiteral("whisper-1")));
        QVERIFY(body.contains(QStringLiteral("verbose_json")));
        if (parts.size() == 4)
            QVERIFY(body.contains(QStringLiteral("name=\"language\"\r\n\r\nzh\r\n")));
    }

    void failures_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("uploadTimeoutMs");
        QTest::addColumn<QString>("message");
        const QString errorBody = QStringLiteral("{\"error\":{\"message\":\"Incorrect API key\"}}");
        // Statuses 401, 413 and 429 each get their own message. Any other status shows its bare
        // code. In every case the response body follows on a new line.
        QTest::newRow("401") << QJsonObject{{QStringLiteral("status"), 401}, {QStringLiteral("body"), errorBody}}
                             << 300000 << QStringLiteral("Whisper API 调用失败：API Key 无效或过期。\n") + errorBody;
        QTest::newRow("413") << QJsonObject{{QStringLiteral("status"), 413}, {QStringLiteral("body"), QStringLiteral("big")}}
                             << 300000 << QStringLiteral("Whisper API 调用失败：文件过大，超出 Whisper API 限制（25MB）。\nbig");
        QTest::newRow("429") << QJsonObject{{QStringLiteral("status"), 429}, {QStringLiteral("body"), QStringLiteral("slow down")}}
                             << 300000 << QStringLiteral("Whisper API 调用失败：请求过于频繁，请稍后重试。\nslow down");
        QTest::newRow("500") << QJsonObject{{QStringLiteral("status"), 500}, {QStringLiteral("body"), QStringLiteral("oops")}}
                             << 300000 << QStringLiteral("Whisper API 调用失败：HTTP 500。\noops");
        // A dropped connection and a timed-out upload both report HTTP 0 with nothing after the
        // line feed.
        QTest::newRow("closed connection") << QJsonObject{{QStringLiteral("drop"), true}}
                                           << 300000 << QStringLiteral("Whisper API 调用失败：HTTP 0。\n");
        // The reply is held back 5 s while the upload timeout is 500 ms, so the client gives up
        // first.
        QTest::newRow("time-out") << QJsonObject{{QStringLiteral("delayMs"), 5000}}
                                  << 500 << QStringLiteral("Whisper API 调用失败：HTTP 0。\n");
        // The trailing "*" marks a prefix match, because the JSON parser's own error text follows
        // the prefix.
        QTest::newRow("not JSON") << QJsonObject{{QStringLiteral("status"), 200}, {QStringLiteral("body"), QStringLiteral("<html>")}}
                                  << 300000 << QStringLiteral("Whisper API 返回 JSON 解析失败: *");
        // The only segment's text is a blank, so the reply has no usable segment even though its
        // text field is set.
        QTest::newRow("empty segments")
            << QJsonObject{{QStringLiteral("status"), 200},
                           {QStringLiteral("body"), QStringLiteral("{\"text\":\"hi\",\"segments\":[{\"start\":1,\"end\":2,\"text\":\" \"}]}")}}
            << 300000 << QStringLiteral("Whisper API 返回无有效 segment");
    }

    void failures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, uploadTimeoutMs);
        QFETCH(QString, message);
        QVERIFY(m_service.setFault(kRoute, fault));
        ProjectContext project;
        project.videoPath = tovaly::test::fixturePath(QStringLiteral("sample.mov"));
        // The upload timeout is applied to the service before the run starts, through the
        // configure hook.
        const auto run = tovaly::test::runTranscription(
            project, 240000, [uploadTimeoutMs](TranscriptionService &s) { s.setUploadTimeoutMs(uploadTimeoutMs); });
        QCOMPARE(run.finishedCount, 1);
        QVERIFY(!run.ok);
        if (message.endsWith(QLatin1Char('*')))
            QVERIFY2(run.message.startsWith(message.chopped(1)), qPrintable(run.message));
        else
            QCOMPARE(run.message, message);
        // Every failure must return the stage to Idle and leave the transcript empty.
        QCOMPARE(project.stage(), ProjectContext::Stage::Idle);
        QVERIFY(project.transcript.isEmpty());
    }

private:
    tovaly::test::LocalService m_service;
};

// A QCoreApplication is enough, since no widget is built here.
QTEST_GUILESS_MAIN(TestTranscriptionCloud)
#include "tst_transcription_cloud.moc"
