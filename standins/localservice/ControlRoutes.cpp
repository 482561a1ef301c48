/*
 * Registers test-only routes, and only when the service options enable test controls. There is an
 * echo route that reflects a request back, and control routes that read or change shared service
 * state: injected faults, direct sessions, token expiry, consent behaviour, update settings, the
 * request log, and stored feedback and crash reports. Changes made here take effect on the
 * ordinary routes, for example consent settings on the consent page. Every handler captures the
 * service by reference.
 */
#include "ControlRoutes.h"

#include <QUrl>

#include "StandInService.h"
#include "UpdateRoutes.h"

namespace {

// "ok" is set last, so it replaces any "ok" key already in extra.
ServiceResponse ok(QJsonObject extra = {})
{
    extra.insert(QStringLiteral("ok"), true);
    return ServiceResponse::json(200, extra);
}

// Unlike the ordinary routes, an empty or all-whitespace body is accepted here as an empty object.
// Only a non-empty body that does not parse as JSON gets a 400 invalid_json answer.
bool readJson(const ServiceRequest &request, QJsonObject *body, const Respond &respond)
{
    QString error;
    if (request.body.trimmed().isEmpty()) {
        *body = {};
        return true;
    }
    if (!request.jsonBody(body, &error)) {
        respond(ServiceResponse::error(400, QStringLiteral("invalid_json"), error));
        return false;
    }
    return true;
}

void faults(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    // GET lists the faults and DELETE clears those for the route named in the query. Any other
    // allowed method (POST) sets a fault from the JSON body.
    if (request.method == "GET") {
        respond(ok({{QStringLiteral("faults"), service.faults().toJson()}}));
        return;
    }
    if (request.method == "DELETE") {
        service.faults().clear(request.query.queryItemValue(QStringLiteral("route"), QUrl::FullyDecoded));
        respond(ok());
        return;
    }
    QJsonObject body;
    if (!readJson(request, &body, respond))
        return;
    const QString route = body.value(QStringLiteral("route")).toString();
    if (route.isEmpty()) {
        respond(ServiceResponse::error(400, QStringLiteral("missing_fields"),
                                       QStringLiteral("\"route\" names the route id, or * for all")));
        return;
    }
    QString error;
    // The whole body, including "route", is passed to FaultInjector::fromJson, and any error it
    // reports is sent back as invalid_fault.
    const std::optional<Fault> fault = FaultInjector::fromJson(body, &error);
    if (!fault) {
        respond(ServiceResponse::error(400, QStringLiteral("invalid_fault"), error));
        return;
    }
    service.faults().set(route, *fault);
    respond(ok());
}

void session(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    QJsonObject body;
    if (!readJson(request, &body, respond))
        return;
    // Any trimmed email that contains '@' is accepted. ensureUser then creates or reuses that user
    // without a consent step.
    const QString email = body.value(QStringLiteral("email")).toString().trimmed();
    if (!email.contains(QLatin1Char('@'))) {
        respond(ServiceResponse::error(400, QStringLiteral("missing_fields"),
                                       QStringLiteral("\"email\" is required")));
        return;
    }
    ServiceState &st = service.state();
    // A missing displayName reaches ensureUser as an empty string.
    const ServiceState::User user =
        st.ensureUser(email, body.value(QStringLiteral("displayName")).toString());
    const ServiceState::Session s = st.startSession(user.uid);
    // expiresIn is a JSON number here, while the exchange route sends it as a string.
    respond(ok({{QStringLiteral("uid"), user.uid},
                {QStringLiteral("email"), user.email},
                {QStringLiteral("displayName"), user.displayName},
                {QStringLiteral("idToken"), s.idToken},
                {QStringLiteral("refreshToken"), s.refreshToken},
                {QStringLiteral("expiresIn"), s.expiresInSec}}));
}

void expire(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    QJsonObject body;
    if (!readJson(request, &body, respond))
        return;
    const QString idToken = body.value(QStringLiteral("idToken")).toString();
    const QString refreshToken = body.value(QStringLiteral("refreshToken")).toString();
    // Both fields are optional. A body with neither field does nothing and still answers ok.
    if (!idToken.isEmpty())
        service.state().expireIdToken(idToken);
    if (!refreshToken.isEmpty())
        service.state().revokeRefreshToken(refreshToken);
    respond(ok());
}

void consent(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    QJsonObject body;
    if (!readJson(request, &body, respond))
        return;
    ServiceState &st = service.state();
    // The error is always replaced, so a body without "error" clears it. Email and display name
    // change only when their keys are present.
    st.consentError = body.value(QStringLiteral("error")).toString();
    if (body.contains(QStringLiteral("email")))
        st.consentEmail = body.value(QStringLiteral("email")).toString();
    if (body.contains(QStringLiteral("displayName")))
        st.consentDisplayName = body.value(QStringLiteral("displayName")).toString();
    respond(ok());
}

void update(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    QJsonObject body;
    if (!readJson(request, &body, respond))
        return;
    QString error;
    if (!UpdateRoutes::configure(service, body, &error)) {
        respond(ServiceResponse::error(400, QStringLiteral("invalid_update"), error));
        return;
    }
    respond(ok());
}

// Headers are returned as an object with Latin-1 names and UTF-8 values. bodySize is the raw byte
// count, which can differ from the length of the decoded body text.
void echo(const ServiceRequest &request, const Respond &respond)
{
    QJsonObject headers;
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
        headers.insert(QString::fromLatin1(it.key()), QString::fromUtf8(it.value()));
    respond(ServiceResponse::json(
        200, QJsonObject{{QStringLiteral("method"), QString::fromLatin1(request.method)},
                         {QStringLiteral("path"), request.path},
                         {QStringLiteral("query"), request.query.toString(QUrl::FullyDecoded)},
                         {QStringLiteral("headers"), headers},
                         {QStringLiteral("bodySize"), request.body.size()},
                         {QStringLiteral("body"), QString::fromUtf8(request.body)}}));
}

} // namespace

void ControlRoutes::install(StandInService &service)
{
    // They change what every client sees and show what other clients sent: a service started for
    // a person (the run command) has none of them.
    if (!service.options().testControls)
        return;
    // All five methods are allowed, so echo reflects a request of any of these methods.
    const QList<QByteArray> any{"GET", "POST", "PUT", "PATCH", "DELETE"};
    // Matches "/_echo" and any path under it, such as "/_echo/a/b", but not "/_echoes".
    service.addRoute(QStringLiteral("echo"), any, QStringLiteral("^/_echo(?:/.*)?$"),
                     [](const ServiceRequest &request, const Respond &respond) { echo(request, respond); });
    service.addControlRoute({"GET", "POST", "DELETE"}, QStringLiteral("^/_control/faults$"),
                            [&service](const ServiceRequest &r, const Respond &respond) {
                                faults(service, r, respond);
                            });
    service.addControlRoute({"POST"}, QStringLiteral("^/_control/session$"),
                            [&service](const ServiceRequest &r, const Respond &respond) {
                                session(service, r, respond);
                            });
    service.addControlRoute({"POST"}, QStringLiteral("^/_control/expire$"),
                            [&service](const ServiceRequest &r, const Respond &respond) {
                                expire(service, r, respond);
                            });
    service.addControlRoute({"POST"}, QStringLiteral("^/_control/consent$"),
                            [&service](const ServiceRequest &r, const Respond &respond) {
                                consent(service, r, respond);
                            });
    service.addControlRoute({"POST", "PUT"}, QStringLiteral("^/_control/update$"),
                            [&service](const ServiceRequest &r, const Respond &respond) {
                                update(service, r, respond);
                            });
    // DELETE empties the request log. GET returns it, filtered by the optional route query
    // parameter.
    service.addControlRoute({"GET", "DELETE"}, QStringLiteral("^/_control/requests$"),
                            [&service](const ServiceRequest &r, const Respond &respond) {
                                if (r.method == "DELETE") {
                                    service.clearRequestLog();
                                    respond(ok());
                                    return;
                                }
                                respond(ok({{QStringLiteral("requests"),
                                             service.requestLog(r.query.queryItemValue(
                                                 QStringLiteral("route"), QUrl::FullyDecoded))}}));
                            });
    service.addControlRoute({"GET"}, QStringLiteral("^/_control/feedback$"),
                            [&service](const ServiceRequest &, const Respond &respond) {
                                respond(ok({{QStringLiteral("feedback"), service.state().feedback()}}));
                            });
    service.addControlRoute({"GET"}, QStringLiteral("^/_control/crash-reports$"),
                            [&service](const ServiceRequest &, const Respond &respond) {
                                respond(ok({{QStringLiteral("reports"),
                                             service.state().crashReports()}}));
                            });
    // Reports where the service is reachable and whether its state is kept in a state directory,
    // with that directory's path.
    service.addControlRoute({"GET"}, QStringLiteral("^/_control/state$"),
                            [&service](const ServiceRequest &, const Respond &respond) {
                                respond(ok({{QStringLiteral("baseUrl"), service.baseUrl()},
                                            {QStringLiteral("persistent"), service.state().persistent()},
                                            {QStringLiteral("stateDir"), service.state().stateDir()}}));
                            });
}
