/*
 * Tests AuthConfig, which reads its endpoint settings from environment variables. The tests show
 * that values are read again on every call, that blank values count as unset, that set values are
 * trimmed, and that an unset value falls back to a build-time EndpointDefaults value or to a fixed
 * third-party host. init clears every listed variable before each test function, so no value leaks
 * in from the shell or from an earlier test. The data-driven rows pair each variable with a
 * function pointer to its accessor. Other tests pin down trailing-slash trimming of the API base
 * and how joinApiPath concatenates a base and a path.
 */
#include <QtTest>

#include "cloud/AuthConfig.h"
#include "cloud/EndpointDefaults.h"

// Environment-driven endpoints and the path-joining rule.
class tst_AuthConfig final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void environmentValues_data();
    void environmentValues();
    void readAfreshEachCall();
    void normalizeApiBaseUrl_data();
    void normalizeApiBaseUrl();
    void joinApiPath_data();
    void joinApiPath();
    void constants();
    void fixedHostDefaults();
    void noBuiltInServiceUnlessConfigured();

private:
    // Names every variable an AuthConfig accessor reads here; init unsets exactly these, so a new
    // accessor's variable must be added or tests may see leftover values.
    static const QList<QByteArray> &variables();
};

const QList<QByteArray> &tst_AuthConfig::variables()
{
    // A function-local static keeps one list for all tests, built on first use.
    static const QList<QByteArray> names{
        "TOVALY_API_BASE_URL",          "TOVALY_SENTRY_DSN",         "TOVALY_FIREBASE_PROJECT_ID",
        "TOVALY_GOOGLE_OAUTH_CLIENT_ID", "TOVALY_WEBSITE_URL",        "TOVALY_PRIVACY_URL",
        "TOVALY_TOS_URL",               "TOVALY_GOOGLE_AUTH_URL",    "TOVALY_OPENAI_TRANSCRIPTIONS_URL",
        "TOVALY_DEEPSEEK_CHAT_URL",     "TOVALY_FIRESTORE_URL"};
    return names;
}

// Runs before every test function and every data row, so each row starts with all variables unset.
void tst_AuthConfig::init()
{
    for (const QByteArray &name : variables())
        qunsetenv(name.constData());
}

using Accessor = QString (*)();
// Registering the function-pointer type lets QTest store it in a data column and QFETCH read it
// back.
Q_DECLARE_METATYPE(Accessor)

void tst_AuthConfig::environmentValues_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<Accessor>("accessor");
    QTest::addColumn<QString>("builtIn"); // what the accessor gives with the variable unset

    // The application's own service, project, client and pages default to what the build was
    // configured with (nothing, unless a release sets them); third-party hosts to their real ones.
    const auto configured = [](const char *value) { return QString::fromUtf8(value); };
    QTest::newRow("api base") << QByteArray("TOVALY_API_BASE_URL") << Accessor(&AuthConfig::apiBaseUrl)
                              << configured(EndpointDefaults::apiBaseUrl);
    QTest::newRow("sentry dsn") << QByteArray("TOVALY_SENTRY_DSN") << Accessor(&AuthConfig::sentryDsn) << QString();
    QTest::newRow("firebase project") << QByteArray("TOVALY_FIREBASE_PROJECT_ID")
                                      << Accessor(&AuthConfig::firebaseProjectId)
                                      << configured(EndpointDefaults::firebaseProjectId);
    QTest::newRow("oauth client") << QByteArray("TOVALY_GOOGLE_OAUTH_CLIENT_ID")
                                  << Accessor(&AuthConfig::googleClientId)
                                  << configured(EndpointDefaults::googleClientId);
    QTest::newRow("website") << QByteArray("TOVALY_WEBSITE_URL") << Accessor(&AuthConfig::websiteUrl)
                             << configured(EndpointDefaults::websiteUrl);
    QTest::newRow("privacy") << QByteArray("TOVALY_PRIVACY_URL") << Accessor(&AuthConfig::privacyPolicyUrl)
                             << configured(EndpointDefaults::privacyUrl);
    QTest::newRow("terms") << QByteArray("TOVALY_TOS_URL") << Accessor(&AuthConfig::termsOfServiceUrl)
                           << configured(EndpointDefaults::termsUrl);
    QTest::newRow("google auth") << QByteArray("TOVALY_GOOGLE_AUTH_URL") << Accessor(&AuthConfig::googleAuthUrl)
                                 << QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
    QTest::newRow("openai") << QByteArray("TOVALY_OPENAI_TRANSCRIPTIONS_URL")
                            << Accessor(&AuthConfig::openAiTranscriptionsUrl)
                            << QStringLiteral("https://api.openai.com/v1/audio/transcriptions");
    QTest::newRow("deepseek") << QByteArray("TOVALY_DEEPSEEK_CHAT_URL")
                              << Accessor(&AuthConfig::deepSeekChatCompletionsUrl)
                              << QStringLiteral("https://api.deepseek.com/chat/completions");
    QTest::newRow("firestore") << QByteArray("TOVALY_FIRESTORE_URL") << Accessor(&AuthConfig::firestoreBaseUrl)
                               << QStringLiteral("https://firestore.googleapis.com");
}

void tst_AuthConfig::environmentValues()
{
    QFETCH(QByteArray, variable);
    QFETCH(Accessor, accessor);
    QFETCH(QString, builtIn);

    // The project id and client id say so when they have no value at all.
    const bool warns = builtIn.isEmpty()
        && (variable == "TOVALY_FIREBASE_PROJECT_ID" || variable == "TOVALY_GOOGLE_OAUTH_CLIENT_ID");
    // Four warnings are expected: one from the unset read just below and three from the blank
    // values in the loop. The final read with a set value logs nothing.
    for (int i = 0; warns && i < 4; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^AuthConfig: missing ") + QString::fromLatin1(variable)));
    // Comparing against the trimmed default shows that accessors also trim build-time values.
    QCOMPARE(accessor(), builtIn.trimmed());

    // Blank counts as unset.
    for (const char *blank : {"", "   ", "\t \n"}) {
        qputenv(variable.constData(), blank);
        // Each blank string, including tabs and newlines, must yield the same result as the unset
        // case.
        QCOMPARE(accessor(), builtIn);
    }
    // Set values win and are trimmed.
    qputenv(variable.constData(), "  http://127.0.0.1:9/x  ");
    QCOMPARE(accessor(), QStringLiteral("http://127.0.0.1:9/x"));
}

void tst_AuthConfig::readAfreshEachCall()
{
    qputenv("TOVALY_API_BASE_URL", "http://127.0.0.1:1/api");
    QCOMPARE(AuthConfig::apiBaseUrl(), QStringLiteral("http://127.0.0.1:1/api"));
    qputenv("TOVALY_API_BASE_URL", "http://127.0.0.1:2/api");
    // A second value read right after the first shows that nothing is cached between calls.
    QCOMPARE(AuthConfig::apiBaseUrl(), QStringLiteral("http://127.0.0.1:2/api"));
    qunsetenv("TOVALY_API_BASE_URL");
    // Unsetting the variable brings back the build default rather than the last value read.
    QCOMPARE(AuthConfig::apiBaseUrl(), QString::fromUtf8(EndpointDefaults::apiBaseUrl));
}

void tst_AuthConfig::normalizeApiBaseUrl_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("clean") << QByteArray("https://h.example/api") << QStringLiteral("https://h.example/api");
    QTest::newRow("one slash") << QByteArray("https://h.example/api/") << QStringLiteral("https://h.example/api");
    QTest::newRow("three slashes") << QByteArray("https://h.example/api///") << QStringLiteral("https://h.example/api");
    QTest::newRow("inner slashes kept") << QByteArray(" http://h//a/b/ ") << QStringLiteral("http://h//a/b");
}

void tst_AuthConfig::normalizeApiBaseUrl()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    qputenv("TOVALY_API_BASE_URL", value);
    QCOMPARE(AuthConfig::normalizeApiBaseUrl(), expected);
}

void tst_AuthConfig::joinApiPath_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    const QString b = QStringLiteral("https://h.example/api");
    QTest::newRow("plain") << b << QStringLiteral("api/app/update") << b + QStringLiteral("/api/app/update");
    QTest::newRow("leading slashes") << b << QStringLiteral("///api/app/update")
                                     << b + QStringLiteral("/api/app/update");
    // The path is trimmed and its leading slash dropped, then exactly one "/" joins it to the
    // base: "  /healthz " becomes base + "/healthz".
    QTest::newRow("blanks and slash") << b << QStringLiteral("  /healthz ") << b + QStringLiteral("/healthz");
    // With an empty base the result is just "/" plus the path, so the caller gets a relative path,
    // not an error.
    QTest::newRow("empty base") << QString() << QStringLiteral("healthz") << QStringLiteral("/healthz");
    // joinApiPath leaves the base as given: a base ending in "/" produces "//healthz", so callers
    // must pass a base already cleaned by normalizeApiBaseUrl.
    QTest::newRow("base not cleaned") << b + QLatin1Char('/') << QStringLiteral("healthz")
                                      << b + QStringLiteral("//healthz");
}

void tst_AuthConfig::joinApiPath()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(AuthConfig::joinApiPath(base, path), expected);
}

void tst_AuthConfig::constants()
{
    QCOMPARE(AuthConfig::oauthScopes(), QStringLiteral("openid email profile"));
    // Only the path is checked here, so the test still passes when the host is overridden by the
    // environment.
    QCOMPARE(QUrl(AuthConfig::googleAuthUrl()).path(), QStringLiteral("/o/oauth2/v2/auth"));
}

void tst_AuthConfig::fixedHostDefaults()
{
    QCOMPARE(AuthConfig::openAiTranscriptionsUrl(),
             QStringLiteral("https://api.openai.com/v1/audio/transcriptions"));
    QCOMPARE(AuthConfig::deepSeekChatCompletionsUrl(), QStringLiteral("https://api.deepseek.com/chat/completions"));
    QCOMPARE(AuthConfig::googleAuthUrl(), QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
    QCOMPARE(AuthConfig::firestoreBaseUrl(), QStringLiteral("https://firestore.googleapis.com"));
    // Callers append "/v1/projects/..." to the root, so a trailing slash is dropped.
    qputenv("TOVALY_FIRESTORE_URL", "http://127.0.0.1:5/");
    QCOMPARE(AuthConfig::firestoreBaseUrl(), QStringLiteral("http://127.0.0.1:5"));
}

void tst_AuthConfig::noBuiltInServiceUnlessConfigured()
{
    // A default build names no host, project or client that somebody else could register.
    if (qstrlen(EndpointDefaults::apiBaseUrl) != 0)
        QSKIP("this build was configured with endpoint defaults");
    QVERIFY(AuthConfig::apiBaseUrl().isEmpty());
    QVERIFY(AuthConfig::normalizeApiBaseUrl().isEmpty());
    QVERIFY(AuthConfig::websiteUrl().isEmpty());
    // The warning text must match exactly, including the parenthesized description, because
    // ignoreMessage is given a plain string here, not a pattern.
    QTest::ignoreMessage(QtWarningMsg, "AuthConfig: missing TOVALY_FIREBASE_PROJECT_ID (Firebase project id)");
    QVERIFY(AuthConfig::firebaseProjectId().isEmpty());
    QTest::ignoreMessage(QtWarningMsg, "AuthConfig: missing TOVALY_GOOGLE_OAUTH_CLIENT_ID (Google OAuth client id)");
    QVERIFY(AuthConfig::googleClientId().isEmpty());
}

// Runs without a GUI application object, since no test needs widgets or a display.
QTEST_GUILESS_MAIN(tst_AuthConfig)
#include "tst_authconfig.moc"
