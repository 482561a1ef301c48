#include "AuthRoutes.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include "StandInService.h"

namespace {

// Codes expire ten minutes after they are issued: consent adds these 600000 ms to the current
// epoch time.
constexpr qint64 kCodeLifetimeMs = 10 * 60 * 1000;

// Title and detail are both HTML-escaped, so query text echoed into the detail cannot add markup.
// The page is shown in the browser and is never redirected.
ServiceResponse errorPage(int status, const QString &title, const QString &detail)
{
    const QString html = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>%1"
                                        "</title></head><body><h1>%1</h1><p>%2</p></body></html>")
                             .arg(title.toHtmlEscaped(), detail.toHtmlEscaped());
    return ServiceResponse::text(status, html.toUtf8(), "text/html; charset=utf-8");
}

QString withQuery(const QString &redirectUri, const QList<QPair<QString, QString>> &items)
{
    QString url = redirectUri;
    url += redirectUri.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    QStringList parts;
    for (const auto &item : items) {
        parts.append(item.first + QLatin1Char('=')
                     + QString::fromLatin1(QUrl::toPercentEncoding(item.second)));
    }
    return url + parts.join(QLatin1Char('&'));
}

// Sends a 302 with a Location header and a small HTML body that links to the same target for
// clients that do not follow it. no-store keeps the code-bearing redirect out of caches.
ServiceResponse redirect(const QString &location)
{
    const QString html = QStringLiteral("<!doctype html><html><body><p>Continue to <a href=\"%1\">the "
                                        "application</a>.</p></body></html>")
                             .arg(location.toHtmlEscaped());
    ServiceResponse response = ServiceResponse::text(302, html.toUtf8(), "text/html; charset=utf-8");
    response.addHeader("Location", location.toUtf8());
    response.addHeader("Cache-Control", "no-store");
    return response;
}

// What is wrong with the consent page's query, or nothing: the parameters the application sends,
// each once, with the fixed values it uses (login_hint, which Google also takes, picks the user).
QString consentQueryProblem(const QUrlQuery &q)
{
    // Each of these must appear exactly once. login_hint is the only other name allowed, and it
    // may be left out.
    static const QStringList required{QStringLiteral("client_id"), QStringLiteral("redirect_uri"),
                                      QStringLiteral("response_type"), QStringLiteral("scope"),
                                      QStringLiteral("state"), QStringLiteral("code_challenge"),
                                      QStringLiteral("code_challenge_method"), QStringLiteral("access_type"),
                                      QStringLiteral("prompt")};
    QStringList seen;
    // An unknown name is reported as soon as it is met, a repeated one on its second occurrence,
    // and missing names only after the whole query has been scanned. For example,
    // "...&state=a&state=b" gives "Parameter given twice: state".
    for (const auto &item : q.queryItems()) {
        if (!required.contains(item.first) && item.first != QLatin1String("login_hint"))
            return QStringLiteral("Unknown parameter: %1").arg(item.first);
        if (seen.contains(item.first))
            return QStringLiteral("Parameter given twice: %1").arg(item.first);
        seen.append(item.first);
    }
    for (const QString &name : required) {
        if (!seen.contains(name))
            return QStringLiteral("Missing required parameter: %1").arg(name);
    }
    // Values are compared after full decoding, so a scope sent as "openid%20email%20profile" still
    // matches.
    const QList<QPair<QString, QString>> fixed{{QStringLiteral("response_type"), QStringLiteral("code")},
                                               {QStringLiteral("scope"), QStringLiteral("openid email profile")},
                                               {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                                               {QStringLiteral("access_type"), QStringLiteral("offline")},
                                               {QStringLiteral("prompt"), QStringLiteral("consent")}};
    for (const auto &[name, value] : fixed) {
        if (q.queryItemValue(name, QUrl::FullyDecoded) != value)
            return QStringLiteral("Invalid parameter value for %1").arg(name);
    }
    // Allows 43 to 128 base64url characters. An unpadded S256 challenge from SHA-256 is exactly 43
    // characters long.
    static const QRegularExpression challengeRe(QStringLiteral("^[A-Za-z0-9_-]{43,128}$"));
    if (!challengeRe.match(q.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded)).hasMatch())
        return QStringLiteral("Invalid parameter value for code_challenge");
    return {};
}

void consent(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    const QUrlQuery &q = request.query;
    const QString clientId = q.queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded);
    const QString redirectUri = q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    const QString state = q.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // Errors before the redirect target is trusted are shown here; never sent anywhere else.
    if (clientId.trimmed().isEmpty()) {
        respond(errorPage(400, QStringLiteral("Error 400: invalid_request"),
                          QStringLiteral("Missing required parameter: client_id")));
        return;
    }
    // The redirect target is checked before the rest of the query so that every later failure can
    // safely be redirected to it instead of shown here.
    if (!AuthRoutes::isLoopbackRedirect(redirectUri)) {
        respond(errorPage(400, QStringLiteral("Error 400: redirect_uri_mismatch"),
                          QStringLiteral("This desktop client may only redirect to a loopback "
                                         "address (http://127.0.0.1:<port>/...).")));
        return;
    }
    if (const QString problem = consentQueryProblem(q); !problem.isEmpty()) {
        respond(errorPage(400, QStringLiteral("Error 400: invalid_request"), problem));
        return;
    }
    // Once the loopback target is known, errors go back to the application as error=<code>, with
    // the state echoed back when one was given.
    auto fail = [&](const QString &code) {
        QList<QPair<QString, QString>> items{{QStringLiteral("error"), code}};
        if (!state.isEmpty())
            items.append({QStringLiteral("state"), state});
        respond(redirect(withQuery(redirectUri, items)));
    };
    const QString challenge = q.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
    ServiceState &st = service.state();
    // consentError is set through the control route. While it is non-empty, every consent request
    // is redirected with that error and no code is issued.
    if (!st.consentError.isEmpty()) {
        fail(st.consentError);
        return;
    }
    const QString hint = q.queryItemValue(QStringLiteral("login_hint"), QUrl::FullyDecoded).trimmed();
    ServiceState::AuthCode code;
    code.challenge = challenge;
    code.redirectUri = redirectUri;
    code.clientId = clientId;
    code.email = hint.contains(QLatin1Char('@')) ? hint : st.consentEmail;
    code.displayName = hint.contains(QLatin1Char('@')) ? QString() : st.consentDisplayName;
    code.expiresAtMs = QDateTime::currentMSecsSinceEpoch() + kCodeLifetimeMs;
    const QString value = st.addCode(code);
    // The code comes first: the application looks parameters up by plain substring search.
    QList<QPair<QString, QString>> items{{QStringLiteral("code"), value}};
    if (!state.isEmpty())
        items.append({QStringLiteral("state"), state});
    // The scope that is echoed back can only be the fixed "openid email profile", because
    // consentQueryProblem already enforced it.
    items.append({QStringLiteral("scope"), q.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded)});
    respond(redirect(withQuery(redirectUri, items)));
}

// Turns a code from the consent page into a session. The order of checks matters: the code is
// looked up, then its redirect URI is compared, then the verifier is checked, and a user and
// session are created only if all of these pass.
void exchange(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    const std::optional<QJsonObject> parsed = requireJsonBody(request, respond);
    if (!parsed)
        return;
    const QJsonObject &body = *parsed;
    if (!requireShape(body, {{QStringLiteral("code"), QStringLiteral("code_verifier"), QStringLiteral("redirect_uri")}, {}},
                      respond))
        return;
    const QString code = body.value(QStringLiteral("code")).toString();
    const QString verifier = body.value(QStringLiteral("code_verifier")).toString();
    const QString redirectUri = body.value(QStringLiteral("redirect_uri")).toString();
    if (code.isEmpty() || verifier.isEmpty() || redirectUri.isEmpty()) {
        respond(ServiceResponse::error(400, QStringLiteral("missing_fields"),
                                       QStringLiteral("code, code_verifier and redirect_uri are "
                                                      "required strings")));
        return;
    }
    ServiceState &st = service.state();
    // An empty result is answered as invalid_grant whatever the reason in the store.
    const std::optional<ServiceState::AuthCode> grant = st.takeCode(code);
    if (!grant) {
        respond(ServiceResponse::error(400, QStringLiteral("invalid_grant"),
                                       QStringLiteral("the authorization code is unknown, expired "
                                                      "or already used")));
        return;
    }
    // This is an exact string comparison, so a trailing slash or a different port counts as a
    // mismatch.
    if (grant->redirectUri != redirectUri) {
        respond(ServiceResponse::error(400, QStringLiteral("redirect_uri_mismatch"),
                                       QStringLiteral("redirect_uri differs from the one the code "
                                                      "was issued for")));
        return;
    }
    // The verifier must use only PKCE's unreserved characters, 43 to 128 of them. That keeps it
    // ASCII, so the Latin-1 conversion in challengeFor loses nothing before hashing.
    static const QRegularExpression verifierRe(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    if (!verifierRe.match(verifier).hasMatch() || AuthRoutes::challengeFor(verifier) != grant->challenge) {
        respond(ServiceResponse::error(400, QStringLiteral("invalid_grant"),
                                       QStringLiteral("code_verifier does not match the "
                                                      "code_challenge")));
        return;
    }
    // expiresIn is sent as a decimal string here, while the token fields are sent as strings from
    // the new session.
    const ServiceState::User user = st.ensureUser(grant->email, grant->displayName);
    const ServiceState::Session session = st.startSession(user.uid);
    respond(ServiceResponse::json(
        200, QJsonObject{{QStringLiteral("ok"), true},
                         {QStringLiteral("localId"), user.uid},
                         {QStringLiteral("email"), user.email},
                         {QStringLiteral("displayName"), user.displayName},
                         {QStringLiteral("photoUrl"), user.photoUrl},
                         {QStringLiteral("idToken"), session.idToken},
                         {QStringLiteral("refreshToken"), session.refreshToken},
                         {QStringLiteral("expiresIn"), QString::number(session.expiresInSec)}}));
}

// Issues a new id token for a known refresh token. The refresh token itself is returned unchanged
// and stays usable.
void refresh(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    const std::optional<QJsonObject> parsed = requireJsonBody(request, respond);
    if (!parsed)
        return;
    const QJsonObject &body = *parsed;
    if (!requireShape(body, {{QStringLiteral("refresh_token")}, {}}, respond))
        return;
    // The header value is lowercased before the comparison, so "Close" is accepted. A missing
    // header or "keep-alive" is rejected with 400.
    if (request.header("connection").toLower() != "close") {
        respond(ServiceResponse::error(400, QStringLiteral("missing_connection_close"),
                                       QStringLiteral("refresh requests are sent with \"Connection: close\"")));
        return;
    }
    const QString token = body.value(QStringLiteral("refresh_token")).toString();
    if (token.isEmpty()) {
        respond(ServiceResponse::error(400, QStringLiteral("missing_refresh_token"),
                                       QStringLiteral("\"refresh_token\" is required")));
        return;
    }
    ServiceState &st = service.state();
    const std::optional<QString> uid = st.uidForRefreshToken(token);
    // A token that still maps to a uid whose user has since been removed, for example by
    // deleteAccount, is also refused with 401.
    if (!uid || !st.user(*uid)) {
        respond(ServiceResponse::error(401, QStringLiteral("invalid_refresh_token"),
                                       QStringLiteral("the refresh token is no longer valid")));
        return;
    }
    const QString idToken = st.newIdToken(*uid);
    // expires_in is a string here too, taken from the store's token lifetime rather than from a
    // session.
    respond(ServiceResponse::json(
        200, QJsonObject{{QStringLiteral("ok"), true},
                         {QStringLiteral("id_token"), idToken},
                         {QStringLiteral("refresh_token"), token},
                         {QStringLiteral("user_id"), *uid},
                         {QStringLiteral("expires_in"), QString::number(st.tokenLifetimeSec())}}));
}

// Authentication comes first, so an unauthenticated call is answered before its body is even
// parsed. The body must also be JSON and pass an empty shape check before the user is removed.
void deleteAccount(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    const std::optional<QString> uid = service.requireUser(request, respond);
    if (!uid)
        return;
    const std::optional<QJsonObject> body = requireJsonBody(request, respond);
    if (!body || !requireShape(*body, {}, respond))
        return;
    service.state().removeUser(*uid);
    respond(ServiceResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}}));
}

} // namespace

// Hashes the Latin-1 bytes of the verifier with SHA-256 and encodes the digest as base64url
// without '=' padding. This gives the same form that consentQueryProblem requires of
// code_challenge.
QString AuthRoutes::challengeFor(const QString &verifier)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool AuthRoutes::isLoopbackRedirect(const QString &redirectUri)
{
    // StrictMode makes a malformed URI invalid instead of letting it be tolerantly repaired.
    const QUrl url(redirectUri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.port() <= 0
        || !url.userInfo().isEmpty())
        return false;
    const QString host = url.host();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost")
        || host == QLatin1String("::1");
}

// Each handler captures the service by reference, so the service must outlive its routes.
void AuthRoutes::install(StandInService &service)
{
    service.addRoute(QStringLiteral("consent"), {"GET"}, QStringLiteral("^/o/oauth2/v2/auth/?$"),
                     [&service](const ServiceRequest &request, const Respond &respond) {
                         consent(service, request, respond);
                     });
    // The leading "/api" may appear twice and the trailing slash is optional, so
    // "/api/auth/google/exchange" and "/api/api/auth/google/exchange/" both match.
    service.addRoute(QStringLiteral("api/auth/google/exchange"), {"POST"},
                     QStringLiteral("^(?:/api)?/api/auth/google/exchange/?$"),
                     [&service](const ServiceRequest &request, const Respond &respond) {
                         exchange(service, request, respond);
                     });
    service.addRoute(QStringLiteral("api/auth/refresh"), {"POST"},
                     QStringLiteral("^(?:/api)?/api/auth/refresh/?$"),
                     [&service](const ServiceRequest &request, const Respond &respond) {
                         refresh(service, request, respond);
                     });
    service.addRoute(QStringLiteral("api/auth/delete"), {"POST"},
                     QStringLiteral("^(?:/api)?/api/auth/delete/?$"),
                     [&service](const ServiceRequest &request, const Respond &respond) {
                         deleteAccount(service, request, respond);
                     });
}
