/*
 * Drives AuthService end to end against a local HTTP service and a scripted browser, and checks
 * its static helpers on fixed inputs. Each test builds its own AuthService, reaches its private
 * state through AuthServiceTestAccess and records its signals with SignalLog. The local service
 * plays the backend: faults set on one of its routes shape the next answers, and its request log
 * shows what was sent. Every token, code, verifier and state a test handles is collected in
 * m_secrets, and the last step scans log lines, log files and the settings file for any of them.
 * init and cleanup put the environment, stored session and local service back for each test.
 */
#include <QtTest>

#include "BrowserStandIn.h"
#include "LocalService.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "cloud/AuthConfig.h"
#include "cloud/AuthService.h"
#include "cloud/NetworkManager.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/CrashReporting.h"

using tovaly::test::BrowserStandIn;
using tovaly::test::LocalService;

// Friend-style accessor over AuthService's private members, so tests can read the refresh timer,
// the ladder step, the loopback port and the attempt's PKCE values without public getters. It
// holds a reference, so it must not outlive the service it wraps.
class AuthServiceTestAccess
{
public:
    // Takes the service by reference and copies nothing, so every getter reads the service's
    // current state at the moment it is called.
    explicit AuthServiceTestAccess(AuthService &service)
        : s(service)
    {
    }
    // The timer that drives both the regular refresh cycle (repeating) and the retry ladder
    // (single-shot); tests tell the two apart by isSingleShot and interval.
    QTimer *refreshTimer() const { return s.m_refreshTimer; }
    // Index into the retry delays; 0 after a successful refresh, and ladderClimbsAndResets shows
    // it stops climbing at 3.
    int refreshStep() const { return s.m_refreshStep; }
    // Zero while no loopback listener is open, so tests use it both to find the callback port and
    // to confirm the listener was torn down.
    quint16 loopbackPort() const { return s.m_loopbackPort; }
    // Read while the attempt runs so the value can be added to the secrets that must not reach a
    // log or the settings.
    QString codeVerifier() const { return s.m_codeVerifier; }
    QString oauthState() const { return s.m_oauthState; }
    bool loginInProgress() const { return s.m_loginInProgress; }
    // True while a code-exchange reply is still held by the service; the tests wait on it to land
    // a logout or a forgotten attempt in the middle of the exchange.
    bool exchangeRunning() const { return !s.m_exchangeReply.isNull(); }
    bool refreshRunning() const { return !s.m_refreshReply.isNull(); }
    QDateTime tokenExpiry() const { return s.m_tokenExpiry; }
    QString refreshToken() const { return s.m_refreshToken; }
    // One receive buffer per accepted loopback connection, so its size is the number of callback
    // connections the listener still keeps open.
    int openConnections() const { return int(s.m_receiveBuffers.size()); }
    // Ends the attempt the way a lost race would, leaving the exchange request running.
    void forgetAttempt() { s.m_loginInProgress = false; }

private:
    // Reference, not a copy: the accessor sees changes the service makes after the accessor was
    // created.
    AuthService &s;
};

namespace {

// The page the listener sends on a callback that carries this attempt's state.
// listenerAnswersExactlyAndKeepsWaiting shows the same body is sent even when the callback carries
// a provider error.
const QByteArray kSuccessBody =
    "<html><body style='font-family:sans-serif;text-align:center;padding-top:80px;'>"
    "<h1>&#10004; Login Successful</h1><p>You can close this tab and return to Tovaly.</p>"
    "</body></html>";

// Every signal of the service in the order it arrived, with its arguments.
class SignalLog
{
public:
    // Each connection uses the service as its context object, so the lambdas stop being called
    // once the service is destroyed. Only the email of loginSucceeded is recorded, which keeps
    // tokens out of the names that tests compare.
    explicit SignalLog(AuthService &service)
    {
        QObject::connect(&service, &AuthService::authStateChanged, &service,
                         [this](bool in) { names << QStringLiteral("authStateChanged(%1)").arg(in); });
        QObject::connect(&service, &AuthService::loginSucceeded, &service,
                         [this](const QString &, const QString &email, const QString &) {
                             names << QStringLiteral("loginSucceeded(%1)").arg(email);
                         });
        // The message goes to a separate list so tests can compare the sequence of names without
        // the variable failure text.
        QObject::connect(&service, &AuthService::loginFailed, &service, [this](const QString &message) {
            names << QStringLiteral("loginFailed");
            failures << message;
        });
        QObject::connect(&service, &AuthService::logoutCompleted, &service,
                         [this] { names << QStringLiteral("logoutCompleted"); });
        QObject::connect(&service, &AuthService::tokenRefreshed, &service,
                         [this] { names << QStringLiteral("tokenRefreshed"); });
        QObject::connect(&service, &AuthService::tokenRefreshFailed, &service,
                         [this] { names << QStringLiteral("tokenRefreshFailed"); });
        QObject::connect(&service, &AuthService::tokenRefreshPostponed, &service,
                         [this] { names << QStringLiteral("tokenRefreshPostponed"); });
    }
    // Entries look like "authStateChanged(1)" or "loginSucceeded(a@b)", in arrival order, so a
    // test can compare the whole sequence with one QCompare.
    QStringList names;
    QStringList failures;
};

// FullyDecoded turns percent escapes back into characters, so a state containing "-" or "_"
// compares equal to the value the service holds.
QString queryValue(const QUrl &url, const QString &name)
{
    return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
}

// Replaces the whole query of the URL, so any item not listed (for example the code) is dropped
// from the callback.
QUrl withQuery(QUrl url, const QList<QPair<QString, QString>> &items)
{
    QUrlQuery query;
    query.setQueryItems(items);
    url.setQuery(query);
    return url;
}

using CallbackRewrite = std::function<QUrl(const QUrl &)>;

} // namespace

// Needed because QTest::addColumn and QFETCH only accept types registered with the meta-type
// system, and badCallback_data stores these lambdas in a column.
Q_DECLARE_METATYPE(CallbackRewrite)

// The sign-in against the stand-in service with a browser stand-in, the session's refresh ladder,
// restore and logout, and the pure helpers.
class tst_AuthService final : public QObject
{
    Q_OBJECT

private slots:
    // Per-run and per-test setup; the slots that follow fall into three groups, separated in the
    // definitions below: pure helpers, sign-in, and session.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void encodings_data();
    void encodings();
    void authorizationUrlItemsInOrder();
    void queryParameterDecoding_data();
    void queryParameterDecoding();
    void errorDetail_data();
    void errorDetail();
    void bodyExcerptMasksSecrets_data();
    void bodyExcerptMasksSecrets();
    void firstRefreshDelay_data();
    void firstRefreshDelay();
    void refreshFloor_data();
    void refreshFloor();

    void signInThroughConsentPage();
    void listenerAnswersExactlyAndKeepsWaiting();
    void oneCallbackPerSignIn();
    void exchangeAnswerWithoutAttemptIsDropped();
    void userCancelsWhileWaiting();
    void badCallback_data();
    void badCallback();
    void forgedAndIdleConnectionsLeaveTheAttemptWaiting();
    void exchangeFailures_data();
    void exchangeFailures();
    void exchangeAnswerWithoutOkOrExpiry_data();
    void exchangeAnswerWithoutOkOrExpiry();
    void unconfigured_data();
    void unconfigured();
    void secondClickOpensNoSecondBrowser();
    void portInUse();
    void browserClosed();
    void reachability_data();
    void reachability();

    void refreshFailures_data();
    void refreshFailures();
    void ladderClimbsAndResets();
    void restore_data();
    void restore();
    void freshnessAndCycle();
    void signInDuringRefreshAbortsItAndFailureResumesLadder();
    void logoutDuringExchangeIsIgnored();
    void logoutDuringRefreshIsIgnored();
    void deleteAccountEndsSession();

private:
    // A session the stand-in knows, stored the way a previous run left it.
    LocalService::Session persistStandInSession(const QString &email, qint64 secondsLeft);
    // Values shorter than eight characters are skipped, so short test literals do not turn up by
    // chance in ordinary log text and fail the final scan.
    void rememberSecrets(const QStringList &values);
    bool signIn(AuthService &service, BrowserStandIn &browser);

    // One local backend for the whole run, started in initTestCase; its faults and consent profile
    // are reset in cleanup.
    LocalService m_service;
    // Every line AppLogger emitted during the run; tests search it for expected messages and
    // cleanupTestCase scans it for secrets.
    QStringList m_logLines;
    // Crash-reporting calls other than breadcrumbs, as the call name and its arguments; tests
    // check that the last one is setUser or clearUser.
    QList<QPair<QString, QStringList>> m_crashCalls;
    // Every token, code, verifier and state seen during the run; none of them may appear in logs
    // or the settings file by the end.
    QStringList m_secrets;
};

// Runs once before any test: isolates the home directory, starts the local service and hooks
// logging and crash reporting before any AuthService exists.
void tst_AuthService::initTestCase()
{
    tovaly::test::isolateHome();
    // If the local service cannot start, the error string is printed with the failure, since every
    // later test depends on it.
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    AppLogger::instance()->setEnabled(true);
    connect(AppLogger::instance(), &AppLogger::messageLogged, this,
            [this](const QString &line) { m_logLines << line; });
    // Breadcrumbs are filtered out so that m_crashCalls.last() is the latest user-level call
    // (setUser or clearUser), which many tests check.
    CrashReportingTestAccess::setObserver([this](const QString &call, const QStringList &args) {
        if (call != QLatin1String("addBreadcrumb"))
            m_crashCalls.append({call, args});
    });
}

// Runs before every test. The environment is exported again because unconfigured unsets a variable
// and reachability sets one for the consent page.
void tst_AuthService::init()
{
    m_service.exportEnvironment();
    m_service.clearRequests();
    // Clears any stored session so a test only sees the session it persists itself.
    AppSettings::clearAuthSession();
    m_crashCalls.clear();
}

// A failing clearFaults or consent reset fails the test that left them behind, not the next one.
void tst_AuthService::cleanup()
{
    QVERIFY(m_service.clearFaults());
    // An empty consent profile replaces the email and display name signInThroughConsentPage set,
    // so later sign-ins do not inherit them.
    QVERIFY(m_service.control("POST", QStringLiteral("/_control/consent"), {}).status == 200);
}

// The observer is removed first, so crash-reporting calls made while the run shuts down no longer
// reach this object.
void tst_AuthService::cleanupTestCase()
{
    CrashReportingTestAccess::setObserver({});
    // No code, verifier, state or token of this run in a log line, the log files or the settings.
    QStringList texts = m_logLines;
    // Both the in-memory log lines and every file in the logs directory are checked, since a
    // secret could be written to disk without passing through the signal.
    const QDir logs(AppLogger::instance()->logsDirectory());
    for (const QString &name : logs.entryList(QDir::Files)) {
        QFile file(logs.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        texts << QString::fromUtf8(file.readAll());
    }
    // The settings file may not exist if nothing was saved; then it simply adds no text to search.
    QFile ini(AppSettings::settingsFilePath());
    if (ini.open(QIODevice::ReadOnly))
        texts << QString::fromUtf8(ini.readAll());
    // Guards against a vacuous pass: if secret collection broke and gathered almost nothing, the
    // scan below would prove nothing.
    QVERIFY(m_secrets.size() > 10);
    for (const QString &secret : std::as_const(m_secrets)) {
        for (const QString &text : std::as_const(texts))
            QVERIFY2(!text.contains(secret), qPrintable(QStringLiteral("a secret in: ") + text.left(300)));
    }
}

void tst_AuthService::rememberSecrets(const QStringList &values)
{
    for (const QString &value : values) {
        if (value.size() >= 8)
            m_secrets << value;
    }
}

// A negative secondsLeft stores a token that has already expired, for example -600 for one that
// ran out ten minutes ago. The session is created on the local service first, so a refresh of the
// stored tokens can succeed there.
LocalService::Session tst_AuthService::persistStandInSession(const QString &email, qint64 secondsLeft)
{
    const LocalService::Session session = m_service.createSession(email);
    AppSettings::setLoggedIn(true);
    AppSettings::saveUserInfo({session.uid, session.email, QStringLiteral("Stored Name"), QString()});
    AppSettings::setAuthIdToken(session.idToken);
    AppSettings::setAuthRefreshToken(session.refreshToken);
    AppSettings::setAuthTokenExpiry(QDateTime::currentDateTimeUtc().addSecs(secondsLeft));
    rememberSecrets({session.idToken, session.refreshToken});
    return session;
}

// Waits up to ten seconds for loginSucceeded; on a timeout it returns false and the caller's
// QVERIFY fails.
bool tst_AuthService::signIn(AuthService &service, BrowserStandIn &browser)
{
    QSignalSpy succeeded(&service, &AuthService::loginSucceeded);
    service.startGoogleLogin();
    AuthServiceTestAccess access(service);
    // Read right after the start, while the attempt still holds the verifier and state.
    rememberSecrets({access.codeVerifier(), access.oauthState()});
    const bool ok = succeeded.wait(10000);
    // The code comes from the redirect the browser followed; the tokens are read after success,
    // when the service holds them.
    rememberSecrets({queryValue(browser.consentRedirect(), QStringLiteral("code")), service.currentIdToken(),
                     access.refreshToken()});
    return ok;
}

// ---- helpers ----------------------------------------------------------------------------------

void tst_AuthService::encodings_data()
{
    // Each row pairs a generated value with the length its Base64url form must have, without
    // padding.
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("length");
    const QString verifier = AuthService::generateCodeVerifier();
    // 86 unpadded Base64url characters carry 64 random bytes; 43 carry 32 bytes, which is also the
    // size of a SHA-256 digest, hence 43 for the challenge.
    QTest::newRow("verifier") << verifier << 86;
    QTest::newRow("state") << AuthService::generateState() << 43;
    QTest::newRow("challenge") << AuthService::generateCodeChallenge(verifier) << 43;
    // Eight fresh values: "-" and "_" show up where plain Base64 would have "+" and "/".
    QString many;
    for (int i = 0; i < 8; ++i)
        many += AuthService::generateCodeVerifier();
    QTest::newRow("eight verifiers") << many << 8 * 86;
}

void tst_AuthService::encodings()
{
    QFETCH(QString, value);
    QFETCH(int, length);
    QCOMPARE(value.size(), length);
    // The pattern excludes "=" padding as well as "+" and "/", so both standard Base64 and padded
    // output fail.
    static const QRegularExpression base64Url(QStringLiteral("^[A-Za-z0-9_-]+$"));
    QVERIFY2(base64Url.match(value).hasMatch(), qPrintable(value));
    // Only the eight-verifier row is longer than 86, so only it demands both URL-safe characters.
    if (length > 86)
        QVERIFY(value.contains(QLatin1Char('-')) && value.contains(QLatin1Char('_')));
    // The extra checks are tied to one row so they run once, not once per data row.
    if (QByteArray(QTest::currentDataTag()) == "challenge") {
        QVERIFY(AuthService::generateCodeVerifier() != AuthService::generateCodeVerifier());
        // The published S256 example pair.
        QCOMPARE(AuthService::generateCodeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }
}

void tst_AuthService::authorizationUrlItemsInOrder()
{
    // The client id "id 1&x" holds a space and an ampersand, which only come back whole if each
    // item is percent-encoded; the fixed port 5123 checks the redirect URI form.
    const QUrl url = AuthService::authorizationUrl(QStringLiteral("https://consent.example/o/auth"),
                                                   QStringLiteral("id 1&x"), AuthService::redirectUriFor(5123),
                                                   QStringLiteral("st-_"), QStringLiteral("ch"));
    // RemoveQuery drops the query, so this compares only scheme, host and path against the
    // endpoint that was passed in.
    QCOMPARE(url.toString(QUrl::RemoveQuery), QStringLiteral("https://consent.example/o/auth"));
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    const QList<QPair<QString, QString>> expected{
        {QStringLiteral("client_id"), QStringLiteral("id 1&x")},
        {QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:5123/callback")},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), QStringLiteral("openid email profile")},
        {QStringLiteral("state"), QStringLiteral("st-_")},
        {QStringLiteral("code_challenge"), QStringLiteral("ch")},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("access_type"), QStringLiteral("offline")},
        {QStringLiteral("prompt"), QStringLiteral("consent")}};
    // A QList comparison, so the order of the items must match as well as their values.
    QCOMPARE(items, expected);
}

// Rows cover the first and last item, percent decoding, UTF-8 bytes decoded to characters, a
// missing name and an empty value, both giving an empty string.
void tst_AuthService::queryParameterDecoding_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first") << "code=abc&state=s1" << "code" << "abc";
    QTest::newRow("last") << "code=abc&state=s1" << "state" << "s1";
    QTest::newRow("percent-decoded") << "error=access%20denied%2Fx" << "error" << "access denied/x";
    // The "+" stays literal rather than becoming a space, which badCallback relies on when it
    // expects "access+denied" in the failure message.
    QTest::newRow("plus stays plus") << "error=access+denied" << "error" << "access+denied";
    QTest::newRow("utf-8") << "name=%E7%99%BB%E5%BD%95" << "name" << QStringLiteral("登录");
    QTest::newRow("missing") << "code=abc" << "state" << "";
    QTest::newRow("empty value") << "code=&state=s" << "code" << "";
    QTest::newRow("plain substring search") << "xcode=1&code=2" << "code" << "1";
}

void tst_AuthService::queryParameterDecoding()
{
    QFETCH(QString, query);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(AuthService::oauthQueryParamDecoded(query, name), expected);
}

// The %1 and %2 placeholders are filled in the test with the reply's actual error code and text,
// since those come from Qt and differ between error kinds.
void tst_AuthService::errorDetail_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("expected");
    QTest::newRow("HTTP status") << QJsonObject{{QStringLiteral("status"), 503}}
                                 << QStringLiteral("QtErr=%1 (%2), HTTP=503 Service Unavailable");
    // A dropped connection has no HTTP status, so the detail ends after the Qt error and has no
    // "HTTP=" part.
    QTest::newRow("dropped") << QJsonObject{{QStringLiteral("drop"), true}} << QStringLiteral("QtErr=%1 (%2)");
}

void tst_AuthService::errorDetail()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, expected);
    // The fault applies to the local service's echo route, which answers with the given status or
    // drops the connection.
    QVERIFY(m_service.setFault(QStringLiteral("echo"), fault));
    // The unique_ptr owns the reply so it is deleted when the test ends, even if an early QVERIFY
    // returns.
    std::unique_ptr<QNetworkReply> reply(NetworkManager::instance()->get(m_service.url(QStringLiteral("/_echo"))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QVERIFY(reply->error() != QNetworkReply::NoError);
    QCOMPARE(AuthService::authReplyErrorDetail(reply.get()),
             expected.arg(QString::number(int(reply->error())), reply->errorString()));
}

// Values of token and code keys become "***", while other fields such as the email and the error
// text stay readable.
void tst_AuthService::bodyExcerptMasksSecrets_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain error") << QByteArray(R"({"ok":false,"error":"invalid_grant"})")
                                 << R"({"ok":false,"error":"invalid_grant"})";
    // The escaped quote inside the refresh token value must not end the masking early: "r\"1" is
    // masked as a whole.
    QTest::newRow("tokens") << QByteArray(R"({"idToken":"eyJ.a.b","refreshToken":"r\"1","email":"a@b"})")
                            << R"({"idToken":"***","refreshToken":"***","email":"a@b"})";
    // Snake-case names, spaces around the colon and the code and verifier keys are all masked.
    QTest::newRow("snake case and code") << QByteArray(R"({"id_token" : "t1", "code":"4/x", "code_verifier":"v"})")
                                         << R"({"id_token" : "***", "code":"***", "code_verifier":"***"})";
    // A body cut off inside a value is masked up to its end, so a partial secret cannot leak.
    QTest::newRow("cut inside a value") << QByteArray(R"({"refresh_token":"abcdef)") << R"({"refresh_token":"***)";
    // A 700-byte body is shortened to the first 600 characters.
    QTest::newRow("600 bytes") << QByteArray(700, 'x') << QString(600, QLatin1Char('x'));
}

void tst_AuthService::bodyExcerptMasksSecrets()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QCOMPARE(AuthService::bodyExcerptForLog(body), expected);
}

void tst_AuthService::firstRefreshDelay_data()
{
    // Time left until expiry and the cycle of 3000000 ms (50 minutes) go in; the expected delay
    // before the first refresh comes out.
    QTest::addColumn<qint64>("leftMs");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("fresh one-hour token") << qint64(3600000) << qint64(3000000);
    // Ten milliseconds short of an hour still gives the full 3000000 ms, so a token read a moment
    // after it was issued keeps the normal cycle.
    QTest::newRow("one-hour token a moment later") << qint64(3599990) << qint64(3000000);
    // 55 minutes left gives 45 minutes, a refresh ten minutes before expiry; with 10 minutes or
    // less left, or an expiry in the past, the refresh is due at once (0).
    QTest::newRow("55 minutes left") << qint64(55 * 60000) << qint64(45 * 60000);
    QTest::newRow("10 minutes left") << qint64(600000) << qint64(0);
    QTest::newRow("5 minutes left") << qint64(300000) << qint64(0);
    QTest::newRow("past") << qint64(-60000) << qint64(0);
    // More time left than usual still waits only one cycle.
    QTest::newRow("two hours left") << qint64(7200000) << qint64(3000000);
}

void tst_AuthService::firstRefreshDelay()
{
    QFETCH(qint64, leftMs);
    QFETCH(qint64, expected);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QCOMPARE(AuthService::firstRefreshDelayMs(now.addMSecs(leftMs), now, 3000000), expected);
    // An invalid expiry falls back to the full cycle instead of refreshing at once.
    QCOMPARE(AuthService::firstRefreshDelayMs(QDateTime(), now, 3000000), qint64(3000000));
}

// A fresh short-lived token is not renewed back to back: at least 60 s, or half its life, after
// the success that brought it; a normal token keeps the cycle.
void tst_AuthService::refreshFloor_data()
{
    // The token's lifetime in seconds as the backend reports it, and the delay in ms the refresh
    // timer should be set to.
    QTest::addColumn<int>("expiresIn");
    QTest::addColumn<int>("expectedMs");
    QTest::newRow("30 s") << 30 << 60000;
    // 300 s lasts less than the cycle, so half its life, 150000 ms, applies; 30 s would give 15000
    // ms, below the 60000 ms floor, so 60000 wins.
    QTest::newRow("300 s") << 300 << 150000;
    QTest::newRow("600 s") << 600 << 300000;
    QTest::newRow("3600 s") << 3600 << 3000000;
}

void tst_AuthService::refreshFloor()
{
    QFETCH(int, expiresIn);
    QFETCH(int, expectedMs);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The pure calculation is checked first, then the same lifetime through a real refresh answer
    // below.
    QCOMPARE(AuthService::refreshDelayMs(now.addSecs(expiresIn), now, 3000000, expiresIn), qint64(expectedMs));

    persistStandInSession(QStringLiteral("floor@example.com"), 3600);
    AuthService service;
    AuthServiceTestAccess access(service);
    service.tryAutoLogin();
    QVERIFY(service.isLoggedIn());
    // The lifetime is sent as text, the form the service reads, as exchangeAnswerWithoutOkOrExpiry
    // shows with the number form.
    const QJsonObject answer{{"ok", true}, {"id_token", "floor-id-0123456789"},
                             {"refresh_token", "floor-rt-0123456789"}, {"user_id", "u-floor"},
                             {"expires_in", QString::number(expiresIn)}};
    rememberSecrets({QStringLiteral("floor-id-0123456789"), QStringLiteral("floor-rt-0123456789")});
    // Status 200 with a fixed body makes the local service return these tokens instead of issuing
    // its own.
    QVERIFY(m_service.setFault(QStringLiteral("api/auth/refresh"), {{"status", 200}, {"body", answer}}));
    QSignalSpy refreshed(&service, &AuthService::tokenRefreshed);
    service.refreshFirebaseToken();
    QVERIFY(refreshed.wait(10000));
    QVERIFY(access.refreshTimer()->isActive());
    // A tolerance of one second allows for the time between the answer and the timer being armed.
    QVERIFY2(qAbs(access.refreshTimer()->interval() - expectedMs) <= 1000,
             qPrintable(QString::number(access.refreshTimer()->interval())));
    // Nothing is sent again meanwhile.
    QTest::qWait(200);
    QCOMPARE(refreshed.size(), 1);
    QCOMPARE(m_service.requests(QStringLiteral("api/auth/refresh")).size(), 1);
    // Logout stops the refresh timer so it cannot fire into later tests.
    service.logout();
}

// ---- sign-in ----------------------------------------------------------------------------------

void tst_AuthService::signInThroughConsentPage()
{
    // The consent profile decides which email and display name the local consent page hands back.
    QVERIFY(m_service.control("POST", QStringLiteral("/_control/consent"),
                              {{QStringLiteral("email"), QStringLiteral("ada@example.com")},
                               {QStringLiteral("displayName"), QStringLiteral("Ada Lovelace")}})
                .status == 200);
    BrowserStandIn browser;
    AuthService service;
    AuthServiceTestAccess access(service);
    SignalLog log(service);
    QVERIFY(signIn(service, browser));

    // Exactly two signals, in this order: the state change comes before loginSucceeded.
    QCOMPARE(log.names, QStringList({QStringLiteral("authStateChanged(1)"),
                                     QStringLiteral("loginSucceeded(ada@example.com)")}));
    QVERIFY(service.isLoggedIn());
    const UserInfo user = service.currentUser();
    QVERIFY(!user.uid.isEmpty());
    QCOMPARE(user.email, QStringLiteral("ada@example.com"));
    QCOMPARE(user.displayName, QStringLiteral("Ada Lovelace"));

    // The browser saw the page (it may still be reading it when the sign-in ends), and the
    // listener is gone.
    QCOMPARE(browser.openedUrls().size(), 1);
    // QTRY because the browser may still be reading the response when loginSucceeded arrives.
    QTRY_COMPARE(browser.visitsFinished(), 1);
    QCOMPARE(browser.callbackStatus(), 200);
    QCOMPARE(browser.callbackBody(), kSuccessBody);
    // A zero port means the listener was torn down; the probe below confirms nothing accepts
    // connections on the old port.
    QCOMPARE(access.loopbackPort(), quint16(0));
    const QUrl callback = browser.consentRedirect();
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(callback.port()));
    QVERIFY(!probe.waitForConnected(2000));

    // The exchange named the redirect the consent page was given, and the verifier matched.
    const QJsonArray exchanges = m_service.requests(QStringLiteral("api/auth/google/exchange"));
    QCOMPARE(exchanges.size(), 1);
    // The request log stores the body as a JSON string, so it is parsed again to read single
    // fields.
    const QJsonObject body =
        QJsonDocument::fromJson(exchanges.first().toObject().value(QStringLiteral("body")).toString().toUtf8()).object();
    // The exchange must name the same redirect URI the consent page got, so it is compared with
    // the value in the URL the browser opened.
    QCOMPARE(body.value(QStringLiteral("redirect_uri")).toString(),
             queryValue(browser.openedUrls().first(), QStringLiteral("redirect_uri")));
    // The request log never keeps the code; the stand-in accepted it only because it matched.
    QCOMPARE(body.value(QStringLiteral("code")).toString(), QStringLiteral("[redacted]"));
    // The exchange is sent with "Connection: close", as recorded in the request headers.
    QCOMPARE(exchanges.first().toObject().value(QStringLiteral("headers")).toObject().value(QStringLiteral("connection")).toString(),
             QStringLiteral("close"));

    // Stored: user in the settings file, tokens only in the credential store.
    QVERIFY(AppSettings::isLoggedIn());
    QCOMPARE(AppSettings::loadUserInfo().uid, user.uid);
    // The provider is stored along with the session.
    QCOMPARE(AppSettings::authProvider(), QStringLiteral("google.com"));
    QCOMPARE(AppSettings::authIdToken(), service.currentIdToken());
    QCOMPARE(AppSettings::authRefreshToken(), access.refreshToken());
    const qint64 left = QDateTime::currentDateTimeUtc().secsTo(AppSettings::authTokenExpiry());
    QVERIFY2(left > 3590 && left <= 3600, qPrintable(QString::number(left)));
    // The settings file is read as raw bytes to prove no token was written there, whatever the key
    // names.
    QFile ini(AppSettings::settingsFilePath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray iniBytes = ini.readAll();
    QVERIFY(!iniBytes.contains(service.currentIdToken().toUtf8()));
    QVERIFY(!iniBytes.contains(access.refreshToken().toUtf8()));

    // Crash reports carry the user; the refresh cycle runs.
    QCOMPARE(m_crashCalls.last().first, QStringLiteral("setUser"));
    QCOMPARE(m_crashCalls.last().second, QStringList({user.uid, user.email, user.displayName}));
    QVERIFY(access.refreshTimer()->isActive());
    // After a sign-in the timer repeats on the cycle instead of running as a single-shot retry.
    QVERIFY(!access.refreshTimer()->isSingleShot());
    QCOMPARE(access.refreshTimer()->interval(), 3000000);
    // The log line carries the email and display name, and appears exactly once.
    QVERIFY(m_logLines.filter(QStringLiteral("Login successful: ada@example.com (Ada Lovelace)")).size() == 1);
}

// Drives the loopback listener by hand through raw sockets: unrelated paths and callbacks without
// the state get a 404 and the attempt keeps waiting; only the real callback ends it.
void tst_AuthService::listenerAnswersExactlyAndKeepsWaiting()
{
    BrowserStandIn browser;
    // Closed mode keeps the browser from visiting the consent page, so only the requests sent
    // below reach the listener.
    browser.setMode(BrowserStandIn::Mode::Closed);
    AuthService service;
    AuthServiceTestAccess access(service);
    QSignalSpy failed(&service, &AuthService::loginFailed);
    service.startGoogleLogin();
    const quint16 port = access.loopbackPort();
    QVERIFY(port != 0);

    // Sends each part with a 20 ms pause, so the listener sees a request line in several reads and
    // must buffer until the line ends.
    auto exchange = [port](const QList<QByteArray> &parts) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        // The "no connection" marker lets the last check tell a closed listener apart from an
        // empty answer.
        if (!socket.waitForConnected(3000))
            return QByteArray("no connection");
        for (const QByteArray &part : parts) {
            socket.write(part);
            socket.flush();
            QTest::qWait(20);
        }
        // The listener lives on this thread: wait with the event loop running.
        QByteArray answer;
        QDeadlineTimer deadline(5000);
        while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            QTest::qWait(20);
            answer += socket.readAll();
        }
        // Bytes that arrived together with the close are picked up by the final readAll.
        return QByteArray(answer + socket.readAll());
    };

    // A site icon: the 404 text, and the listener waits on.
    QCOMPARE(exchange({"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}),
             QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    // An unchanged port shows the listener stayed open after a not-found answer.
    QCOMPARE(access.loopbackPort(), port);
    QVERIFY(failed.isEmpty());

    // The callback path without this attempt's state: not found either.
    QCOMPARE(exchange({"GET /callback HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}),
             QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    QCOMPARE(access.loopbackPort(), port);
    QVERIFY(failed.isEmpty());

    // The callback, its request line arriving in pieces: the page, then the provider's refusal,
    // and the listener is gone.
    const QByteArray state = QUrl::toPercentEncoding(access.oauthState());
    // The request line is split inside the path and between "\r" and "\n", so the listener has to
    // join reads before it parses.
    QCOMPARE(exchange({"GET /call", "back?state=" + state + "&error=access_denied HTTP/1.1\r",
                       "\nHost: 127.0.0.1\r\n\r\n"}),
             "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + kSuccessBody);
    QTRY_COMPARE(failed.size(), 1);
    // The error text is passed on unchanged as the failure message.
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Google auth error: access_denied"));
    QCOMPARE(access.loopbackPort(), quint16(0));
    QVERIFY(!access.loginInProgress());
    QCOMPARE(exchange({"GET /callback HTTP/1.1\r\n\r\n"}), QByteArray("no connection"));
}

namespace {

// Sends one request on a connection that is already open and returns what comes back before the
// listener closes it (or "open" when it stays open).
QByteArray askOn(QTcpSocket &socket, const QByteArray &request)
{
    socket.write(request);
    socket.flush();
    QByteArray answer;
    QDeadlineTimer deadline(5000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        QTest::qWait(20);
        answer += socket.readAll();
    }
    // Still connected after the deadline means the listener neither answered nor closed.
    if (socket.state() == QAbstractSocket::ConnectedState)
        return QByteArray("open");
    return answer + socket.readAll();
}

} // namespace

// Connections opened before the first callback stay open after the listener closes; nothing sent
// on them afterwards may start a second exchange or undo the sign-in.
void tst_AuthService::oneCallbackPerSignIn()
{
    // The answer is delayed 500 ms so the second callback below lands while the exchange is still
    // running.
    const QJsonObject answer{{"localId", "u-once"}, {"email", "once@example.com"},
                             {"idToken", "once-id-0123456789"}, {"refreshToken", "once-rt-0123456789"},
                             {"expiresIn", "3600"}};
    rememberSecrets({QStringLiteral("once-id-0123456789"), QStringLiteral("once-rt-0123456789")});
    QVERIFY(m_service.setFault(QStringLiteral("api/auth/google/exchange"),
                               {{"status", 200}, {"delayMs", 500}, {"body", answer}}));
    BrowserStandIn browser;
    browser.setMode(BrowserStandIn::Mode::Closed);
    AuthService service;
    AuthServiceTestAccess access(service);
    SignalLog log(service);
    service.startGoogleLogin();
    const quint16 port = access.loopbackPort();
    const QString state = access.oauthState();
    rememberSecrets({access.codeVerifier(), state});
    QVERIFY(port != 0);
    QTcpSocket flood, first, during, after;
    // All four connections are opened before any callback, so each is still open when the first
    // callback comes.
    for (QTcpSocket *socket : {&flood, &first, &during, &after}) {
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(3000));
    }
    // QTRY because the listener accepts the connections through the event loop.
    QTRY_COMPARE(access.openConnections(), 4);
    const QByteArray callback = "GET /callback?state=" + QUrl::toPercentEncoding(state) + "&code=c-1 HTTP/1.1\r\n\r\n";
    const QByteArray notFound("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

    // A request line that never ends is cut off at 8 KiB; the attempt waits on.
    QCOMPARE(askOn(flood, QByteArray(9000, 'A')), QByteArray());
    QCOMPARE(access.loopbackPort(), port);
    QVERIFY(log.names.isEmpty());

    QVERIFY(askOn(first, callback).startsWith("HTTP/1.1 200 OK\r\n"));
    QTRY_VERIFY(access.exchangeRunning());
    // Connections still open when the callback came are closed with the listener: the same
    // callback sent on one while the code is being exchanged starts no second exchange.
    QCOMPARE(askOn(during, callback), QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(log.names, QStringList({QStringLiteral("authStateChanged(1)"),
                                                      QStringLiteral("loginSucceeded(once@example.com)")}),
                              10000);
    // Exactly one exchange reached the backend, although the callback was sent twice.
    QCOMPARE(m_service.requests(QStringLiteral("api/auth/google/exchange")).size(), 1);

    // After the sign-in a forged callback reaches nobody, and the user stays signed in.
    QCOMPARE(askOn(after, "GET /callback?state=forged&code=x HTTP/1.1\r\n\r\n"), QByteArray());
    Q_UNUSED(notFound);
    // 100 ms gives any late signal a chance to arrive before the count is checked.
    QTest::qWait(100);
    QCOMPARE(log.names.size(), 2);
    QVERIFY(service.isLoggedIn());
    service.logout();
}

// An exchange answer for an attempt that is over signs nobody in.
void tst_AuthService::exchangeAnswerWithoutAttemptIsDropped()
{
    // A 400 ms delay keeps the exchange running long enough for forgetAttempt to end the attempt
    // first.
    const QJsonObject answer{{"localId", "u-late"}, {"idToken", "late-id-0123456789"},
                             {"refreshToken", "late-rt-0123456789"}};
    rememberSecrets({QStringLiteral("late-id-0123456789"), QStringLiteral("late-rt-0123456789")});
    QVERIFY(m_service.setFault(QStringLiteral("api/auth/google/exchange"),
                               {{"status", 200}, {"delayMs", 400}, {"body", answer}}));
    BrowserStandIn browser;
    AuthService service;
    AuthServiceTestAccess access(service);
    SignalLog log(service);
    service.startGoogleLogin();
    rememberSecrets({access.codeVerifier(), access.oauthState()});
    // BrowserStandIn in its default mode completes the consent and the callback, so the exchange
    // starts without further input.
    QTRY_VERIFY(access.exchangeRunning());
    access.forgetAttempt();
    // The answer still arrives after the attempt is forgotten; the service must log it and drop
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(!access.exchangeRunning(), 10000);
    QTRY_VERIFY(!m_logLines.filter(QStringLiteral("Backend auth exchange answer without a sign-in attempt; ignored")).isEmpty());
    QVERIFY(log.names.isEmpty());
    QVERIFY(!service.isLoggedIn());
    QVERIFY(!AppSettings::isLoggedIn());
}

// The user gives up while the browser is out: the attempt ends as at the time-out, but without a
// failure, and the address the browser was given stays available until then.
void tst_AuthService::userCancelsWhileWaiting()
{
    // The stored session expired ten minutes ago, so tryAutoLogin starts a refresh at once.
    persistStandInSession(QStringLiteral("c@example.com"), -600);
    BrowserStandIn browser;
    browser.setMode(BrowserStandIn::Mode::Closed);
    AuthService service;
    AuthServiceTestAccess access(service);
    service.tryAutoLogin(); // an expired session: its refresh gives way to the sign-in
    // SignalLog is attached after tryAutoLogin, so the restore's own authStateChanged is not among
    // the names compared below.
    SignalLog log(service);
    QSignalSpy canceled(&service, &AuthService::loginCanceled);
    QVERIFY(!service.isWaitingForBrowser());
    QVERIFY(service.signInUrl().isEmpty());
    service.startGoogleLogin();
    rememberSecrets({access.codeVerifier(), access.oauthState()});
    QVERIFY(service.isWaitingForBrowser());
    // The URL offered to the user is the same one the browser was given.
    QCOMPARE(service.signInUrl(), browser.openedUrls().value(0));
    // Starting the sign-in aborts the refresh that was running.
    QTRY_VERIFY(!access.refreshRunning());
    const quint16 port = access.loopbackPort();
    service.cancelGoogleLogin();
    // loginCanceled is emitted during cancelGoogleLogin itself, so the count is checked without
    // waiting.
    QCOMPARE(canceled.size(), 1);
    QVERIFY(!log.names.contains(QStringLiteral("loginFailed")));
    QVERIFY(!service.isWaitingForBrowser());
    QVERIFY(!access.loginInProgress());
    QVERIFY(service.signInUrl().isEmpty());
    QCOMPARE(access.loopbackPort(), quint16(0));
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!probe.waitForConnected(1000));
    // As after a failed attempt, the stored session's refresh ladder resumes.
    QCOMPARE(log.names, QStringList{QStringLiteral("tokenRefreshPostponed")});
    QVERIFY(!m_logLines.filter(QStringLiteral("Google sign-in canceled by the user while waiting for the browser")).isEmpty());
    // A second cancel with no attempt running emits nothing more.
    service.cancelGoogleLogin();
    QCOMPARE(canceled.size(), 1);
}

void tst_AuthService::badCallback_data()
{
    QTest::addColumn<CallbackRewrite>("rewrite");
    QTest::addColumn<QString>("message");
    using Items = QList<QPair<QString, QString>>;
    // The query is set as raw text so the "+" reaches the listener unencoded and must arrive in
    // the message as a literal plus.
    QTest::newRow("error with plus") << CallbackRewrite([](const QUrl &u) {
        QUrl url = u;
        url.setQuery(QStringLiteral("state=%1&error=access+denied").arg(queryValue(u, "state")));
        return url;
    }) << "Google auth error: access+denied";
    // withQuery drops every item but the state, so the callback passes the state check but carries
    // no code.
    QTest::newRow("no code") << CallbackRewrite([](const QUrl &u) {
        return withQuery(u, Items{{"state", queryValue(u, "state")}});
    }) << "No authorization code received";
}

void tst_AuthService::badCallback()
{
    QFETCH(CallbackRewrite, rewrite);
    QFETCH(QString, message);
    // A previous session stays as it was.
    const LocalService::Session before = persistStandInSession(QStringLiteral("prev@example.com"), -120);
    BrowserStandIn browser;
    // The rewrite changes the callback URL before the browser sends it to the listener.
    browser.setCallbackRewrite(rewrite);
    AuthService service;
    AuthServiceTestAccess access(service);
    QSignalSpy failed(&service, &AuthService::loginFailed);
    service.startGoogleLogin();
    // Both rows fail before any exchange, so loginFailed follows the callback directly.
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.first().first().toString(), message);
    // The browser got the page although the sign-in failed.
    QTRY_COMPARE(browser.visitsFinished(), 1);
    QCOMPARE(browser.callbackStatus(), 200);
    QVERIFY(!access.loginInProgress());
    QCOMPARE(access.loopbackPort(), quint16(0));
    QVERIFY(!service.isLoggedIn());
    // For these rows no exchange request reaches the backend.
    QVERIFY(m_service.requests(QStringLiteral("api/auth/google/exchange")).isEmpty()
            || message.isEmpty());
    QCOMPARE(AppSettings::authRefreshToken(), before.refreshToken);
    QCOMPARE(AppSettings::loadUserInfo().email, before.email);
    // A new attempt starts afresh.
    browser.setMode(BrowserStandIn::Mode::Closed);
    service.startGoogleLogin();
    // A count of two shows the failed attempt left nothing that would block a new browser launch.
    QCOMPARE(browser.openedUrls().size(), 2);
    service.logout();
}

// Callbacks without this attempt's state get the not-found answer and the attempt waits on;
// idle connections are capped and closed after the deadline; the browser's own callback still
// signs the user in, and every connection still open is closed when the attempt ends.
void tst_AuthService::forgedAndIdleConnectionsLeaveTheAttemptWaiting()
{
    const QJsonObject answer{{"localId", "u-wait"}, {"email", "wait@example.com"},
                             {"idToken", "wait-id-0123456789"}, {"refreshToken", "wait-rt-0123456789"},
                             {"expiresIn", "3600"}};
    rememberSecrets({QStringLiteral("wait-id-0123456789"), QStringLiteral("wait-rt-0123456789")});
    QVERIFY(m_service.setFault(QStringLiteral("api/auth/google/exchange"), {{"status", 200}, {"body", answer}}));
    BrowserStandIn browser;
    browser.setMode(BrowserStandIn::Mode::Closed);
    AuthService service;
    // A 600 ms request deadline lets the idle connections below time out within the five-second
    // wait.
    service.setRequestDeadlineMs(600);
    AuthServiceTestAccess access(service);
    SignalLog log(service);
    service.startGoogleLogin();
    const quint16 port = access.loopbackPort();
    const QByteArray state = QUrl::toPercentEncoding(access.oauthState());
    rememberSecrets({access.codeVerifier(), access.oauthState()});
    const QByteArray notFound("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

    // Four forged forms: wrong state, no state, no query at all, and the right state with a
    // character added. Each gets the same 404 answer.
    for (const QByteArray &forged : {QByteArray("GET /callback?state=forged&code=x HTTP/1.1\r\n\r\n"),
                                     QByteArray("GET /callback?code=x HTTP/1.1\r\n\r\n"),
                                     QByteArray("GET /callback HTTP/1.1\r\n\r\n"),
                                     QByteArray("GET /callback?state=" + state + "x&code=x HTTP/1.1\r\n\r\n")}) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(3000));
        QCOMPARE(askOn(socket, forged), notFound);
    }
    QCOMPARE(access.loopbackPort(), port);
    QVERIFY(log.names.isEmpty());

    // Twenty idle connections: sixteen are kept, the rest closed at once, all after the deadline.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(idle.back()->waitForConnected(3000));
    }
    QTRY_COMPARE(access.openConnections(), AuthService::kMaxOpenConnections);
    QTRY_VERIFY(std::count_if(idle.cbegin(), idle.cend(), [](const auto &s) {
                    return s->state() != QAbstractSocket::ConnectedState;
                }) >= 4);
    // After the request deadline the listener closes the ones it kept, so none are left open.
    QTRY_COMPARE_WITH_TIMEOUT(access.openConnections(), 0, 5000);
    QTRY_VERIFY(std::all_of(idle.cbegin(), idle.cend(), [](const auto &s) {
        return s->state() != QAbstractSocket::ConnectedState;
    }));
    // Neither forged callbacks nor idle connections end the attempt or emit a signal.
    QVERIFY(log.names.isEmpty());

    // One connection left idle, then the real callback: signed in, the idle one closed.
    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(waiting.waitForConnected(3000));
    QTcpSocket real;
    real.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(real.waitForConnected(3000));
    // Both connections have to be accepted before the callback, so that "waiting" is open when the
    // attempt ends.
    QTRY_COMPARE(access.openConnections(), 2);
    QVERIFY(askOn(real, "GET /callback?state=" + state + "&code=c-9 HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
    // On the real callback the listener closes every connection, including the idle one.
    QTRY_COMPARE(access.openConnections(), 0);
    QTRY_VERIFY(waiting.state() != QAbstractSocket::ConnectedState);
    QTRY_COMPARE_WITH_TIMEOUT(log.names, QStringList({QStringLiteral("authStateChanged(1)"),
                                                      QStringLiteral("loginSucceeded(wait@example.com)")}),
                              10000);
    service.logout();
}

void tst_AuthService::exchangeFailures_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("reuseCode");
    QTest::addColumn<QString>("messageStart");
    // Each row pairs a backend fault with whether the code is redeemed twice and the start of the
    // expected failure message.
    QTest::newRow("HTTP 500") << QJsonObject{{"status", 500}} << false
                              << QStringLiteral("登录失败：QtErr=");
    QTest::newRow("dropped") << QJsonObject{{"drop", true}} << false << QStringLiteral("登录失败：QtErr=");
    // The 4000 ms delay exceeds the 400 ms exchange timeout set in the test, so the request is
    // aborted.
    QTest::newRow("time-out") << QJsonObject{{"delayMs", 4000}} << false
                              << QStringLiteral("登录失败：认证请求超时或被取消（耗时 ");
    QTest::newRow("ok false") << QJsonObject{{"status", 200}, {"body", QJsonObject{{"ok", false}}}} << false
                              << QStringLiteral("登录失败：后端返回错误");
    // An answer with an id token but no localId fails the same way as one with no id token.
    QTest::newRow("no localId")
        << QJsonObject{{"status", 200}, {"body", QJsonObject{{"ok", true}, {"idToken", "t-123456789"}}}} << false
        << QStringLiteral("Firebase response missing uid or idToken");
    QTest::newRow("no idToken")
        << QJsonObject{{"status", 200}, {"body", QJsonObject{{"localId", "u1"}, {"refreshToken", "r-123456789"}}}}
        << false << QStringLiteral("Firebase response missing uid or idToken");
    QTest::newRow("reused code") << QJsonObject() << true << QStringLiteral("登录失败：QtErr=");
}

void tst_AuthService::exchangeFailures()
{
    QFETCH(QJsonObject, fault);
    QFETCH(bool, reuseCode);
    QFETCH(QString, messageStart);
    // A stored session that expired two minutes ago; the failure rows check its refresh token is
    // still stored.
    const LocalService::Session before = persistStandInSession(QStringLiteral("prev@example.com"), -120);
    BrowserStandIn browser;
    AuthService service;
    // 400 ms keeps the time-out row short and is well above what the other rows need.
    service.setExchangeTimeoutMs(400);
    AuthServiceTestAccess access(service);
    QString usedCode;
    if (reuseCode) {
        // A first sign-in redeems the code; a second callback brings it again.
        QVERIFY(signIn(service, browser));
        usedCode = queryValue(browser.consentRedirect(), QStringLiteral("code"));
        service.logout();
        // The callback gets the used code and the new attempt's own state, so it passes the state
        // check and fails only at the exchange.
        browser.setCallbackRewrite([usedCode](const QUrl &u) {
            return withQuery(u, {{"code", usedCode}, {"state", queryValue(u, "state")}});
        });
    } else {
        QVERIFY(m_service.setFault(QStringLiteral("api/auth/google/exchange"), fault));
    }
    QSignalSpy failed(&service, &AuthService::loginFailed);
    QSignalSpy state(&service, &AuthService::authStateChanged);
    service.startGoogleLogin();
    QVERIFY(failed.wait(10000));
    const QString message = failed.first().first().toString();
    QVERIFY2(message.startsWith(messageStart), qPrintable(message));
    // The backend answers a redeemed code with HTTP 400.
    if (reuseCode)
        QVERIFY2(message.contains(QLatin1String("HTTP=400")), qPrintable(message));
    // No state change is emitted on any failure row.
    QVERIFY(state.isEmpty());
    QVERIFY(!service.isLoggedIn());
    QVERIFY(!access.loginInProgress());
    QVERIFY(!access.exchangeRunning());
    // In the reuse row the first sign-in and its logout replaced the stored session, so the old
    // refresh token is only checked in the other rows.
    if (!reuseCode)
        QCOMPARE(AppSettings::authRefreshToken(), before.refreshToken);
    QVERIFY(m_logLines.filter(QStringLiteral("Backend auth exchange")).size() > 0);
}

void tst_AuthService::exchangeAnswerWithoutOkOrExpiry_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<qint64>("expectedLife");
    // The answer has no "ok" field at all; the service must accept it without one.
    const QJsonObject base{{"localId", "u-77"}, {"email", "n@example.com"}, {"idToken", "id-0123456789"},
                           {"refreshToken", "rt-0123456789"}};
    // With no expiresIn, or one of 0, the lifetime falls back to 3600 s.
    QTest::newRow("no ok, no expiresIn") << base << qint64(3600);
    QJsonObject zero = base;
    zero.insert("expiresIn", "0");
    QTest::newRow("expiresIn 0") << zero << qint64(3600);
    QJsonObject number = base;
    number.insert("expiresIn", 120); // a number, not text: read as 0
    QTest::newRow("expiresIn as a number") << number << qint64(3600);
    QJsonObject text = base;
    text.insert("expiresIn", "120");
    QTest::newRow("expiresIn 120") << text << qint64(120);
}

void tst_AuthService::exchangeAnswerWithoutOkOrExpiry()
{
    QFETCH(QJsonObject, answer);
    QFETCH(qint64, expectedLife);
    rememberSecrets({QStringLiteral("id-0123456789"), QStringLiteral("rt-0123456789")});
    QVERIFY(m_service.setFault(QStringLiteral("api/auth/google/exchange"),
                               {{"status", 200}, {"body", answer}}));
    BrowserStandIn browser;
    AuthService service;
    AuthServiceTestAccess access(service);
    QVERIFY(signIn(service, browser));
    QCOMPARE(service.currentUid(), QStringLiteral("u-77"));
    const qint64 life = QDateTime::currentDateTimeUtc().secsTo(access.tokenExpiry());
    // Allows up to ten seconds for the sign-in between the answer and this check.
    QVERIFY2(life > expectedLife - 10 && life <= expectedLife, qPrintable(QString::number(life)));
    service.logout();
}

void tst_AuthService::unconfigured_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("message");
    QTest::newRow("client id") << QByteArray("TOVALY_GOOGLE_OAUTH_CLIENT_ID")
                               << "Google login is not configured (missing TOVALY_GOOGLE_OAUTH_CLIENT_ID).";
    QTest::newRow("API base") << QByteArray("TOVALY_API_BASE_URL")
                              << QStringLiteral("未配置 TOVALY_API_BASE_URL，无法登录。");
}

void tst_AuthService::unconfigured()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, message);
    qunsetenv(variable.constData());
    // A build may carry a default for the variable; then unsetting it does not leave the service
    // unconfigured, and the row is skipped.
    const bool hasDefault = variable == "TOVALY_API_BASE_URL" ? !AuthConfig::normalizeApiBaseUrl().isEmpty()
                                                              : !AuthConfig::googleClientId().isEmpty();
    if (hasDefault)
        QSKIP("this build carries a built-in default for the variable");
    BrowserStandIn browser;
    AuthService service;
    QSignalSpy failed(&service, &AuthService::loginFailed);
    service.startGoogleLogin();
    // QTRY allows the failure to arrive a little after startGoogleLogin returns.
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), message);
    QVERIFY(!AuthServiceTestAccess(service).loginInProgress());
    // The check stops the attempt before any exchange is sent.
    QVERIFY(m_service.requests(QStringLiteral("api/auth/google/exchange")).isEmpty());
}

void tst_AuthService::secondClickOpensNoSecondBrowser()
{
    BrowserStandIn browser;
    browser.setMode(BrowserStandIn::Mode::Closed);
    AuthService service;
    QSignalSpy failed(&service, &AuthService::loginFailed);
    service.startGoogleLogin();
    // The second call comes while the first attempt waits for the closed browser, so it must be
    // ignored.
    service.startGoogleLogin();
    QCOMPARE(browser.openedUrls().size(), 1);
    QVERIFY(failed.isEmpty());
    // The ignore message is the very last log line, written by the second call.
    QVERIFY(m_logLines.last().contains(QLatin1String("Login already in progress; ignore duplicate click")));
    service.logout();
}

void tst_AuthService::portInUse()
{
    QTcpServer occupant;
    // The occupant holds the port, so the service cannot bind it.
    QVERIFY(occupant.listen(QHostAddress::LocalHost));
    BrowserStandIn browser;
    AuthService service;
    service.setListenPort(occupant.serverPort());
    QSignalSpy failed(&service, &AuthService::loginFailed);
    service.startGoogleLogin();
    // The failure is emitted during startGoogleLogin, so the count is checked without waiting.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Failed to start local HTTP listener"));
    // The browser is not launched once the listener fails.
    QVERIFY(browser.openedUrls().isEmpty());
    QVERIFY(!m_logLines.filter(QStringLiteral("QTcpServer listen failed: ")).isEmpty());
    QVERIFY(!AuthServiceTestAccess(service).loginInProgress());
}

void tst_AuthService::browserClosed()
{
    BrowserStandIn browser;
    browser.setMode(BrowserStandIn::Mode::Closed);
    AuthService service;
    // With a 200 ms browser wait the attempt times out soon, because the closed browser never
    // calls back.
    service.setBrowserWaitMs(200);
    AuthServiceTestAccess access(service);
    QSignalSpy failed(&service, &AuthService::loginFailed);
    service.startGoogleLogin();
    const quint16 port = access.loopbackPort();
    QVERIFY(port != 0);
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("登录未完成。请确认浏览器能打开 Google 登录页，检查网络后重试。"));
    QCOMPARE(access.loopbackPort(), quint16(0));
    QVERIFY(!access.loginInProgress());
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    // The listener port is closed after the time-out.
    QVERIFY(!probe.waitForConnected(2000));
    QVERIFY(!m_logLines.filter(QStringLiteral("Browser sign-in timed out waiting for OAuth callback")).isEmpty());
}

void tst_AuthService::reachability_data()
{
    QTest::addColumn<bool>("remoteConsentPage");
    QTest::addColumn<QNetworkInformation::Reachability>("reachability");
    QTest::addColumn<bool>("blocked");
    using R = QNetworkInformation::Reachability;
    // A consent page on the loopback address needs no internet, so even a disconnected
    // reachability does not block it.
    QTest::newRow("loopback page, disconnected") << false << R::Disconnected << false;
    QTest::newRow("remote page, disconnected") << true << R::Disconnected << true;
    QTest::newRow("remote page, local only") << true << R::Local << true;
    QTest::newRow("remote page, site") << true << R::Site << true;
    // Unknown reachability does not block; only Disconnected, Local and Site do for a remote page.
    QTest::newRow("remote page, unknown") << true << R::Unknown << false;
    QTest::newRow("remote page, online") << true << R::Online << false;
}

void tst_AuthService::reachability()
{
    QFETCH(bool, remoteConsentPage);
    QFETCH(QNetworkInformation::Reachability, reachability);
    QFETCH(bool, blocked);
    // Points the consent URL at a remote host, so the reachability check applies.
    if (remoteConsentPage)
        qputenv("TOVALY_GOOGLE_AUTH_URL", "https://consent.invalid/o/oauth2/v2/auth");
    BrowserStandIn browser;
    browser.setMode(BrowserStandIn::Mode::Closed);
    AuthService service;
    // The reachability source is replaced, so the test does not depend on the machine's real
    // network state.
    service.setReachabilitySource([reachability] { return reachability; });
    QSignalSpy failed(&service, &AuthService::loginFailed);
    service.startGoogleLogin();
    QCOMPARE(browser.openedUrls().size(), blocked ? 0 : 1);
    QCOMPARE(failed.size(), blocked ? 1 : 0);
    if (blocked) {
        QCOMPARE(failed.first().first().toString(), QStringLiteral("网络不可用，请检查网络后重试。"));
        // The log line names the reachability as its integer value.
        QVERIFY(m_logLines.last().contains(
            QStringLiteral("Google sign-in blocked: no internet (reachability=%1)").arg(int(reachability))));
    }
    service.logout();
}

// ---- session ----------------------------------------------------------------------------------

void tst_AuthService::refreshFailures_data()
{
    // Each row pairs a refresh fault with whether it ends the session (true) or only postpones the
    // refresh (false).
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("dropsSession");
    // Transient failures: server errors, dropped connections, timeouts and incomplete answers keep
    // the session.
    QTest::newRow("503") << QJsonObject{{"status", 503}, {"body", "busy"}} << false;
    QTest::newRow("dropped") << QJsonObject{{"drop", true}} << false;
    QTest::newRow("time-out") << QJsonObject{{"delayMs", 4000}} << false;
    QTest::newRow("ok false") << QJsonObject{{"status", 200}, {"body", QJsonObject{{"ok", false}}}} << false;
    QTest::newRow("empty id_token")
        << QJsonObject{{"status", 200},
                       {"body", QJsonObject{{"ok", true}, {"id_token", ""}, {"refresh_token", "r-abcdefgh1"},
                                            {"user_id", "u1"}}}}
        << false;
    QTest::newRow("empty refresh_token")
        << QJsonObject{{"status", 200},
                       {"body", QJsonObject{{"ok", true}, {"id_token", "i-abcdefgh1"}, {"refresh_token", ""},
                                            {"user_id", "u1"}}}}
        << false;
    QTest::newRow("no user_id")
        << QJsonObject{{"status", 200},
                       {"body", QJsonObject{{"id_token", "i-abcdefgh1"}, {"refresh_token", "r-abcdefgh1"}}}}
        << false;
    // invalid_refresh_token ends the session whether it comes with 401 or with 200 and ok false.
    QTest::newRow("401 invalid_refresh_token")
        << QJsonObject{{"status", 401}, {"body", QJsonObject{{"error", "invalid_refresh_token"}}}} << true;
    QTest::newRow("200 invalid_refresh_token")
        << QJsonObject{{"status", 200}, {"body", QJsonObject{{"ok", false}, {"error", "invalid_refresh_token"}}}}
        << true;
    // The empty fault selects the server-side path: the session's refresh token is expired on the
    // local service instead of a fault being set.
    QTest::newRow("revoked on the server") << QJsonObject() << true;
}

void tst_AuthService::refreshFailures()
{
    QFETCH(QJsonObject, fault);
    QFETCH(bool, dropsSession);
    const LocalService::Session session = persistStandInSession(QStringLiteral("r@example.com"), 3600);
    AuthService service;
    // 400 ms is below the 4000 ms delay of the time-out row, so that request is aborted.
    service.setRefreshTimeoutMs(400);
    AuthServiceTestAccess access(service);
    service.tryAutoLogin();
    QVERIFY(service.isLoggedIn());
    if (fault.isEmpty()) {
        // Expiring the refresh token on the server makes the local service reject it as a real
        // backend would.
        QCOMPARE(m_service.control("POST", QStringLiteral("/_control/expire"),
                                   {{QStringLiteral("refreshToken"), session.refreshToken}})
                     .status,
                 200);
    } else {
        QVERIFY(m_service.setFault(QStringLiteral("api/auth/refresh"), fault));
    }
    // SignalLog is created after the restore, so only the refresh's signals are recorded.
    SignalLog log(service);
    // Cleared after the restore's setUser, so the check below sees only what the refresh caused.
    m_crashCalls.clear();
    service.refreshFirebaseToken();
    QTRY_VERIFY_WITH_TIMEOUT(!log.names.isEmpty(), 10000);
    // 50 ms more lets a second signal arrive before the whole list is compared.
    QTest::qWait(50);
    if (dropsSession) {
        // Signed out first, then the failure is reported.
        QCOMPARE(log.names, QStringList({QStringLiteral("authStateChanged(0)"), QStringLiteral("tokenRefreshFailed")}));
        QVERIFY(!service.isLoggedIn());
        QVERIFY(service.currentIdToken().isEmpty());
        QVERIFY(!AppSettings::isLoggedIn());
        QVERIFY(AppSettings::authRefreshToken().isEmpty());
        QVERIFY(!access.refreshTimer()->isActive());
        // Crash reports stop naming the user once the session is dropped.
        QCOMPARE(m_crashCalls.last().first, QStringLiteral("clearUser"));
    } else {
        QCOMPARE(log.names, QStringList({QStringLiteral("tokenRefreshPostponed")}));
        QVERIFY(service.isLoggedIn());
        // A postponed refresh keeps the old tokens in memory and in the settings.
        QCOMPARE(service.currentIdToken(), session.idToken);
        QCOMPARE(access.refreshToken(), session.refreshToken);
        QCOMPARE(AppSettings::authRefreshToken(), session.refreshToken);
        QCOMPARE(service.currentUid(), session.uid);
        QVERIFY(access.refreshTimer()->isSingleShot());
        // The first rung of the retry ladder: a single shot after 15000 ms.
        QCOMPARE(access.refreshTimer()->interval(), 15000);
        QVERIFY(m_crashCalls.isEmpty());
    }
}

void tst_AuthService::ladderClimbsAndResets()
{
    const LocalService::Session session = persistStandInSession(QStringLiteral("l@example.com"), 3600);
    AuthService service;
    AuthServiceTestAccess access(service);
    service.tryAutoLogin();
    // Every refresh fails with 503, so each call climbs one rung.
    QVERIFY(m_service.setFault(QStringLiteral("api/auth/refresh"), {{"status", 503}}));
    QSignalSpy postponed(&service, &AuthService::tokenRefreshPostponed);
    // The delays for five failures in a row; the fifth repeats 900000 because the step stops at 3.
    const QList<int> expected{15000, 60000, 180000, 900000, 900000};
    for (int i = 0; i < expected.size(); ++i) {
        service.refreshFirebaseToken();
        QVERIFY(postponed.wait(10000));
        QCOMPARE(access.refreshTimer()->interval(), expected[i]);
        QVERIFY(access.refreshTimer()->isSingleShot());
        QVERIFY(access.refreshTimer()->isActive());
        // After failure i the step is i+1, capped at 3: 1, 2, 3, 3, 3.
        QCOMPARE(access.refreshStep(), std::min(i + 1, 3));
        // The log shows the step the delay was taken from (0, 1, 2, 3, 3), one below the stored
        // step.
        QVERIFY(m_logLines.last().contains(
            QStringLiteral("Token refresh will retry in %1 ms (step %2)").arg(expected[i]).arg(std::min(i, 3))));
    }
    // The ladder's own timer fires the retry; a success resets it to the cycle.
    QVERIFY(m_service.clearFaults());
    // 50 ms retries keep the later part of the test short.
    service.setRetryDelaysMs({50, 50, 50, 50});
    QSignalSpy refreshed(&service, &AuthService::tokenRefreshed);
    QSignalSpy succeeded(&service, &AuthService::loginSucceeded);
    service.refreshFirebaseToken();
    QVERIFY(refreshed.wait(10000));
    // A refresh reports tokenRefreshed, not loginSucceeded, when the service is already signed in.
    QVERIFY(succeeded.isEmpty());
    QCOMPARE(access.refreshStep(), 0);
    QVERIFY(!access.refreshTimer()->isSingleShot());
    QCOMPARE(access.refreshTimer()->interval(), 3000000);
    QVERIFY(service.currentIdToken() != session.idToken);
    rememberSecrets({service.currentIdToken()});
    QCOMPARE(AppSettings::authIdToken(), service.currentIdToken());
    QCOMPARE(m_crashCalls.last().first, QStringLiteral("setUser"));

    // Retries are driven by the timer too.
    QVERIFY(m_service.setFault(QStringLiteral("api/auth/refresh"), {{"status", 503}, {"times", 2}}));
    postponed.clear();
    refreshed.clear();
    service.refreshFirebaseToken();
    QVERIFY(refreshed.wait(10000));
    QCOMPARE(postponed.size(), 2);
    QCOMPARE(access.refreshStep(), 0);
    rememberSecrets({service.currentIdToken()});
}

void tst_AuthService::restore_data()
{
    // Each row gives whether a session is stored, how many seconds it has left, the signals
    // expected in order, and the expected refresh timer interval (-1 when none should run).
    QTest::addColumn<bool>("stored");
    QTest::addColumn<qint64>("secondsLeft");
    QTest::addColumn<QStringList>("expectedSignals");
    QTest::addColumn<int>("timerInterval");
    QTest::newRow("nothing stored") << false << qint64(0) << QStringList() << -1;
    // 3600 s left restores without a refresh and waits the full 3000000 ms cycle.
    QTest::newRow("valid for an hour") << true << qint64(3600) << QStringList{"authStateChanged(1)"} << 3000000;
    // 3300 s left gives 2700000 ms, ten minutes before expiry.
    QTest::newRow("valid for 55 minutes") << true << qint64(3300) << QStringList{"authStateChanged(1)"} << 2700000;
    // With 30 s left or an expired token the restore refreshes at once, and that refresh also
    // emits loginSucceeded.
    QTest::newRow("30 s left") << true << qint64(30)
                               << QStringList{"authStateChanged(1)", "loginSucceeded(s@example.com)", "tokenRefreshed"}
                               << 3000000;
    // 5 minutes left also refreshes at once, but only tokenRefreshed follows.
    QTest::newRow("5 minutes left") << true << qint64(300) << QStringList{"authStateChanged(1)", "tokenRefreshed"}
                                    << 3000000;
    QTest::newRow("expired") << true << qint64(-600)
                             << QStringList{"authStateChanged(1)", "loginSucceeded(s@example.com)", "tokenRefreshed"}
                             << 3000000;
}

void tst_AuthService::restore()
{
    QFETCH(bool, stored);
    QFETCH(qint64, secondsLeft);
    QFETCH(QStringList, expectedSignals);
    QFETCH(int, timerInterval);
    if (stored)
        persistStandInSession(QStringLiteral("s@example.com"), secondsLeft);
    AuthService service;
    AuthServiceTestAccess access(service);
    SignalLog log(service);
    service.tryAutoLogin();
    // Rows that expect a refresh wait for its signal, since it arrives over the network.
    if (expectedSignals.contains(QStringLiteral("tokenRefreshed")))
        QTRY_VERIFY(log.names.contains(QStringLiteral("tokenRefreshed")));
    QCOMPARE(log.names, expectedSignals);
    QCOMPARE(service.isLoggedIn(), stored);
    if (!stored) {
        // The last log line says nothing was stored.
        QVERIFY(m_logLines.last().contains(QLatin1String("No persisted session")));
        QVERIFY(!access.refreshTimer()->isActive());
        return;
    }
    rememberSecrets({service.currentIdToken()});
    // The display name comes from the stored user info, not from the tokens.
    QCOMPARE(service.currentUser().displayName, QStringLiteral("Stored Name"));
    QVERIFY(access.refreshTimer()->isActive());
    // Within a second of the row's interval, allowing for time spent during the restore.
    QVERIFY(qAbs(access.refreshTimer()->interval() - timerInterval) <= 1000);
    QCOMPARE(m_crashCalls.last().first, QStringLiteral("setUser"));
}

void tst_AuthService::freshnessAndCycle()
{
    // Restored with 290 s left: signed in (more than the 60 s margin), but not fresh enough for a
    // caller (300 s). Its renewal replaces the cycle's immediate one; a second call sends nothing.
    persistStandInSession(QStringLiteral("f@example.com"), 290);
    AuthService service;
    AuthServiceTestAccess access(service);
    SignalLog log(service);
    service.tryAutoLogin();
    QVERIFY(service.isLoggedIn());
    // With 290 s left the token is not fresh enough, so the call returns false and starts a
    // refresh.
    QVERIFY(!service.ensureFreshIdToken());
    QVERIFY(access.refreshRunning());
    // A second request while one runs only logs and sends nothing.
    service.refreshFirebaseToken();
    QVERIFY(m_logLines.last().contains(QLatin1String("Refresh already in progress; skip duplicate request")));
    QTRY_COMPARE(log.names, QStringList({QStringLiteral("authStateChanged(1)"), QStringLiteral("tokenRefreshed")}));
    QCOMPARE(m_service.requests(QStringLiteral("api/auth/refresh")).size(), 1);
    rememberSecrets({service.currentIdToken()});
    QVERIFY(service.ensureFreshIdToken());

    // The cycle itself renews the token.
    service.setRefreshIntervalMs(100);
    service.refreshFirebaseToken();
    QTRY_COMPARE(log.names.count(QStringLiteral("tokenRefreshed")), 2);
    QCOMPARE(access.refreshTimer()->interval(), 100);
    // Two more renewals arrive on the timer alone, after the one started by hand.
    QTRY_COMPARE_WITH_TIMEOUT(log.names.count(QStringLiteral("tokenRefreshed")), 4, 10000);
    // Cycle renewals never emit loginSucceeded.
    QCOMPARE(log.names.count(QStringLiteral("loginSucceeded(f@example.com)")), 0);
    rememberSecrets({service.currentIdToken()});
    service.logout();
}

void tst_AuthService::signInDuringRefreshAbortsItAndFailureResumesLadder()
{
    persistStandInSession(QStringLiteral("p@example.com"), -600);
    // A 3000 ms delay keeps the refresh started by the restore running while the sign-in begins.
    QVERIFY(m_service.setFault(QStringLiteral("api/auth/refresh"), {{"delayMs", 3000}}));
    AuthService service;
    // The closed browser never calls back, so the attempt fails after 300 ms.
    service.setBrowserWaitMs(300);
    AuthServiceTestAccess access(service);
    service.tryAutoLogin();
    QVERIFY(access.refreshRunning());
    SignalLog log(service);
    BrowserStandIn browser;
    browser.setMode(BrowserStandIn::Mode::Closed);
    service.startGoogleLogin();
    // The sign-in aborts the running refresh and pauses the retry timer, and nothing is emitted
    // for either.
    QTRY_VERIFY(!access.refreshRunning());
    QVERIFY(!m_logLines.filter(QStringLiteral("Token refresh canceled; ignored")).isEmpty());
    QVERIFY(!m_logLines.filter(QStringLiteral("Paused token refresh retry for Google sign-in")).isEmpty());
    QVERIFY(!access.refreshTimer()->isActive());
    QVERIFY(log.names.isEmpty());
    // The browser never comes back: the attempt fails and the ladder picks up again.
    QTRY_COMPARE(log.names.size(), 2);
    QVERIFY(log.names.contains(QStringLiteral("loginFailed")));
    QVERIFY(log.names.contains(QStringLiteral("tokenRefreshPostponed")));
    QVERIFY(access.refreshTimer()->isActive());
    // The ladder resumes at its first rung, 15000 ms.
    QCOMPARE(access.refreshTimer()->interval(), 15000);
    QVERIFY(!m_logLines.filter(QStringLiteral("resume token refresh retry")).isEmpty());
}

void tst_AuthService::logoutDuringExchangeIsIgnored()
{
    // A 2000 ms delay keeps the exchange running while logout is called.
    QVERIFY(m_service.setFault(QStringLiteral("api/auth/google/exchange"), {{"delayMs", 2000}}));
    BrowserStandIn browser;
    AuthService service;
    AuthServiceTestAccess access(service);
    service.startGoogleLogin();
    rememberSecrets({access.codeVerifier(), access.oauthState()});
    QTRY_VERIFY(access.exchangeRunning());
    rememberSecrets({queryValue(browser.consentRedirect(), QStringLiteral("code"))});
    SignalLog log(service);
    m_crashCalls.clear();
    service.logout();
    // Both signals are emitted during logout itself.
    QCOMPARE(log.names, QStringList({QStringLiteral("authStateChanged(0)"), QStringLiteral("logoutCompleted")}));
    QVERIFY(!access.exchangeRunning());
    // The aborted exchange reply must not emit anything later.
    QTest::qWait(100);
    QCOMPARE(log.names.size(), 2);
    QVERIFY(!m_logLines.filter(QStringLiteral("Backend auth exchange canceled (stale/logout); ignored")).isEmpty());
    QCOMPARE(m_crashCalls.last().first, QStringLiteral("clearUser"));
}

void tst_AuthService::logoutDuringRefreshIsIgnored()
{
    persistStandInSession(QStringLiteral("o@example.com"), 3600);
    // A 2000 ms delay keeps the refresh running while logout is called.
    QVERIFY(m_service.setFault(QStringLiteral("api/auth/refresh"), {{"delayMs", 2000}}));
    AuthService service;
    AuthServiceTestAccess access(service);
    service.tryAutoLogin();
    // The manual refresh starts at once, so the request is running when logout comes.
    service.refreshFirebaseToken();
    QVERIFY(access.refreshRunning());
    SignalLog log(service);
    service.logout();
    QTest::qWait(100);
    QCOMPARE(log.names, QStringList({QStringLiteral("authStateChanged(0)"), QStringLiteral("logoutCompleted")}));
    // Logout stops the timer, so neither cycle nor ladder runs afterwards.
    QVERIFY(!access.refreshTimer()->isActive());
    QVERIFY(!AppSettings::isLoggedIn());
    QVERIFY(!m_logLines.filter(QStringLiteral("Token refresh canceled; ignored")).isEmpty());
}

void tst_AuthService::deleteAccountEndsSession()
{
    BrowserStandIn browser;
    AuthService service;
    QVERIFY(signIn(service, browser));
    // The refresh token is read before the delete, because the delete clears the session.
    const QString refreshToken = AuthServiceTestAccess(service).refreshToken();
    QSignalSpy loggedOut(&service, &AuthService::logoutCompleted);
    service.deleteAccount();
    // The delete ends in logoutCompleted once the server answers.
    QVERIFY(loggedOut.wait(10000));
    QVERIFY(!service.isLoggedIn());
    QVERIFY(!AppSettings::isLoggedIn());
    // Exactly one delete request reached the backend.
    const QJsonArray deletes = m_service.requests(QStringLiteral("api/auth/delete"));
    QCOMPARE(deletes.size(), 1);
    // The log keeps the scheme only; the server deleted the account the bearer token names.
    QCOMPARE(deletes.first().toObject().value(QStringLiteral("headers")).toObject().value(QStringLiteral("authorization")).toString(),
             QStringLiteral("Bearer [redacted]"));
    QVERIFY(!m_logLines.filter(QStringLiteral("Account deleted")).isEmpty());
    // The account is gone on the server: its refresh token no longer works.
    const LocalService::Reply reply = m_service.request(
        "POST", QStringLiteral("/api/api/auth/refresh"),
        QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), refreshToken}}).toJson(QJsonDocument::Compact),
        {{"Connection", "close"}});
    // The server rejects the old refresh token with 401 because the account is gone.
    QCOMPARE(reply.status, 401);
    // Without a token there is nothing to delete.
    service.deleteAccount();
    // The second delete sends nothing, so the logout count stays at one.
    QTest::qWait(50);
    QCOMPARE(loggedOut.size(), 1);
}

// Generates a main function that creates the application object and runs every private slot of
// tst_AuthService.
QTEST_MAIN(tst_AuthService)
#include "tst_authservice.moc"
