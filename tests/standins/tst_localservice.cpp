/*
 * Tests the local HTTP service from outside, through LocalService: start() launches it, request()
 * sends HTTP to it on loopback, and control() changes its behaviour, such as faults, consent
 * outcomes and the update manifest. One shared instance, m_service, is started in initTestCase
 * with one session, m_user, and serves most test functions. Accounts, documents, the request log
 * and control settings made by one function are still there in the next. cleanup() clears only
 * faults, so tests that change other settings reset them themselves. Tests that need other
 * command-line options or their own state start their own LocalService, and one starts the program
 * directly with QProcess. The helpers in the anonymous namespace build JSON bodies and header
 * maps, send a hand-written request when the Host header matters, and compute the S256 PKCE
 * challenge.
 */
#include <QtTest>

#include "LocalService.h"

using tovaly::test::LocalService;

namespace {

// Serializes without whitespace, so the bytes sent are exactly the object's keys and values. Most
// JSON request bodies in these tests go through here; the few literal bodies such as "{}" or
// "{oops" do not.
QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Returns a map that holds only the Authorization header; callers that also want Connection: close
// wrap it in closing(). An empty token still produces the header, as "Bearer " with nothing after
// it.
QMap<QByteArray, QByteArray> bearer(const QString &token)
{
    return {{"Authorization", "Bearer " + token.toUtf8()}};
}

// A complete analysis request body as the application sends it, changed by the given keys (a null
// value removes the key).
QJsonObject analyzeBody(const QJsonObject &changes = {})
{
    // The baseline has five keys: a one-cue transcript ending at 40 s inside the declared 60 s,
    // and a 30-90 s clip window. Each analyzeRefusesBadInput row therefore fails only because of
    // the one key that row changes.
    QJsonObject body{{QStringLiteral("transcript"), QStringLiteral("[00:00:00.000 --> 00:00:40.000] Hello there.\n")},
                     {QStringLiteral("sourceMediaDurationSec"), 60},
                     {QStringLiteral("minClipSec"), 30},
                     {QStringLiteral("maxClipSec"), 90},
                     {QStringLiteral("maxClips"), 20}};
    // A key present in both objects is overwritten, and a key found only in changes is added. This
    // is how the "extra key" row gets a sixth field next to minClipSec.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            body.remove(it.key());
        else
            body.insert(it.key(), it.value());
    }
    return body;
}

// Takes the map by value and returns the changed copy, so the caller's map is left as it was.
// QMap::insert replaces any Connection entry the map already had.
QMap<QByteArray, QByteArray> closing(QMap<QByteArray, QByteArray> headers)
{
    headers.insert("Connection", "close");
    return headers;
}

// One request written by hand, so the Host header is the test's; answers the status line's code.
int rawStatus(quint16 port, const QByteArray &host, const QByteArray &path,
              const QByteArray &extraHeaders = {})
{
    // Uses a new socket for each call and never goes through LocalService::request, so nothing but
    // the text written below reaches the service.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return -1;
    socket.write("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders
                 + "Connection: close\r\n\r\n");
    QByteArray answer;
    // Reads until the status line's CRLF arrives or until 5 s pass with no data. A connection
    // closed before any bytes arrive leaves answer empty.
    while (!answer.contains("\r\n") && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // The code sits at bytes 9-11: for "HTTP/1.1 421 Misdirected Request\r\n", mid(9, 3) gives
    // "421". Any answer that doesn't start with the HTTP/1.1 prefix, an empty one included, gives
    // 0; -1 is kept for a failed connect.
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

QString challengeOf(const QByteArray &verifier)
{
    // S256 PKCE challenge: the SHA-256 digest of the verifier, base64url-encoded without trailing
    // '='. The 32-byte digest gives 43 characters, the same length as the hand-made code_challenge
    // used in requestShapesAreChecked.
    return QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// The stand-in service as a black box on 127.0.0.1: each route's answer and its failures,
// sign-in with PKCE, per-user documents, Range downloads, reports, faults and persistence.
class tst_LocalService final : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs these private slots in declaration order. That order matters here because state
    // carries over between them: faults counts healthz entries in the request log before
    // requestLogKeepsNoCredentials clears it.
    void initTestCase();
    // Runs after every test function, and after each row of a data-driven one.
    void cleanup();
    // Each _data slot only declares rows; QtTest runs the test slot of the same name once per row.
    void appRoutesWithAndWithoutApiBase_data();
    void appRoutesWithAndWithoutApiBase();
    void analyze();
    void analyzeRefusesBadInput_data();
    void analyzeRefusesBadInput();
    void limitsAndUnknownRoutes();
    void chatCompletions();
    void signInWithPkce();
    void refreshAndDelete();
    void documentsBelongToTheirUser();
    void updateManifestAndRanges();
    void feedbackAndCrashReports();
    void faults();
    void controlRoutesNeedTheHeader();
    void stateSurvivesRestart();
    void requestShapesAreChecked_data();
    void requestShapesAreChecked();
    void onlyItsOwnHostIsAnswered();
    void controlRoutesOnlyWhenAskedFor();
    void requestLogKeepsNoCredentials();
    void deletedAccountLosesItsDocuments();

private:
    // The outcome of one consent-page request: its HTTP status and the parsed Location header.
    // location is empty when the service sends no redirect.
    struct Consent
    {
        int status = 0;
        QUrl location;
    };
    // Sends the authorization request with the fixed parameters the application uses. A non-empty
    // hint adds login_hint, and signInWithPkce expects that address back as the signed-in email.
    Consent consent(const QString &redirect, const QString &challenge, const QString &state,
                    const QString &hint = QString());
    // Shared by every test function; the tests that need other options or a fresh state make their
    // own LocalService instead.
    LocalService m_service;
    // Filled once in initTestCase. No test deletes this account, so its idToken stays usable in
    // every later function. Its uid names the document path that documentsBelongToTheirUser
    // writes.
    LocalService::Session m_user;
};

void tst_LocalService::initTestCase()
{
    // QVERIFY2 prints the service's errorString if start fails. A failing initTestCase makes
    // QtTest skip every test function.
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    m_user = m_service.createSession(QStringLiteral("ana@example.com"));
    // An empty token here would make every bearer(m_user.idToken) call send "Bearer " with nothing
    // after it.
    QVERIFY(!m_user.idToken.isEmpty());
}

void tst_LocalService::cleanup()
{
    // Faults such as ignoreRange, drop, truncate and delays would otherwise carry into the next
    // function. Consent errors and the update manifest are not faults, so signInWithPkce and
    // updateManifestAndRanges reset those themselves.
    QVERIFY(m_service.clearFaults());
}

void tst_LocalService::appRoutesWithAndWithoutApiBase_data()
{
    QTest::addColumn<QString>("prefix");
    // With prefix "/api" the requests go to /api/healthz, /api/api/ai/models and
    // /api/api/app/update. The bare row uses /healthz, /api/ai/models and /api/app/update, so both
    // address forms must reach the same handlers.
    QTest::newRow("deployed layout, base ends in /api") << QStringLiteral("/api");
    QTest::newRow("bare") << QString();
}

void tst_LocalService::appRoutesWithAndWithoutApiBase()
{
    QFETCH(QString, prefix);
    const QJsonObject health = m_service.request("GET", prefix + QStringLiteral("/healthz")).json();
    // The count reported by healthz must agree with the two models listed below.
    QCOMPARE(health.value(QStringLiteral("aiModelsConfigured")).toInt(), 2);
    QVERIFY(!health.value(QStringLiteral("mode")).toString().isEmpty());
    const QJsonArray models =
        m_service.request("GET", prefix + QStringLiteral("/api/ai/models")).json().value(QStringLiteral("models")).toArray();
    QCOMPARE(models.size(), 2);
    // Each model must have non-empty string values for id, displayName and provider; a missing or
    // non-string value reads as empty and fails.
    for (const QJsonValue &m : models) {
        for (const char *key : {"id", "displayName", "provider"})
            QVERIFY(!m.toObject().value(QLatin1String(key)).toString().isEmpty());
    }
    const QJsonObject manifest = m_service.request("GET", prefix + QStringLiteral("/api/app/update")).json();
    // Only ok is checked here, because the version fields depend on whatever /_control/update last
    // set.
    QVERIFY(manifest.value(QStringLiteral("ok")).toBool());
}

void tst_LocalService::analyze()
{
    QString transcript;
    // Worked example: i = 13 gives "[00:01:18.000 --> 00:01:22.500] Sentence number 13 is here.".
    // The last line, i = 59, ends at 00:05:58.500, which is past the 355 s (00:05:55) declared
    // below.
    for (int i = 0; i < 60; ++i) {
        transcript += QStringLiteral("[00:%1:%2.000 --> 00:%1:%3.500] Sentence number %4 is here.\n")
                          .arg(i / 10, 2, 10, QLatin1Char('0'))
                          .arg((i % 10) * 6, 2, 10, QLatin1Char('0'))
                          .arg((i % 10) * 6 + 4, 2, 10, QLatin1Char('0'))
                          .arg(i);
    }
    // maxClips 4 is above the expected count of 2, so the cap is not what limits the result here;
    // each clip must be 30-60 s long.
    const QJsonObject body{{QStringLiteral("transcript"), transcript},
                           {QStringLiteral("sourceMediaDurationSec"), 355},
                           {QStringLiteral("minClipSec"), 30},
                           {QStringLiteral("maxClipSec"), 60},
                           {QStringLiteral("maxClips"), 4},
                           {QStringLiteral("preferred_model_id"), QStringLiteral("deepseek_primary")}};
    // Built by hand, with the same effect as closing(bearer(m_user.idToken)).
    auto headers = bearer(m_user.idToken);
    headers.insert("Connection", "close");
    const LocalService::Reply reply =
        m_service.request("POST", QStringLiteral("/api/api/ai/analyze"), json(body), headers);
    QCOMPARE(reply.status, 200);
    const QJsonArray clips = reply.json().value(QStringLiteral("clips")).toArray();
    // About one proposal per two and a half minutes of speech (six minutes here), at most four.
    QCOMPARE(clips.size(), 2);
    for (const QJsonValue &v : clips) {
        const QJsonObject c = v.toObject();
        // The times are fixed-width HH:MM:SS.mmm strings, so comparing them as text orders them
        // correctly. The bound is the declared 355 s, not the transcript's last cue at
        // 00:05:58.500.
        QVERIFY(c.value(QStringLiteral("end_time")).toString() <= QLatin1String("00:05:55.000"));
        QVERIFY(c.value(QStringLiteral("hashtags")).isArray());
    }
    // The preferred_model_id sent in the body comes back as model.
    QCOMPARE(reply.json().value(QStringLiteral("model")).toString(), QStringLiteral("deepseek_primary"));
}

void tst_LocalService::analyzeRefusesBadInput_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    // The rows carry the literal text <valid>, and analyzeRefusesBadInput swaps in m_user.idToken
    // at run time. The "untrimmed token" row therefore sends a real token with a space in front of
    // it.
    const QString valid = QStringLiteral("<valid>");
    QTest::newRow("no token") << QString() << json(analyzeBody()) << 401 << QStringLiteral("missing_bearer_token");
    // A well-formed token that the service never issued gives 401, while a badly formed
    // Authorization value gives 400.
    QTest::newRow("unknown token") << QStringLiteral("idt.forged") << json(analyzeBody()) << 401
                                   << QStringLiteral("invalid_id_token");
    QTest::newRow("untrimmed token") << QStringLiteral(" <valid>") << json(analyzeBody()) << 400
                                     << QStringLiteral("malformed_authorization");
    // Truncated JSON, an empty body and a top-level array all give invalid_json: the body has to
    // parse as a JSON object.
    QTest::newRow("malformed json") << valid << QByteArray(R"({"transcript":)") << 400 << QStringLiteral("invalid_json");
    QTest::newRow("empty body") << valid << QByteArray() << 400 << QStringLiteral("invalid_json");
    QTest::newRow("array body") << valid << QByteArray("[1]") << 400 << QStringLiteral("invalid_json");
    // A JSON null value makes analyzeBody remove the key, so this body has no transcript at all.
    QTest::newRow("no transcript") << valid << json(analyzeBody({{QStringLiteral("transcript"), QJsonValue::Null}}))
                                   << 400 << QStringLiteral("missing_transcript");
    // A renamed key is refused, never filled with a default.
    QJsonObject renamed = analyzeBody({{QStringLiteral("sourceMediaDurationSec"), QJsonValue::Null}});
    // The key count stays right but one name is wrong; the service reports the expected key as
    // missing rather than treating the new one as extra.
    renamed.insert(QStringLiteral("sourceDurationSec"), 60);
    QTest::newRow("renamed duration") << valid << json(renamed) << 400 << QStringLiteral("missing_fields");
    // min_clip_sec is sent alongside the expected minClipSec, so the body has one key the route
    // does not take.
    QTest::newRow("extra key") << valid << json(analyzeBody({{QStringLiteral("min_clip_sec"), 30}})) << 400
                               << QStringLiteral("unexpected_field");
    // Type and range checks: a number sent as text, a fractional second count and a zero maxClips
    // each give invalid_request.
    QTest::newRow("number as text") << valid << json(analyzeBody({{QStringLiteral("maxClips"), QStringLiteral("3")}}))
                                    << 400 << QStringLiteral("invalid_request");
    QTest::newRow("fraction") << valid << json(analyzeBody({{QStringLiteral("minClipSec"), 30.5}})) << 400
                              << QStringLiteral("invalid_request");
    QTest::newRow("zero clips") << valid << json(analyzeBody({{QStringLiteral("maxClips"), 0}})) << 400
                                << QStringLiteral("invalid_request");
    QTest::newRow("blank model preference")
        << valid << json(analyzeBody({{QStringLiteral("preferred_model_id"), QString()}})) << 400
        << QStringLiteral("invalid_request");
    // Both the leading space and the capital letters break the expected form of a model id.
    QTest::newRow("model preference not lower-cased")
        << valid << json(analyzeBody({{QStringLiteral("preferred_model_id"), QStringLiteral(" Gemini_Primary")}}))
        << 400 << QStringLiteral("invalid_request");
}

void tst_LocalService::analyzeRefusesBadInput()
{
    QFETCH(QString, token);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    // Rows without the marker text, such as the empty and forged tokens, pass through unchanged.
    token.replace(QLatin1String("<valid>"), m_user.idToken);
    // Without a token only Content-Type is sent; with one, only Authorization is sent. closing()
    // adds Connection: close in both cases.
    const LocalService::Reply reply = m_service.request(
        "POST", QStringLiteral("/api/ai/analyze"), body,
        closing(token.isEmpty() ? QMap<QByteArray, QByteArray>{{"Content-Type", "application/json"}} : bearer(token)));
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.json().value(QStringLiteral("error")).toString(), error);
    // Every error reply, whatever the cause, must carry a non-empty requestId.
    QVERIFY(!reply.json().value(QStringLiteral("requestId")).toString().isEmpty());
}

void tst_LocalService::limitsAndUnknownRoutes()
{
    // A separate instance with small limits, so m_service keeps its default limits for the other
    // tests.
    LocalService small;
    QVERIFY2(small.start({QStringLiteral("--max-body-bytes"), QStringLiteral("4096"),
                          QStringLiteral("--max-transcript-chars"), QStringLiteral("100")}),
             qPrintable(small.errorString()));
    const LocalService::Session s = small.createSession(QStringLiteral("limits@example.com"));
    // 200 characters exceed the 100-character transcript limit while the whole body stays well
    // under 4096 bytes. The transcript check is therefore what fails, not the body limit.
    const QByteArray longTranscript =
        json(analyzeBody({{QStringLiteral("transcript"), QString(200, QLatin1Char('x'))}}));
    LocalService::Reply r =
        small.request("POST", QStringLiteral("/api/ai/analyze"), longTranscript, closing(bearer(s.idToken)));
    QCOMPARE(r.status, 413);
    QCOMPARE(r.json().value(QStringLiteral("error")).toString(), QStringLiteral("transcript_too_large"));
    // 8000 bytes exceed 4096, and the body is not JSON. Getting 413 instead of invalid_json shows
    // that size is checked before parsing.
    r = small.request("POST", QStringLiteral("/api/feedback"), QByteArray(8000, 'a'), bearer(s.idToken));
    QCOMPARE(r.status, 413);
    QCOMPARE(r.json().value(QStringLiteral("error")).toString(), QStringLiteral("payload_too_large"));
    r = small.request("GET", QStringLiteral("/api/no/such/route"));
    QCOMPARE(r.status, 404);
    QCOMPARE(r.json().value(QStringLiteral("error")).toString(), QStringLiteral("not_found"));
    // A known route with the wrong method gives 405 and an Allow header, which is distinct from
    // the 404 for an unknown path.
    r = small.request("DELETE", QStringLiteral("/healthz"));
    QCOMPARE(r.status, 405);
    QCOMPARE(r.header("Allow"), QByteArray("GET"));
    // And it keeps serving.
    QCOMPARE(small.request("GET", QStringLiteral("/healthz")).status, 200);
}

void tst_LocalService::chatCompletions()
{
    // The prompt declares 120 seconds and up to 3 clips; its last cue ends at 00:01:40, inside
    // that duration.
    const QString prompt = QStringLiteral(
        "- The source media duration is exactly 120 seconds.\n"
        "Analyze the transcript and propose up to 3 clips.\n"
        "- Target clip length roughly 20-40 seconds when the timeline allows; never exceed the 120 second "
        "total duration.\nTRANSCRIPT:\n"
        "[00:00:00.000 --> 00:00:12.000] Why does nobody talk about this?\n"
        "[00:00:12.500 --> 00:00:25.000] Here is the secret.\n"
        "[00:00:40.000 --> 00:00:55.000] Stop making this mistake!\n"
        "[00:01:10.000 --> 00:01:40.000] And that changed my life.\n");
    // The reference body: model, one system and one user message, and temperature 0.3. Each case
    // below changes exactly one of these.
    const QJsonObject body{
        {QStringLiteral("model"), QStringLiteral("deepseek-chat")},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                {QStringLiteral("content"),
                                 QStringLiteral("You are a JSON-only API. Reply with ONLY a valid JSON array as "
                                                "requested by the user. No markdown code fences, no explanation "
                                                "text before or after.")}},
                    QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                {QStringLiteral("content"), prompt}}}},
        {QStringLiteral("temperature"), 0.3}};
    // The answer wraps a JSON array, encoded as text, inside choices[0].message.content. It is
    // parsed a second time below.
    LocalService::Reply r = m_service.request("POST", QStringLiteral("/chat/completions"), json(body),
                                              closing(bearer(QStringLiteral("sk-user-key"))));
    QCOMPARE(r.status, 200);
    const QString content = r.json().value(QStringLiteral("choices")).toArray().first().toObject()
                                .value(QStringLiteral("message")).toObject().value(QStringLiteral("content")).toString();
    const QJsonArray clips = QJsonDocument::fromJson(content.toUtf8()).array();
    QVERIFY2(!clips.isEmpty() && clips.size() <= 3, qPrintable(content));
    for (const QJsonValue &c : clips)
        QVERIFY(c.toObject().value(QStringLiteral("end_time")).toString() <= QLatin1String("00:02:00.000"));

    // Without Authorization the reply is 401. The error here is an object with a message, a
    // different shape from the string error codes of the application routes.
    r = m_service.request("POST", QStringLiteral("/chat/completions"), json(body), {{"Content-Type", "application/json"}});
    QCOMPARE(r.status, 401);
    QVERIFY(!r.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString().isEmpty());
    QJsonObject wrongModel = body;
    wrongModel.insert(QStringLiteral("model"), QStringLiteral("gpt-x"));
    // Any key works for this call, but a model other than the expected one is refused with 400.
    r = m_service.request("POST", QStringLiteral("/chat/completions"), json(wrongModel), closing(bearer(QStringLiteral("k"))));
    QCOMPARE(r.status, 400);

    // Exactly what the application sends: its temperature, its system text, no other field.
    QJsonObject changed = body;
    changed.insert(QStringLiteral("temperature"), 0.7);
    QCOMPARE(m_service.request("POST", QStringLiteral("/chat/completions"), json(changed), closing(bearer(QStringLiteral("k")))).status,
             400);
    changed = body;
    changed.insert(QStringLiteral("max_tokens"), 100);
    QCOMPARE(m_service.request("POST", QStringLiteral("/chat/completions"), json(changed), closing(bearer(QStringLiteral("k")))).status,
             400);
    changed = body;
    // Keeps only messages[1], the user message, so the system message is missing.
    changed.insert(QStringLiteral("messages"), QJsonArray{body.value(QStringLiteral("messages")).toArray().at(1)});
    r = m_service.request("POST", QStringLiteral("/chat/completions"), json(changed), closing(bearer(QStringLiteral("k"))));
    QCOMPARE(r.status, 400);
    QVERIFY(!r.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString().isEmpty());
}

tst_LocalService::Consent tst_LocalService::consent(const QString &redirect, const QString &challenge,
                                                   const QString &state, const QString &hint)
{
    // QUrlQuery keeps insertion order, so the query string lists the parameters in the order added
    // here.
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("client_id"), QStringLiteral("tovaly-local-client"));
    q.addQueryItem(QStringLiteral("redirect_uri"), redirect);
    q.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    q.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid email profile"));
    q.addQueryItem(QStringLiteral("state"), state);
    q.addQueryItem(QStringLiteral("code_challenge"), challenge);
    q.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    q.addQueryItem(QStringLiteral("access_type"), QStringLiteral("offline"));
    q.addQueryItem(QStringLiteral("prompt"), QStringLiteral("consent"));
    if (!hint.isEmpty())
        q.addQueryItem(QStringLiteral("login_hint"), hint);
    const LocalService::Reply r = m_service.request(
        "GET", QStringLiteral("/o/oauth2/v2/auth?") + q.toString(QUrl::FullyEncoded));
    // When the service sends no Location header the QByteArray is empty and so is the QUrl, which
    // signInWithPkce checks for the refused redirect.
    return {r.status, QUrl(QString::fromUtf8(r.header("Location")))};
}

void tst_LocalService::signInWithPkce()
{
    // 86 'v' bytes; challengeOf turns them into the 43-character challenge sent to the consent
    // page.
    const QByteArray verifier(86, 'v');
    const QString redirect = QStringLiteral("http://127.0.0.1:45678/callback");
    // '_' and '-' pass through URL encoding unchanged, and the state must come back byte for byte.
    const QString state = QStringLiteral("st4te_-");
    // Posts exactly the three keys the application sends, to the doubled /api prefix.
    auto exchange = [&](const QString &code, const QByteArray &v, const QString &uri) {
        return m_service.request("POST", QStringLiteral("/api/api/auth/google/exchange"),
                                 json({{QStringLiteral("code"), code},
                                       {QStringLiteral("code_verifier"), QString::fromLatin1(v)},
                                       {QStringLiteral("redirect_uri"), uri}}));
    };

    Consent c = consent(redirect, challengeOf(verifier), state, QStringLiteral("bo@example.com"));
    QCOMPARE(c.status, 302);
    QCOMPARE(c.location.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(c.location.path(), QStringLiteral("/callback"));
    // The application reads the parameters by plain search, so the raw query must start with the code.
    QVERIFY(c.location.query(QUrl::FullyEncoded).startsWith(QLatin1String("code=")));
    const QUrlQuery back(c.location);
    QCOMPARE(back.queryItemValue(QStringLiteral("state")), state);
    // Decoded, so any percent-encoded characters in the code come back as the service issued them.
    const QString code = back.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);

    LocalService::Reply r = exchange(code, verifier, redirect);
    QCOMPARE(r.status, 200);
    const QJsonObject s = r.json();
    QVERIFY(s.value(QStringLiteral("ok")).toBool());
    QCOMPARE(s.value(QStringLiteral("email")).toString(), QStringLiteral("bo@example.com"));
    for (const char *key : {"localId", "displayName", "photoUrl", "idToken", "refreshToken"})
        QVERIFY2(!s.value(QLatin1String(key)).toString().isEmpty(), key);
    // expiresIn is compared as the string "3600", not as a number.
    QCOMPARE(s.value(QStringLiteral("expiresIn")).toString(), QStringLiteral("3600"));

    // A code is good once.
    QCOMPARE(exchange(code, verifier, redirect).status, 400);
    // A code the service never issued is refused just like a used one.
    QCOMPARE(exchange(QStringLiteral("4/unknown"), verifier, redirect).status, 400);
    // The verifier must match the challenge the consent page saw.
    c = consent(redirect, challengeOf(verifier), state);
    r = exchange(QUrlQuery(c.location).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded),
                 QByteArray(86, 'w'), redirect);
    QCOMPARE(r.status, 400);
    QCOMPARE(r.json().value(QStringLiteral("error")).toString(), QStringLiteral("invalid_grant"));
    c = consent(redirect, challengeOf(verifier), state);
    r = exchange(QUrlQuery(c.location).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded), verifier,
                 QStringLiteral("http://127.0.0.1:1/callback"));
    QCOMPARE(r.json().value(QStringLiteral("error")).toString(), QStringLiteral("redirect_uri_mismatch"));
    // The body has only code, without code_verifier or redirect_uri, so it is refused before any
    // code lookup.
    QCOMPARE(m_service.request("POST", QStringLiteral("/api/auth/google/exchange"), "{\"code\":\"x\"}").status, 400);

    // Never redirects anywhere but loopback.
    c = consent(QStringLiteral("https://evil.example/cb"), challengeOf(verifier), state);
    // A redirect URI that is not loopback gives 400 with no Location header at all.
    QCOMPARE(c.status, 400);
    QVERIFY(c.location.isEmpty());
    // A refused consent goes back with the error and the state.
    QCOMPARE(m_service.control("POST", QStringLiteral("/_control/consent"),
                               {{QStringLiteral("error"), QStringLiteral("access_denied")}}).status, 200);
    // The control call above makes the next consent answer with this error instead of a code.
    c = consent(redirect, challengeOf(verifier), state);
    QCOMPARE(QUrlQuery(c.location).queryItemValue(QStringLiteral("error")), QStringLiteral("access_denied"));
    QCOMPARE(QUrlQuery(c.location).queryItemValue(QStringLiteral("state")), state);
    // Resets the consent error with an empty string. cleanup() clears only faults, so without this
    // reset later consent requests would keep failing.
    m_service.control("POST", QStringLiteral("/_control/consent"), {{QStringLiteral("error"), QString()}});
}

void tst_LocalService::refreshAndDelete()
{
    // A separate account, so the deletion below leaves m_user untouched.
    const LocalService::Session s = m_service.createSession(QStringLiteral("cy@example.com"));
    auto refresh = [&](const QString &token) {
        // The body has one snake_case key; requestShapesAreChecked shows that refreshToken is
        // refused.
        return m_service.request("POST", QStringLiteral("/api/api/auth/refresh"),
                                 json({{QStringLiteral("refresh_token"), token}}), {{"Connection", "close"}});
    };
    LocalService::Reply r = refresh(s.refreshToken);
    QCOMPARE(r.status, 200);
    const QString fresh = r.json().value(QStringLiteral("id_token")).toString();
    // A new id token is issued, while the refresh token stays the same, as the next checks show.
    QVERIFY(!fresh.isEmpty() && fresh != s.idToken);
    QCOMPARE(r.json().value(QStringLiteral("user_id")).toString(), s.uid);
    QCOMPARE(r.json().value(QStringLiteral("expires_in")).toString(), QStringLiteral("3600"));
    QCOMPARE(r.json().value(QStringLiteral("refresh_token")).toString(), s.refreshToken);

    r = refresh(QStringLiteral("rt.unknown"));
    QCOMPARE(r.status, 401);
    QCOMPARE(r.json().value(QStringLiteral("error")).toString(), QStringLiteral("invalid_refresh_token"));
    // An empty object is a malformed request (400), which is distinct from a well-formed but
    // unknown token (401).
    QCOMPARE(m_service.request("POST", QStringLiteral("/api/auth/refresh"), "{}").status, 400);

    QCOMPARE(m_service.request("POST", QStringLiteral("/api/auth/delete"), "{}").status, 401);
    // The deletion uses the id token from the refresh, so a refreshed token is accepted for the
    // account.
    QCOMPARE(m_service.request("POST", QStringLiteral("/api/api/auth/delete"), "{}", bearer(fresh)).status, 200);
    // The account's tokens are gone with it.
    QCOMPARE(refresh(s.refreshToken).json().value(QStringLiteral("error")).toString(),
             QStringLiteral("invalid_refresh_token"));
    // The original idToken is refused too. With a valid token, "{}" would give 400 missing_fields
    // as in feedbackAndCrashReports, so 401 shows the token check fails first.
    QCOMPARE(m_service.request("POST", QStringLiteral("/api/feedback"), "{}", bearer(s.idToken)).status, 401);
}

void tst_LocalService::documentsBelongToTheirUser()
{
    const LocalService::Session other = m_service.createSession(QStringLiteral("dee@example.com"));
    const QString docs = QStringLiteral("/v1/projects/tovaly-local/databases/(default)/documents/users/");
    const QString mine = docs + m_user.uid;
    // Document routes take a body of the form {"fields": ...} and nothing else.
    auto fields = [](const QJsonObject &f) { return json({{QStringLiteral("fields"), f}}); };
    // Builds a typed string value; untyped values are refused, as shown at the end of this test.
    auto str = [](const QString &s) { return QJsonObject{{QStringLiteral("stringValue"), s}}; };

    // The 404 holds because this is the only test that writes m_user's document, and it runs after
    // every earlier reader.
    QCOMPARE(m_service.request("GET", mine, {}, bearer(m_user.idToken)).json().value(QStringLiteral("error"))
                 .toObject().value(QStringLiteral("status")).toString(),
             QStringLiteral("NOT_FOUND"));
    // Every value is typed, including a nested map; integers are sent as strings, so step is "1".
    const QJsonObject profile{
        {QStringLiteral("role"), str(QStringLiteral("creator"))},
        {QStringLiteral("onboarding"),
         QJsonObject{{QStringLiteral("mapValue"),
                      QJsonObject{{QStringLiteral("fields"),
                                   QJsonObject{{QStringLiteral("done"), QJsonObject{{QStringLiteral("booleanValue"), false}}},
                                               {QStringLiteral("step"), QJsonObject{{QStringLiteral("integerValue"), QStringLiteral("1")}}}}}}}}}};
    LocalService::Reply r = m_service.request("PATCH", mine, fields(profile), bearer(m_user.idToken));
    QCOMPARE(r.status, 200);
    // mid(4) drops the leading "/v1/", so the returned name is "projects/.../users/<uid>".
    QCOMPARE(r.json().value(QStringLiteral("name")).toString(), mine.mid(4));
    r = m_service.request("GET", mine, {}, bearer(m_user.idToken));
    QCOMPARE(r.status, 200);
    // The stored fields must equal the written ones exactly, including the nested map.
    QCOMPARE(r.json().value(QStringLiteral("fields")).toObject(), profile);

    // A masked update changes only the listed paths.
    const QJsonObject patch{
        {QStringLiteral("onboarding"),
         QJsonObject{{QStringLiteral("mapValue"),
                      QJsonObject{{QStringLiteral("fields"),
                                   QJsonObject{{QStringLiteral("done"), QJsonObject{{QStringLiteral("booleanValue"), true}}}}}}}}}};
    // The mask names only onboarding.done. The patch body has neither role nor step, yet both keep
    // their values.
    r = m_service.request("PATCH", mine + QStringLiteral("?updateMask.fieldPaths=onboarding.done"), fields(patch),
                          bearer(m_user.idToken));
    QCOMPARE(r.status, 200);
    const QJsonObject stored = r.json().value(QStringLiteral("fields")).toObject();
    QCOMPARE(stored.value(QStringLiteral("role")).toObject(), str(QStringLiteral("creator")));
    const QJsonObject onboarding = stored.value(QStringLiteral("onboarding")).toObject()
                                       .value(QStringLiteral("mapValue")).toObject().value(QStringLiteral("fields")).toObject();
    QCOMPARE(onboarding.value(QStringLiteral("done")).toObject().value(QStringLiteral("booleanValue")).toBool(), true);
    QCOMPARE(onboarding.value(QStringLiteral("step")).toObject().value(QStringLiteral("integerValue")).toString(),
             QStringLiteral("1"));

    // Only one's own document, and only with a valid token.
    QCOMPARE(m_service.request("GET", mine, {}, bearer(other.idToken)).status, 403);
    QCOMPARE(m_service.request("PATCH", mine, fields({}), bearer(other.idToken)).status, 403);
    QCOMPARE(m_service.request("GET", mine).status, 401);
    QCOMPARE(m_service.request("GET", mine, {}, bearer(QStringLiteral("idt.forged"))).status, 401);
    QCOMPARE(m_service.request("GET", QStringLiteral("/v1/projects/elsewhere/databases/(default)/documents/users/")
                                          + m_user.uid, {}, bearer(m_user.idToken)).status, 403);
    // Untyped values and broken JSON are refused.
    r = m_service.request("PATCH", mine, fields({{QStringLiteral("role"), QStringLiteral("raw")}}), bearer(m_user.idToken));
    QCOMPARE(r.status, 400);
    QCOMPARE(r.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("status")).toString(),
             QStringLiteral("INVALID_ARGUMENT"));
    QCOMPARE(m_service.request("PATCH", mine, "{oops", bearer(m_user.idToken)).status, 400);
}

void tst_LocalService::updateManifestAndRanges()
{
    // 20 * 1024 * 1024 = 20971520 bytes.
    const qint64 size = 20 * 1024 * 1024;
    // The size is sent as a double, since JSON numbers are doubles; the manifest's file_size is
    // read back the same way.
    QCOMPARE(m_service.control("PUT", QStringLiteral("/_control/update"),
                               {{QStringLiteral("latest_version"), QStringLiteral("9.1.0")},
                                {QStringLiteral("generate_bytes"), double(size)},
                                {QStringLiteral("notes_en"), QJsonArray{QStringLiteral("Faster export")}}})
                 .status,
             200);
    const QJsonObject m = m_service.request("GET", QStringLiteral("/api/api/app/update")).json();
    QVERIFY(m.value(QStringLiteral("enabled")).toBool());
    QCOMPARE(m.value(QStringLiteral("latest_version")).toString(), QStringLiteral("9.1.0"));
    QCOMPARE(qint64(m.value(QStringLiteral("file_size")).toDouble()), size);
    // 64 characters is the hex form of a 32-byte SHA-256 digest.
    QCOMPARE(m.value(QStringLiteral("sha256")).toString().size(), 64);
    // Only the path is used, so the download goes to this service whatever host download_url
    // names.
    const QString path = QUrl(m.value(QStringLiteral("download_url")).toString()).path();

    QByteArray whole;
    // Worked example: the ranges are 0-8388607, 8388608-16777215 and 16777216-20971519; the last
    // one is 4194304 bytes long.
    for (qint64 offset = 0; offset < size; offset += 8388608) {
        const qint64 end = std::min(size, offset + 8388608) - 1;
        const LocalService::Reply r = m_service.request(
            "GET", path, {}, {{"Range", QStringLiteral("bytes=%1-%2").arg(offset).arg(end).toLatin1()}});
        QCOMPARE(r.status, 206);
        QCOMPARE(r.header("Content-Range"), QStringLiteral("bytes %1-%2/%3").arg(offset).arg(end).arg(size).toLatin1());
        QCOMPARE(qint64(r.body.size()), end - offset + 1);
        whole += r.body;
    }
    // The hash of the reassembled bytes must match the manifest, which shows the ranges are
    // contiguous slices of the same file.
    QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex()),
             m.value(QStringLiteral("sha256")).toString());

    LocalService::Reply r = m_service.request("GET", path, {}, {{"Range", QByteArray("bytes=") + QByteArray::number(size) + '-'}});
    QCOMPARE(r.status, 416);
    QCOMPARE(r.header("Content-Range"), QByteArray("bytes */") + QByteArray::number(size));
    // An open-ended range from 20971000 returns the last 520 bytes.
    r = m_service.request("GET", path, {}, {{"Range", "bytes=20971000-"}});
    QCOMPARE(r.status, 206);
    QCOMPARE(r.body, whole.mid(20971000));
    QCOMPARE(m_service.request("GET", QStringLiteral("/downloads/other.zip")).status, 404);

    // A host that ignores Range answers 200 with everything.
    QVERIFY(m_service.setFault(QStringLiteral("download"), {{QStringLiteral("ignoreRange"), true}}));
    // With the fault set, the same Range header gets 200 and all 20971520 bytes.
    r = m_service.request("GET", path, {}, {{"Range", "bytes=8388608-16777215"}});
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body.size(), size);
    // Turns the manifest off again, since cleanup() does not reset it.
    m_service.control("PUT", QStringLiteral("/_control/update"), {{QStringLiteral("enabled"), false}});
}

void tst_LocalService::feedbackAndCrashReports()
{
    const QByteArray logs("PK\x03\x04 not really a zip");
    // Has every key the route requires, with steps present but empty. The file name carries path
    // parts and a space.
    QJsonObject body{{QStringLiteral("description"), QStringLiteral("It froze")},
                     {QStringLiteral("steps"), QString()},
                     {QStringLiteral("app_version"), QStringLiteral("1.0.0")},
                     {QStringLiteral("os_product"), QStringLiteral("debian")},
                     {QStringLiteral("os_version"), QStringLiteral("12")},
                     {QStringLiteral("logs_base64"), QString::fromLatin1(logs.toBase64())},
                     {QStringLiteral("logs_filename"), QStringLiteral("../../evil name.zip")}};
    LocalService::Reply r = m_service.request("POST", QStringLiteral("/api/api/feedback"), json(body), bearer(m_user.idToken));
    QCOMPARE(r.status, 200);
    QVERIFY(r.json().value(QStringLiteral("ok")).toBool());
    const QString id = r.json().value(QStringLiteral("requestId")).toString();
    // The test expects the newest entry last in the control list.
    const QJsonArray received = m_service.control("GET", QStringLiteral("/_control/feedback")).json()
                                    .value(QStringLiteral("feedback")).toArray();
    QCOMPARE(received.last().toObject().value(QStringLiteral("requestId")).toString(), id);
    QCOMPARE(received.last().toObject().value(QStringLiteral("uid")).toString(), m_user.uid);
    // logs_size is the decoded byte count, the same as logs.size().
    QCOMPARE(received.last().toObject().value(QStringLiteral("logs_size")).toInt(), logs.size());

    QCOMPARE(m_service.request("POST", QStringLiteral("/api/feedback"), json(body)).status, 401);
    QJsonObject bad = body;
    // steps was empty, yet leaving it out gives missing_fields: the key has to be present even
    // with no content.
    bad.remove(QStringLiteral("steps"));
    QCOMPARE(m_service.request("POST", QStringLiteral("/api/feedback"), json(bad), bearer(m_user.idToken)).json()
                 .value(QStringLiteral("error")).toString(),
             QStringLiteral("missing_fields"));
    bad = body;
    // "***" is not valid base64, so the archive cannot be decoded and the request is refused with
    // 400.
    bad.insert(QStringLiteral("logs_base64"), QStringLiteral("***"));
    QCOMPARE(m_service.request("POST", QStringLiteral("/api/feedback"), json(bad), bearer(m_user.idToken)).status, 400);
    // 8 * 1024 * 1024 + 1 = 8388609 decoded bytes, which gives logs_too_large.
    bad.insert(QStringLiteral("logs_base64"), QString::fromLatin1(QByteArray(8 * 1024 * 1024 + 1, 'z').toBase64()));
    r = m_service.request("POST", QStringLiteral("/api/feedback"), json(bad), bearer(m_user.idToken));
    QCOMPARE(r.status, 413);
    QCOMPARE(r.json().value(QStringLiteral("error")).toString(), QStringLiteral("logs_too_large"));

    // Three lines: an envelope header carrying event_id, an item header, and an empty-object
    // payload.
    const QByteArray envelope = "{\"event_id\":\"0123456789abcdef0123456789abcdef\"}\n{\"type\":\"event\"}\n{}\n";
    const QMap<QByteArray, QByteArray> sentryHeaders{
        {"Content-Type", "application/x-sentry-envelope"},
        {"X-Sentry-Auth", "Sentry sentry_version=7, sentry_key=abc123, sentry_client=test/1"}};
    // Without the X-Sentry-Auth header, and then with a header lacking sentry_key, the envelope is
    // refused with 401.
    QCOMPARE(m_service.request("POST", QStringLiteral("/api/1/envelope/"), envelope,
                               {{"Content-Type", "application/x-sentry-envelope"}}).status, 401);
    QCOMPARE(m_service.request("POST", QStringLiteral("/api/1/envelope/"), envelope,
                               {{"X-Sentry-Auth", "Sentry sentry_version=7"}}).status, 401);
    // Refused shapes: a first line that is not JSON, a length of 99 beyond the bytes that follow,
    // an item header without a type, and an array payload.
    for (const QByteArray &malformed : {QByteArray("not json\n"), QByteArray("{}\n{\"type\":\"event\",\"length\":99}\n{}\n"),
                                        QByteArray("{}\n{\"length\":2}\n{}\n"), QByteArray("{}\n{\"type\":\"event\"}\n[1]\n")})
        QCOMPARE(m_service.request("POST", QStringLiteral("/api/1/envelope/"), malformed, sentryHeaders).status, 400);
    // length 13 is exactly the byte count of {"level":"x"}, which has no trailing newline, so the
    // declared length marks where the payload ends.
    const QByteArray withLength = "{}\n{\"type\":\"event\",\"length\":13}\n{\"level\":\"x\"}";
    QCOMPARE(m_service.request("POST", QStringLiteral("/api/1/envelope/"), withLength, sentryHeaders).status, 200);
    r = m_service.request("POST", QStringLiteral("/api/1/envelope/"), envelope, sentryHeaders);
    QCOMPARE(r.status, 200);
    // The reply echoes the envelope's event_id.
    QCOMPARE(r.json().value(QStringLiteral("id")).toString(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    const QJsonArray reports = m_service.control("GET", QStringLiteral("/_control/crash-reports")).json()
                                   .value(QStringLiteral("reports")).toArray();
    // The newest report keeps the raw body in base64. The one before it is the length-delimited
    // envelope, with its payload parsed into event.
    QCOMPARE(QByteArray::fromBase64(reports.last().toObject().value(QStringLiteral("body_base64")).toString().toLatin1()),
             envelope);
    QCOMPARE(reports.at(reports.size() - 2).toObject().value(QStringLiteral("event")).toObject()
                 .value(QStringLiteral("level")).toString(),
             QStringLiteral("x"));
}

void tst_LocalService::faults()
{
    // Status and body, for a limited number of requests.
    QVERIFY(m_service.setFault(QStringLiteral("healthz"), {{QStringLiteral("status"), 503},
                                                            {QStringLiteral("body"), QStringLiteral("down")},
                                                            {QStringLiteral("times"), 1}}));
    LocalService::Reply r = m_service.request("GET", QStringLiteral("/healthz"));
    QCOMPARE(r.status, 503);
    QCOMPARE(r.body, QByteArray("down"));
    QCOMPARE(m_service.request("GET", QStringLiteral("/healthz")).status, 200);

    // A delay holds the answer, without holding up other routes.
    QVERIFY(m_service.setFault(QStringLiteral("api/ai/models"), {{QStringLiteral("delayMs"), 600}}));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m_service.request("GET", QStringLiteral("/healthz")).status, 200);
    // Timed before the delayed route is requested, so a slow healthz would show the delay leaking
    // onto other routes.
    QVERIFY(clock.elapsed() < 500);
    QCOMPARE(m_service.request("GET", QStringLiteral("/api/ai/models")).status, 200);
    // The elapsed time includes both calls, so it reaches 600 ms only if the models delay was
    // applied.
    QVERIFY(clock.elapsed() >= 600);

    // A dropped connection and a body cut short both reach the client as transport failures.
    QVERIFY(m_service.setFault(QStringLiteral("api/app/update"), {{QStringLiteral("drop"), true}}));
    // Status 0 means no HTTP reply was read at all.
    QCOMPARE(m_service.request("GET", QStringLiteral("/api/app/update")).status, 0);
    QVERIFY(m_service.setFault(QStringLiteral("api/app/update"), {{QStringLiteral("truncate"), true}}));
    r = m_service.request("GET", QStringLiteral("/api/app/update"));
    // The status isn't checked here. The cut-short body fails to parse as JSON, so json() yields
    // an empty object.
    QVERIFY(r.json().isEmpty());

    // Faults can be given on the command line too.
    LocalService faulty;
    // The command-line form is route:key=value,..., the same fault settings as setFault.
    QVERIFY(faulty.start({QStringLiteral("--fault"), QStringLiteral("healthz:status=500,times=1")}));
    QCOMPARE(faulty.request("GET", QStringLiteral("/healthz")).status, 500);
    QCOMPARE(faulty.request("GET", QStringLiteral("/healthz")).status, 200);
    // m_service's log holds at least the three healthz requests made above, the faulted one
    // included; faulty keeps its own log.
    QVERIFY(m_service.requests(QStringLiteral("healthz")).size() >= 3);
    QVERIFY(m_service.isRunning());
}

void tst_LocalService::controlRoutesNeedTheHeader()
{
    // The same route is accepted through control() below, so the 403 here comes from the plain
    // request lacking the control header.
    const LocalService::Reply r = m_service.request("POST", QStringLiteral("/_control/faults"),
                                                    json({{QStringLiteral("route"), QStringLiteral("*")},
                                                          {QStringLiteral("status"), 500}}));
    QCOMPARE(r.status, 403);
    // The wildcard 500 fault was not installed by the refused request.
    QCOMPARE(m_service.request("GET", QStringLiteral("/healthz")).status, 200);
    // 42 is not a valid HTTP status, so the service refuses the fault with 400.
    QCOMPARE(m_service.control("POST", QStringLiteral("/_control/faults"),
                               {{QStringLiteral("route"), QStringLiteral("x")}, {QStringLiteral("status"), 42}})
                 .status,
             400);
}

void tst_LocalService::stateSurvivesRestart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LocalService first;
    // The first instance takes the folder for its persistent state.
    QVERIFY(first.start({QStringLiteral("--state-dir"), dir.path()}));
    const LocalService::Session s = first.createSession(QStringLiteral("eve@example.com"));
    // A second service on the same folder keeps its state in memory instead of overwriting it.
    LocalService second;
    QVERIFY(second.start({QStringLiteral("--state-dir"), dir.path()}));
    // The second instance reports persistent false: it keeps its state in memory only.
    QVERIFY(!second.control("GET", QStringLiteral("/_control/state")).json().value(QStringLiteral("persistent")).toBool());
    // The second instance is stopped first, then the first.
    second.stop();
    first.stop();
    // Tokens are stored as digests only.
    QFile state(dir.filePath(QStringLiteral("state.json")));
    QVERIFY(state.open(QIODevice::ReadOnly));
    // The raw refresh token must not appear anywhere in the file.
    QVERIFY(!state.readAll().contains(s.refreshToken.toUtf8()));

    LocalService again;
    // A third instance on the same folder loads the saved state: the old refresh token still works
    // and maps to the same uid.
    QVERIFY(again.start({QStringLiteral("--state-dir"), dir.path()}));
    const LocalService::Reply r = again.request("POST", QStringLiteral("/api/auth/refresh"),
                                                json({{QStringLiteral("refresh_token"), s.refreshToken}}),
                                                {{"Connection", "close"}});
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json().value(QStringLiteral("user_id")).toString(), s.uid);
}

// Every route takes exactly the keys and types the application sends and refuses anything else
// with 400 and an error code, so a renamed or retyped field in the application fails its tests.
void tst_LocalService::requestShapesAreChecked_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<QString>("error");
    // A fourth key, state, is added to the three the exchange takes.
    QTest::newRow("exchange, extra field")
        << QStringLiteral("/api/api/auth/google/exchange")
        << json({{QStringLiteral("code"), QStringLiteral("4/x")}, {QStringLiteral("code_verifier"), QString(43, QLatin1Char('v'))},
                 {QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:5/")}, {QStringLiteral("state"), QStringLiteral("s")}})
        << false << QStringLiteral("unexpected_field");
    QTest::newRow("exchange, verifier renamed")
        << QStringLiteral("/api/api/auth/google/exchange")
        << json({{QStringLiteral("code"), QStringLiteral("4/x")}, {QStringLiteral("codeVerifier"), QString(43, QLatin1Char('v'))},
                 {QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:5/")}})
        << false << QStringLiteral("missing_fields");
    // camelCase refreshToken instead of refresh_token.
    QTest::newRow("refresh, camel case") << QStringLiteral("/api/api/auth/refresh")
                                         << json({{QStringLiteral("refreshToken"), QStringLiteral("rt.x")}}) << false
                                         << QStringLiteral("missing_fields");
    // Account deletion takes only an empty object.
    QTest::newRow("delete, non-empty body") << QStringLiteral("/api/api/auth/delete")
                                            << json({{QStringLiteral("confirm"), true}}) << true
                                            << QStringLiteral("unexpected_field");
    QTest::newRow("feedback, no os version")
        << QStringLiteral("/api/api/feedback")
        << json({{QStringLiteral("description"), QStringLiteral("d")}, {QStringLiteral("steps"), QString()},
                 {QStringLiteral("app_version"), QStringLiteral("1.0.0")}, {QStringLiteral("os_product"), QStringLiteral("debian")}})
        << true << QStringLiteral("missing_fields");
    // logs_base64 without logs_filename gives missing_fields, so the name is required whenever an
    // archive is sent.
    QTest::newRow("feedback, archive without its name")
        << QStringLiteral("/api/api/feedback")
        << json({{QStringLiteral("description"), QStringLiteral("d")}, {QStringLiteral("steps"), QString()},
                 {QStringLiteral("app_version"), QStringLiteral("1.0.0")}, {QStringLiteral("os_product"), QStringLiteral("debian")},
                 {QStringLiteral("os_version"), QStringLiteral("12")}, {QStringLiteral("logs_base64"), QStringLiteral("UEs=")}})
        << true << QStringLiteral("missing_fields");
}

void tst_LocalService::requestShapesAreChecked()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(bool, withToken);
    QFETCH(QString, error);
    // Every row uses the same address. If the same address always gives the same uid, as
    // deletedAccountLosesItsDocuments expects, all rows share one account. The 404 check below
    // then holds only because each row's PATCH is refused.
    const LocalService::Session s = m_service.createSession(QStringLiteral("shape@example.com"));
    const LocalService::Reply r =
        m_service.request("POST", path, body, closing(withToken ? bearer(s.idToken) : QMap<QByteArray, QByteArray>{}));
    QCOMPARE(r.status, 400);
    QCOMPARE(r.json().value(QStringLiteral("error")).toString(), error);
    // The account is still there: a refused request changed nothing.
    QCOMPARE(m_service.request("GET", QStringLiteral("/v1/projects/tovaly-local/databases/(default)/documents/users/") + s.uid,
                               {}, bearer(s.idToken)).status,
             404);

    // The document routes take {"fields": ...} only; the consent page only the application's parameters.
    const QString doc = QStringLiteral("/v1/projects/tovaly-local/databases/(default)/documents/users/") + s.uid;
    // A name key sent alongside fields is refused.
    QCOMPARE(m_service.request("PATCH", doc, json({{QStringLiteral("fields"), QJsonObject()}, {QStringLiteral("name"), doc}}),
                               bearer(s.idToken)).status,
             400);
    // client_id=c and access_type=online both differ from what consent() sends.
    QCOMPARE(m_service.request("GET", QStringLiteral("/o/oauth2/v2/auth?client_id=c&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2F"
                                                     "&response_type=code&scope=openid%20email%20profile&state=s"
                                                     "&code_challenge=") + QString(43, QLatin1Char('c'))
                                   + QStringLiteral("&code_challenge_method=S256&access_type=online&prompt=consent"))
                 .status,
             400);
    // A GET carries no body.
    QCOMPARE(m_service.request("GET", QStringLiteral("/healthz"), "{}").status, 400);
}

void tst_LocalService::onlyItsOwnHostIsAnswered()
{
    // The port comes from the running service, so the tests below can build Host values with and
    // without it.
    const quint16 port = QUrl(m_service.baseUrl()).port();
    const QByteArray p = ':' + QByteArray::number(port);
    // The three loopback spellings, each with the service's own port, are all answered.
    QCOMPARE(rawStatus(port, "127.0.0.1" + p, "/healthz"), 200);
    QCOMPARE(rawStatus(port, "localhost" + p, "/healthz"), 200);
    QCOMPARE(rawStatus(port, "[::1]" + p, "/healthz"), 200);
    // A page whose own name was rebound to 127.0.0.1 sends its own Host.
    QCOMPARE(rawStatus(port, "attacker.example" + p, "/healthz"), 421);
    // The control header does not get past the Host check.
    QCOMPARE(rawStatus(port, "attacker.example" + p, "/_control/requests", "X-Standin-Control: 1\r\n"), 421);
    // A missing port and a wrong port are both refused with 421, just like a foreign name.
    QCOMPARE(rawStatus(port, "127.0.0.1", "/healthz"), 421);
    QCOMPARE(rawStatus(port, "127.0.0.1:1", "/healthz"), 421);
}

void tst_LocalService::controlRoutesOnlyWhenAskedFor()
{
    // Started the way the run command starts it: no test controls.
    QProcess service;
    // Port 0 lets the system pick a free port, and the first line of output is read below as the
    // base URL.
    service.start(LocalService::programPath(), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")});
    QVERIFY(service.waitForStarted(10000));
    QDeadlineTimer deadline(15000);
    // Waits up to 15 s, in 100 ms steps, for a complete line.
    while (!service.canReadLine() && !deadline.hasExpired())
        service.waitForReadyRead(100);
    const QUrl base(QString::fromUtf8(service.readLine()).trimmed());
    const quint16 port = quint16(base.port());
    // A port above 0 shows the line parsed as a URL with a port.
    QVERIFY(port > 0);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    QCOMPARE(rawStatus(port, host, "/healthz"), 200);
    // Even with the control header these routes give 404, so without the test options they are not
    // served at all. The same holds for /_echo.
    QCOMPARE(rawStatus(port, host, "/_control/requests", "X-Standin-Control: 1\r\n"), 404);
    QCOMPARE(rawStatus(port, host, "/_control/state", "X-Standin-Control: 1\r\n"), 404);
    QCOMPARE(rawStatus(port, host, "/_echo"), 404);
    // Terminates the process so it does not outlive the test.
    service.terminate();
    QVERIFY(service.waitForFinished(5000));
}

void tst_LocalService::requestLogKeepsNoCredentials()
{
    // Clearing first leaves only the three requests below in the log, which is why analyze counts
    // exactly one entry.
    m_service.clearRequests();
    const LocalService::Session s = m_service.createSession(QStringLiteral("log@example.com"));
    m_service.request("POST", QStringLiteral("/api/api/auth/refresh"),
                      json({{QStringLiteral("refresh_token"), s.refreshToken}}), {{"Connection", "close"}});
    // The exchange is expected to fail, since no consent issued this code, but it is still logged,
    // which is what the checks below need.
    m_service.request("POST", QStringLiteral("/api/api/auth/google/exchange"),
                      json({{QStringLiteral("code"), QStringLiteral("4/secret-code")},
                            {QStringLiteral("code_verifier"), QString(43, QLatin1Char('q'))},
                            {QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:5/")}}));
    m_service.request("POST", QStringLiteral("/api/api/ai/analyze"), json(analyzeBody()), closing(bearer(s.idToken)));
    const QByteArray log = QJsonDocument(m_service.requests()).toJson();
    QVERIFY(!log.contains(s.refreshToken.toUtf8()));
    QVERIFY(!log.contains(s.idToken.toUtf8()));
    QVERIFY(!log.contains("secret-code"));
    // The 43 'q' characters are the code_verifier sent above.
    QVERIFY(!log.contains(QByteArray(43, 'q')));
    const QJsonArray analyze = m_service.requests(QStringLiteral("api/ai/analyze"));
    QCOMPARE(analyze.size(), 1);
    const QJsonObject entry = analyze.first().toObject();
    // Header names are stored in lower case, and the value keeps its scheme while the token is
    // hidden.
    QCOMPARE(entry.value(QStringLiteral("headers")).toObject().value(QStringLiteral("authorization")).toString(),
             QStringLiteral("Bearer [redacted]"));
    // The rest of the request stays readable for the tests.
    QCOMPARE(QJsonDocument::fromJson(entry.value(QStringLiteral("body")).toString().toUtf8()).object(), analyzeBody());
}

void tst_LocalService::deletedAccountLosesItsDocuments()
{
    const QString email = QStringLiteral("gone@example.com");
    // A fresh account with one document, written and then deleted with the account.
    LocalService::Session s = m_service.createSession(email);
    const QString doc = QStringLiteral("/v1/projects/tovaly-local/databases/(default)/documents/users/") + s.uid;
    const QByteArray profile =
        json({{QStringLiteral("fields"), QJsonObject{{QStringLiteral("role"), QJsonObject{{QStringLiteral("stringValue"), QStringLiteral("creator")}}}}}});
    QCOMPARE(m_service.request("PATCH", doc, profile, bearer(s.idToken)).status, 200);
    QCOMPARE(m_service.request("POST", QStringLiteral("/api/api/auth/delete"), "{}", bearer(s.idToken)).status, 200);

    // Signing in again with the same address gives the same uid, but a fresh start.
    s = m_service.createSession(email);
    QCOMPARE(doc.section(QLatin1Char('/'), -1), s.uid);
    // The document written before the deletion no longer exists, so the new session starts with
    // none.
    QCOMPARE(m_service.request("GET", doc, {}, bearer(s.idToken)).status, 404);
}

// Builds a main without a GUI application object, which is enough for these socket- and
// process-based tests.
QTEST_GUILESS_MAIN(tst_LocalService)
#include "tst_localservice.moc"
