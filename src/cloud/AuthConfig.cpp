/*
 * Resolves each remote endpoint and identifier by looking up a TOVALY_* environment variable first
 * and falling back to a compiled-in default, so a changed environment is seen on the next call.
 * The application's own endpoints take their defaults from EndpointDefaults, and the third-party
 * hosts take theirs from the constants below. URL getters that strip trailing slashes let callers
 * join paths with a single slash. The two identifiers that sign-in cannot work without log a
 * warning whenever they resolve to empty.
 */
#include "cloud/AuthConfig.h"

#include <QProcessEnvironment>
#include <QtGlobal>

#include "cloud/EndpointDefaults.h"

namespace {

// The application's own service, project, client and web pages have no default in the code: a
// release build sets them at configure time, everyone else through the environment.
const char *const kApiBaseUrlDefault = EndpointDefaults::apiBaseUrl;
const char *const kFirebaseProjectIdDefault = EndpointDefaults::firebaseProjectId;
const char *const kGoogleClientIdDefault = EndpointDefaults::googleClientId;
const char *const kWebsiteUrlDefault = EndpointDefaults::websiteUrl;
const char *const kPrivacyUrlDefault = EndpointDefaults::privacyUrl;
const char *const kTermsUrlDefault = EndpointDefaults::termsUrl;
// Third-party services at their public addresses.
const char kGoogleAuthUrlDefault[] = "https://accounts.google.com/o/oauth2/v2/auth";
const char kOpenAiTranscriptionsDefault[] = "https://api.openai.com/v1/audio/transcriptions";
const char kDeepSeekChatDefault[] = "https://api.deepseek.com/chat/completions";
const char kFirestoreBaseDefault[] = "https://firestore.googleapis.com";

// Strips every trailing slash, not just one: a value ending in "//" loses both, and a value made
// only of slashes becomes empty.
QString withoutTrailingSlashes(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// Does the same lookup as envOptional and also logs a warning naming the variable each time the
// result is empty. The empty value is still returned, so each caller decides what to do without
// it.
QString requiredValue(const char *name, const char *defaultValue, const char *description)
{
    const QString value = AuthConfig::envOptional(name, QString::fromUtf8(defaultValue));
    if (value.isEmpty())
        QMessageLogger().warning("AuthConfig: missing %s (%s)", name, description);
    return value;
}

} // namespace

// A variable that is set but blank or only whitespace counts as unset, so exporting an empty
// TOVALY_* value cannot hide the default.
QString AuthConfig::envOptional(const char *name, const QString &defaultValue)
{
    const QString value =
        QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(name)).trimmed();
    if (!value.isEmpty())
        return value;
    return defaultValue.trimmed();
}

QString AuthConfig::apiBaseUrl()
{
    return envOptional("TOVALY_API_BASE_URL", QString::fromUtf8(kApiBaseUrlDefault));
}

QString AuthConfig::normalizeApiBaseUrl()
{
    return withoutTrailingSlashes(apiBaseUrl().trimmed());
}

// Leading blanks and slashes of the path are removed so that exactly one slash joins it to the
// base: base B with path "//api/auth/refresh" gives "B/api/auth/refresh". The base is used as
// given, so callers pass it through normalizeApiBaseUrl first.
QString AuthConfig::joinApiPath(const QString &base, const QString &path)
{
    QString cleaned = path.trimmed();
    while (cleaned.startsWith(QLatin1Char('/')))
        cleaned.remove(0, 1);
    return QStringLiteral("%1/%2").arg(base, cleaned);
}

// There is no default, so an unset variable yields an empty string.
QString AuthConfig::sentryDsn()
{
    return envOptional("TOVALY_SENTRY_DSN");
}

QString AuthConfig::firebaseProjectId()
{
    return requiredValue("TOVALY_FIREBASE_PROJECT_ID", kFirebaseProjectIdDefault,
                         "Firebase project id");
}

QString AuthConfig::googleClientId()
{
    return requiredValue("TOVALY_GOOGLE_OAUTH_CLIENT_ID", kGoogleClientIdDefault,
                         "Google OAuth client id");
}

QString AuthConfig::googleAuthUrl()
{
    return envOptional("TOVALY_GOOGLE_AUTH_URL", QString::fromLatin1(kGoogleAuthUrlDefault));
}

QString AuthConfig::oauthScopes()
{
    return QStringLiteral("openid email profile");
}

QString AuthConfig::websiteUrl()
{
    return envOptional("TOVALY_WEBSITE_URL", QString::fromUtf8(kWebsiteUrlDefault));
}

QString AuthConfig::privacyPolicyUrl()
{
    return envOptional("TOVALY_PRIVACY_URL", QString::fromUtf8(kPrivacyUrlDefault));
}

QString AuthConfig::termsOfServiceUrl()
{
    return envOptional("TOVALY_TOS_URL", QString::fromUtf8(kTermsUrlDefault));
}

QString AuthConfig::openAiTranscriptionsUrl()
{
    return envOptional("TOVALY_OPENAI_TRANSCRIPTIONS_URL",
                       QString::fromLatin1(kOpenAiTranscriptionsDefault));
}

QString AuthConfig::deepSeekChatCompletionsUrl()
{
    return envOptional("TOVALY_DEEPSEEK_CHAT_URL", QString::fromLatin1(kDeepSeekChatDefault));
}

QString AuthConfig::firestoreBaseUrl()
{
    // Callers append "/v1/projects/...", so a configured root never ends in a slash.
    return withoutTrailingSlashes(
        envOptional("TOVALY_FIRESTORE_URL", QString::fromLatin1(kFirestoreBaseDefault)));
}
