/*
 * Tests ApiService's offline behaviour: the wording and arithmetic of the analysis prompt, how
 * model text and two provider response shapes become a clip array or an error string, how proxy
 * error codes and HTTP statuses map to user messages, and that analyzeTranscript rejects a missing
 * credential or address before sending anything. Most cases are data-driven: each _data slot fills
 * rows, and its paired slot fetches the columns and compares them with the service's output.
 * initTestCase runs tovaly::test::isolateHome once, before any case builds an ApiService.
 */
#include <QJsonDocument>
#include <QTest>

#include "TestSupport.h"
#include "analysis/ApiService.h"
#include "cloud/EndpointDefaults.h"

namespace {

// Turns a JSON literal into its top-level object; malformed text or a top level that is not an
// object gives an empty QJsonObject, which the parsers then see as a response with no fields.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestApiService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { tovaly::test::isolateHome(); }

    // Rows pin the duration-dependent arithmetic: 600 seconds gives an end of 00:10:00.000, up to
    // 20 clips and a 30-90 second range, while 45 and 20 seconds allow only 1 clip and cap the
    // range's upper end at the duration (30-45, 20-20).
    void promptArithmetic_data()
    {
        QTest::addColumn<int>("duration");
        QTest::addColumn<QString>("durationLine");
        QTest::addColumn<QString>("endLine");
        QTest::addColumn<QString>("countLine");
        QTest::addColumn<QString>("lengthLine");
        QTest::newRow("10 minutes")
            << 600 << QStringLiteral("- The source media duration is exactly 600 seconds.")
            << QStringLiteral("- Valid timestamps are ONLY from 00:00:00.000 through 00:10:00.000 (inclusive).")
            << QStringLiteral("Analyze the transcript and propose up to 20 clips.")
            << QStringLiteral("- Target clip length roughly 30-90 seconds when the timeline allows; never "
                              "exceed the 600 second total duration.");
        QTest::newRow("45 seconds")
            << 45 << QStringLiteral("- The source media duration is exactly 45 seconds.")
            << QStringLiteral("- Valid timestamps are ONLY from 00:00:00.000 through 00:00:45.000 (inclusive).")
            << QStringLiteral("Analyze the transcript and propose up to 1 clips.")
            << QStringLiteral("- Target clip length roughly 30-45 seconds when the timeline allows; never "
                              "exceed the 45 second total duration.");
        QTest::newRow("20 seconds")
            << 20 << QStringLiteral("- The source media duration is exactly 20 seconds.")
            << QStringLiteral("- Valid timestamps are ONLY from 00:00:00.000 through 00:00:20.000 (inclusive).")
            << QStringLiteral("Analyze the transcript and propose up to 1 clips.")
            << QStringLiteral("- Target clip length roughly 20-20 seconds when the timeline allows; never "
                              "exceed the 20 second total duration.");
        // A duration of 0 is expected to be raised to 1 second everywhere it appears, including
        // both ends of the clip length range, and the end timestamp still carries an hours field.
        QTest::newRow("zero becomes one, hours shown")
            << 0 << QStringLiteral("- The source media duration is exactly 1 seconds.")
            << QStringLiteral("- Valid timestamps are ONLY from 00:00:00.000 through 00:00:01.000 (inclusive).")
            << QStringLiteral("Analyze the transcript and propose up to 1 clips.")
            << QStringLiteral("- Target clip length roughly 1-1 seconds when the timeline allows; never "
                              "exceed the 1 second total duration.");
    }

    // The prompt must have exactly 29 lines, and only indices 2, 3, 7 and 10 depend on the
    // duration. Any added or removed line moves these indices and fails the size check first.
    void promptArithmetic()
    {
        QFETCH(int, duration);
        ApiService api;
        const QStringList lines = api.buildAnalysisPrompt(QStringLiteral("T"), duration).split('\n');
        QCOMPARE(lines.size(), 29);
        QTEST(lines.at(2), "durationLine");
        QTEST(lines.at(3), "endLine");
        QTEST(lines.at(7), "countLine");
        QTEST(lines.at(10), "lengthLine");
    }

    // The transcript holds %1, %2 and %6. The endsWith check requires it to appear verbatim after
    // "TRANSCRIPT:\n", so no placeholder substitution may touch it.
    void promptLayoutAndTranscriptPercentSigns()
    {
        ApiService api;
        const QString transcript = QStringLiteral("[00:00:01.000 --> 00:00:02.000] 100%1 sure %2 %6\n");
        const QString prompt = api.buildAnalysisPrompt(transcript, 7300);
        QVERIFY(prompt.endsWith(QStringLiteral("TRANSCRIPT:\n") + transcript));
        QVERIFY(prompt.startsWith(QStringLiteral(
            "You are a viral content strategist specializing in short-form video.\nCRITICAL TIMELINE CONSTRAINT:\n")));
        // 7300 seconds is 2 h 1 min 40 s, so the last valid timestamp reads 02:01:40.000. This
        // checks that hours above one are shown.
        QVERIFY(prompt.contains(QStringLiteral("through 02:01:40.000 (inclusive)")));
        QVERIFY(prompt.contains(QStringLiteral("spanning the full 7300 seconds).\n\nAnalyze")));
        QVERIFY(prompt.contains(QStringLiteral("{\n  \"clip_id\": \"clip_001\",\n  \"start_time\": \"HH:MM:SS.mmm\",")));
        QVERIFY(prompt.contains(QStringLiteral("  \"best_platforms\": [\"tiktok\", \"youtube_shorts\"]\n}\n\nTRANSCRIPT:")));
    }

    void customLimits()
    {
        ApiService api;
        // The expected range is 40-40, so with the lower bound above the upper one the prompt uses
        // the upper value for both ends.
        api.setClipDurationRange(50, 40); // unchecked: hi < lo
        api.setMaxClips(3);
        const QStringList lines = api.buildAnalysisPrompt(QString(), 600).split('\n');
        QCOMPARE(lines.at(7), QStringLiteral("Analyze the transcript and propose up to 3 clips."));
        QVERIFY(lines.at(10).contains(QStringLiteral("roughly 40-40 seconds")));
    }

    // Accepted forms are a bare array with surrounding spaces, a ```json or plain ``` fence, and a
    // fence with no closing marker. An uppercase JSON tag, an object, prose around an array and
    // empty text each give an empty array plus the parse error.
    void modelText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("failed");
        QTest::newRow("bare array") << QStringLiteral(" [{\"clip_id\":\"a\"}] ") << 1 << false;
        QTest::newRow("json fence") << QStringLiteral("```json\n[{\"a\":1},{\"b\":2}]\n```") << 2 << false;
        QTest::newRow("plain fence") << QStringLiteral("```\n[]\n```") << 0 << false;
        QTest::newRow("fence without close") << QStringLiteral("```json\n[1,2,3]") << 3 << false;
        QTest::newRow("JSON fence is not json") << QStringLiteral("```JSON\n[1]\n```") << 0 << true;
        QTest::newRow("object") << QStringLiteral("{\"clips\":[]}") << 0 << true;
        QTest::newRow("prose around array") << QStringLiteral("Here you go: [1]") << 0 << true;
        QTest::newRow("empty") << QString() << 0 << true;
    }

    void modelText()
    {
        QFETCH(QString, text);
        ApiService api;
        QString error;
        const QJsonArray array = api.parseClipsJsonArrayFromModelText(text, error);
        QTEST(int(array.size()), "count");
        QFETCH(bool, failed);
        // The error starts empty and must still be empty after a successful parse. A failure must
        // set exactly the parse message.
        QCOMPARE(error, failed ? QStringLiteral("AI 返回的裁剪方案无法解析为 JSON 数组") : QString());
    }

    // Gemini text is read from candidates[0].content.parts and DeepSeek text from
    // choices[0].message.content. Each missing level has its own message, and DeepSeek's
    // error.message is passed through unchanged. The extracted text then goes through the same
    // array parsing, so prose gives the parse error.
    void providerAnswers_data()
    {
        QTest::addColumn<bool>("deepSeek");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("error");
        QTest::newRow("gemini ok") << false
            << QByteArray(R"({"candidates":[{"content":{"parts":[{"text":"```json\n[{}]\n```"}]}}]})") << 1 << QString();
        QTest::newRow("gemini no candidates") << false << QByteArray(R"({"candidates":[]})") << 0
            << QStringLiteral("AI 未返回有效候选结果");
        QTest::newRow("gemini no parts") << false << QByteArray(R"({"candidates":[{"content":{}}]})") << 0
            << QStringLiteral("AI 返回结果中无内容");
        QTest::newRow("deepseek ok") << true
            << QByteArray(R"({"choices":[{"message":{"content":"[{},{}]"}}]})") << 2 << QString();
        QTest::newRow("deepseek error message") << true
            << QByteArray(R"({"error":{"message":"Insufficient Balance"}})") << 0 << QStringLiteral("Insufficient Balance");
        QTest::newRow("deepseek error without message") << true << QByteArray(R"({"error":{"code":1}})") << 0
            << QStringLiteral("DeepSeek API 返回错误");
        QTest::newRow("deepseek no choices") << true << QByteArray(R"({"choices":[]})") << 0
            << QStringLiteral("AI 未返回有效结果");
        QTest::newRow("deepseek prose") << true
            << QByteArray(R"({"choices":[{"message":{"content":"Sorry, I cannot."}}]})") << 0
            << QStringLiteral("AI 返回的裁剪方案无法解析为 JSON 数组");
    }

    void providerAnswers()
    {
        QFETCH(bool, deepSeek);
        QFETCH(QByteArray, answer);
        ApiService api;
        QString error;
        // The deepSeek column chooses the parser; both receive the same kind of top-level object
        // built by object().
        const QJsonArray array = deepSeek ? api.parseDeepSeekResponse(object(answer), error)
                                          : api.parseGeminiResponse(object(answer), error);
        QTEST(int(array.size()), "count");
        QTEST(error, "error");
    }

    // Known codes map to fixed messages whatever the status; both token codes share one message.
    // The unknown code "x" falls back to a message chosen by status: 401, 404, 413 and 503 each
    // have their own text, and 429 gets the generic text carrying the status.
    void proxyErrorCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("invalid token") << QStringLiteral("invalid_id_token") << 401
            << QStringLiteral("登录状态无效或已过期，请重新使用 Google 登录后再试。");
        QTest::newRow("missing bearer") << QStringLiteral("missing_bearer_token") << 401
            << QStringLiteral("登录状态无效或已过期，请重新使用 Google 登录后再试。");
        QTest::newRow("too large") << QStringLiteral("transcript_too_large") << 413
            << QStringLiteral("文字稿过长，无法提交分析。");
        QTest::newRow("models") << QStringLiteral("all_models_failed") << 502
            << QStringLiteral("服务端可用模型都调用失败，请稍后重试或调整模型顺序。");
        QTest::newRow("unconfigured") << QStringLiteral("ai_proxy_not_configured") << 500
            << QStringLiteral("服务端未配置 AI 代理密钥，请联系管理员。");
        QTest::newRow("other 401") << QStringLiteral("x") << 401 << QStringLiteral("AI 代理鉴权失败（HTTP 401），请重新登录。");
        QTest::newRow("other 404") << QStringLiteral("x") << 404
            << QStringLiteral("AI 分析接口不存在（HTTP 404）。请确认 TOVALY_API_BASE_URL 指向已部署的 Cloud Functions。");
        QTest::newRow("other 413") << QStringLiteral("x") << 413 << QStringLiteral("提交内容过大（HTTP 413）。");
        QTest::newRow("other 429") << QStringLiteral("x") << 429 << QStringLiteral("AI 代理返回错误（HTTP 429）。");
        QTest::newRow("other 503") << QStringLiteral("x") << 503
            << QStringLiteral("AI 代理或服务端暂时不可用（HTTP 503），请稍后重试。");
    }

    void proxyErrorCodes()
    {
        QFETCH(QString, code);
        QFETCH(int, status);
        // proxyErrorMessage is static, so no ApiService is needed here.
        QTEST(ApiService::proxyErrorMessage(code, status), "message");
    }

    // Provider 0 is checked against an ID token and provider 1 against a DeepSeek key. A token
    // made only of spaces counts as missing.
    void credentialsCheckedBeforeAnyRequest_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("credential");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("apiBase");
        // Nothing listens on port 9: a request sent by mistake would fail differently.
        const QByteArray closedPort("http://127.0.0.1:9/api");
        QTest::newRow("blank id token") << 0 << QStringLiteral("  ")
            << QStringLiteral("未登录或登录已失效：请先使用 Google 登录后再进行 AI 分析。") << closedPort;
        QTest::newRow("no deepseek key") << 1 << QString()
            << QStringLiteral("DeepSeek API Key 未设置，请在「设置 → 基础设置」中填写") << closedPort;
        // No service configured at all (a build without endpoint defaults): the variable is named,
        // and neither the analysis nor the health probe goes anywhere.
        if (qstrlen(EndpointDefaults::apiBaseUrl) == 0) {
            QTest::newRow("no service address") << 0 << QStringLiteral("id-token")
                << QStringLiteral("未配置云端分析地址：请设置环境变量 TOVALY_API_BASE_URL\n示例："
                                  "https://us-central1-<your-project>.cloudfunctions.net/api")
                << QByteArray();
        }
    }

    void credentialsCheckedBeforeAnyRequest()
    {
        QFETCH(int, provider);
        QFETCH(QString, credential);
        QFETCH(QByteArray, apiBase);
        // The variable is set for each row before the ApiService is constructed. An empty value
        // covers the row with no configured address.
        qputenv("TOVALY_API_BASE_URL", apiBase);
        // With no address, any warning mentioning healthz fails the test, catching a health probe
        // started despite the missing configuration.
        if (apiBase.isEmpty())
            QTest::failOnWarning(QRegularExpression(QStringLiteral("healthz")));
        ApiService api;
        QStringList errors;
        int successes = 0;
        // The int column is cast to AiAnalysisProvider. The two lambdas record which callback
        // fires and with what.
        api.analyzeTranscript(QStringLiteral("x"), 10, AiAnalysisProvider(provider), credential,
                              [&successes](const QJsonArray &) { ++successes; },
                              [&errors](const QString &m) { errors << m; });
        // The error must be reported synchronously, inside the call, and exactly once.
        QCOMPARE(errors.size(), 1);
        QTEST(errors.first(), "message");
        // The 50 ms wait lets queued events and timers run; a second error or any success
        // afterwards would mean work was still started.
        QTest::qWait(50);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(successes, 0);
    }
};

// A QCoreApplication is enough because no widgets are created. The .moc include is needed because
// the Q_OBJECT class lives in this .cpp.
QTEST_GUILESS_MAIN(TestApiService)
#include "tst_apiservice.moc"
