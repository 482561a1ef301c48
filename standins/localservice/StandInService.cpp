#include "StandInService.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

#include "AnalysisRoutes.h"
#include "AuthRoutes.h"
#include "ControlRoutes.h"
#include "FirestoreRoutes.h"
#include "ReportRoutes.h"
#include "TranscriptionRoute.h"
#include "UpdateRoutes.h"

namespace {

constexpr int kRequestLogLimit = 500;
// Bodies above 64 KiB are logged only by their size, with no body field.
constexpr int kLoggedBodyLimit = 64 * 1024;

// Any method outside this list is given the name UNKNOWN for route matching and logging.
QByteArray methodName(const QHttpServerRequest &request)
{
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

// Names of body fields whose values never go into the request log.
bool isSecretField(const QString &name)
{
    // The pattern is matched anywhere in the name, case-insensitively, so "apiKey",
    // "refresh_token" and "client_secret" are hidden. "code" matches only as the whole name, so
    // "countryCode" stays visible.
    static const QRegularExpression secret(
        QStringLiteral("key|token|secret|password|verifier|credential|^code$"),
        QRegularExpression::CaseInsensitiveOption);
    return secret.match(name).hasMatch();
}

QJsonValue redacted(const QJsonValue &value)
{
    // Objects are copied and walked key by key. The whole value of a secret-named key, even a
    // nested object, becomes the string [redacted]; every other value is redacted recursively.
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = isSecretField(it.key()) ? QJsonValue(QStringLiteral("[redacted]")) : redacted(it.value());
        return object;
    }
    // Array elements have no name of their own, so each is redacted recursively and only the
    // object keys inside it are checked.
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = redacted(*it);
        return array;
    }
    return value;
}

// The body as the log keeps it: JSON with secret fields blanked, anything else as text.
QString loggedBody(const QByteArray &body)
{
    // Anything that does not parse as a JSON object or array is logged as raw UTF-8 text, with
    // nothing hidden.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject())
        return QString::fromUtf8(QJsonDocument(redacted(doc.object()).toObject()).toJson(QJsonDocument::Compact));
    if (doc.isArray())
        return QString::fromUtf8(QJsonDocument(redacted(doc.array()).toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(body);
}

} // namespace

StandInService::StandInService(const ServiceOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_state(options.stateDir, options.tokenLifetimeSec)
    , m_server(new QHttpServer(this))
{
    // The state's warning is printed once at start, and is subject to the quiet option like every
    // log line.
    if (!m_state.warning().isEmpty())
        log(m_state.warning());
    // Every request the server has no rule of its own for goes to dispatch. The routes installed
    // below are added to this object's route table, not to the server.
    m_server->setMissingHandler([this](const QHttpServerRequest &request,
                                       QHttpServerResponder &&responder) {
        dispatch(request, std::move(responder));
    });
    // Install order becomes the order of m_routes, and dispatch takes the first route whose path
    // and method fit, so an earlier group wins where patterns overlap.
    AnalysisRoutes::install(*this);
    AuthRoutes::install(*this);
    FirestoreRoutes::install(*this);
    TranscriptionRoute::install(*this);
    UpdateRoutes::install(*this);
    ReportRoutes::install(*this);
    ControlRoutes::install(*this);
}

StandInService::~StandInService() = default;

bool StandInService::listen(quint16 port, QString *error)
{
    // listen returns the bound port, or 0 on failure. When port 0 is asked for, the system picks
    // one and m_port records it; baseUrl and isOwnHost depend on that value.
    m_port = m_server->listen(QHostAddress::LocalHost, port);
    if (m_port == 0) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port);
        return false;
    }
    return true;
}

QString StandInService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void StandInService::addRoute(const QString &id, const QList<QByteArray> &methods,
                              const QString &pattern, RouteHandler handler)
{
    // The pattern is not anchored here: match finds it anywhere in the path, so each pattern must
    // anchor itself if needed.
    m_routes.append(Route{id, methods, QRegularExpression(pattern), std::move(handler), false});
}

void StandInService::addControlRoute(const QList<QByteArray> &methods, const QString &pattern,
                                     RouteHandler handler)
{
    // All control routes share the id "control". dispatch returns before record and the fault
    // lookup for them, so that id never reaches the log.
    m_routes.append(Route{QStringLiteral("control"), methods, QRegularExpression(pattern),
                          std::move(handler), true});
}

void StandInService::log(const QString &line) const
{
    if (m_options.quiet)
        return;
    std::fprintf(stderr, "[localservice] %s\n", qPrintable(line));
    std::fflush(stderr);
}

bool StandInService::isOwnHost(const QByteArray &host) const
{
    const QByteArray port = ':' + QByteArray::number(m_port);
    const QByteArray lower = host.trimmed().toLower();
    return lower == "127.0.0.1" + port || lower == "localhost" + port || lower == "[::1]" + port;
}

std::optional<QString> StandInService::requireUser(const ServiceRequest &request,
                                                   const Respond &respond)
{
    // Each failure answers through respond before returning nullopt, so a caller that gets nothing
    // must not respond again.
    if (request.hasMalformedBearer()) {
        respond(ServiceResponse::error(400, QStringLiteral("malformed_authorization"),
                                       QStringLiteral("the Authorization header must be exactly "
                                                      "\"Bearer <ID token>\"")));
        return std::nullopt;
    }
    const QString token = request.bearerToken();
    if (token.isEmpty()) {
        respond(ServiceResponse::error(401, QStringLiteral("missing_bearer_token"),
                                       QStringLiteral("an Authorization: Bearer <ID token> header "
                                                      "is required")));
        return std::nullopt;
    }
    const std::optional<QString> uid = m_state.uidForIdToken(token);
    if (!uid) {
        respond(ServiceResponse::error(401, QStringLiteral("invalid_id_token"),
                                       QStringLiteral("the ID token is unknown or expired")));
        return std::nullopt;
    }
    return uid;
}

void StandInService::dispatch(const QHttpServerRequest &httpRequest, QHttpServerResponder &&responder)
{
    // A guarded pointer: if the connection closes while a delayed fault or an asynchronous handler
    // is pending, it becomes null, and run and send then write nothing.
    const QPointer<QTcpSocket> socket = responder.socket();
    ServiceRequest request;
    request.method = methodName(httpRequest);
    request.path = httpRequest.url().path();
    request.query = httpRequest.query();
    const auto headers = httpRequest.headers();
    // Header names are stored lower-case, which is why "host", "range", "connection" and the
    // control header are looked up in that form.
    for (const auto &header : headers)
        request.headers.insert(header.first.toLower(), header.second);
    request.body = httpRequest.body();
    request.remoteAddress = httpRequest.remoteAddress();

    // Only a client that addressed this service answers: a page that rebinds its own name to
    // 127.0.0.1 still sends its own Host and gets nothing.
    if (!isOwnHost(request.header("host"))) {
        // Misdirected requests are answered but never recorded or faulted, since they stop before
        // route matching.
        send(socket, request,
             ServiceResponse::error(421, QStringLiteral("misdirected_request"),
                                    QStringLiteral("this service answers only for 127.0.0.1, localhost "
                                                   "or [::1] on port %1").arg(m_port)),
             false);
        return;
    }
    // A GET or HEAD with a body is refused before matching, so no handler ever sees one.
    if ((request.method == "GET" || request.method == "HEAD") && !request.body.isEmpty()) {
        send(socket, request,
             ServiceResponse::error(400, QStringLiteral("unexpected_body"),
                                    QStringLiteral("a %1 request carries no body")
                                        .arg(QString::fromLatin1(request.method))),
             false);
        return;
    }

    const Route *matched = nullptr;
    QList<QByteArray> allowed;
    // Routes are tried in registration order. A path match with the wrong method only adds that
    // route's methods to allowed and keeps looking, so a later route on the same path can still
    // take the request. HEAD is accepted by any route that allows GET; the handler runs as usual
    // and send leaves out the body.
    for (const Route &route : std::as_const(m_routes)) {
        const QRegularExpressionMatch m = route.pattern.match(request.path);
        if (!m.hasMatch())
            continue;
        if (!route.methods.contains(request.method)
            && !(request.method == "HEAD" && route.methods.contains("GET"))) {
            allowed += route.methods;
            continue;
        }
        // Group 0 is the whole match, so captures holds only the pattern's own groups, in order.
        request.captures = m.capturedTexts().mid(1);
        matched = &route;
        break;
    }
    if (!matched) {
        // A 404 means no pattern matched the path at all. A 405 carries an Allow header with the
        // methods of every path-matching route, duplicates included, for example "GET, PUT, GET"
        // when two such routes both list GET.
        ServiceResponse answer = allowed.isEmpty()
            ? ServiceResponse::error(404, QStringLiteral("not_found"),
                                     QStringLiteral("no route for %1 %2")
                                         .arg(QString::fromLatin1(request.method), request.path))
            : ServiceResponse::error(405, QStringLiteral("method_not_allowed"),
                                     QStringLiteral("%1 is not allowed on %2")
                                         .arg(QString::fromLatin1(request.method), request.path));
        if (!allowed.isEmpty())
            answer.addHeader("Allow", allowed.join(", "));
        send(socket, request, answer, false);
        return;
    }
    if (matched->control) {
        // Control routes change what every client sees: loopback only, and the custom header
        // keeps a web page in a browser from reaching them with a simple cross-site request.
        if (!request.remoteAddress.isLoopback() || request.header(kControlHeader).isEmpty()) {
            send(socket, request,
                 ServiceResponse::error(403, QStringLiteral("forbidden"),
                                        QStringLiteral("control routes need a loopback caller and "
                                                       "the X-Standin-Control header")),
                 false);
            return;
        }
        run(*matched, request, std::nullopt, socket);
        return;
    }
    // The size limit is checked only after matching, so an oversized body on an unknown path still
    // gets 404 or 405 rather than 413.
    if (request.body.size() > m_options.maxBodyBytes) {
        send(socket, request,
             ServiceResponse::error(413, QStringLiteral("payload_too_large"),
                                    QStringLiteral("the request body has %1 bytes; the limit is %2")
                                        .arg(request.body.size())
                                        .arg(m_options.maxBodyBytes)),
             false);
        return;
    }
    // The request is recorded before any fault applies, so tests see it even when its answer is
    // dropped, delayed or replaced.
    record(matched->id, request);
    const std::optional<Fault> fault = m_faults.take(matched->id);
    if (fault && fault->delayMs > 0) {
        // The route and request are copied into the timer lambda because the reference into
        // m_routes and the local request end with this call. If the client leaves meanwhile, the
        // guarded socket is null by the time run checks it.
        const Route route = *matched;
        QTimer::singleShot(fault->delayMs, this, [this, route, request, fault, socket] {
            run(route, request, fault, socket);
        });
        return;
    }
    run(*matched, request, fault, socket);
}

void StandInService::run(const Route &route, const ServiceRequest &request,
                         const std::optional<Fault> &fault, const QPointer<QTcpSocket> &socket)
{
    // Checked again because a delayed run may start after the client has gone.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // A drop fault aborts the connection with no response bytes written.
    if (fault && fault->drop) {
        log(QStringLiteral("%1 %2 -> dropped").arg(QString::fromLatin1(request.method), request.path));
        socket->abort();
        return;
    }
    const bool truncate = fault && fault->truncate;
    // A status fault replaces the handler entirely. An empty fault body gets a generated JSON
    // error with a fresh requestId, and a fault body that does not parse as JSON is sent as plain
    // text.
    if (fault && fault->status != 0) {
        QByteArray body = fault->body;
        QByteArray type = "application/json";
        if (body.isEmpty()) {
            body = QJsonDocument(QJsonObject{{QStringLiteral("ok"), false},
                                             {QStringLiteral("error"), QStringLiteral("injected_fault")},
                                             {QStringLiteral("detail"),
                                              QStringLiteral("fault injected for tests")},
                                             {QStringLiteral("requestId"), randomToken(9)}})
                       .toJson(QJsonDocument::Compact);
        } else if (QJsonDocument::fromJson(body).isNull()) {
            type = "text/plain; charset=utf-8";
        }
        ServiceResponse answer{fault->status, type, body, {}};
        if (!fault->location.isEmpty())
            answer.addHeader("Location", fault->location);
        send(socket, request, answer, truncate);
        return;
    }
    ServiceRequest effective = request;
    if (fault && fault->ignoreRange)
        effective.headers.remove("range");
    // Example: with rangeStart 0 and a client asking bytes=1000-1999, the handler sees
    // bytes=0-1999. With no Range header, or after ignoreRange removed it, the handler sees
    // bytes=0-.
    if (fault && fault->rangeStart >= 0) {
        // Serve from the wrong byte but keep the asked end: a 206 that does not continue the file.
        const QByteArray asked = effective.header("range");
        const qsizetype dash = asked.indexOf('-');
        effective.headers.insert("range", "bytes=" + QByteArray::number(fault->rangeStart) + '-'
                                              + (dash >= 0 ? asked.mid(dash + 1) : QByteArray()));
    }
    // The handler may answer later, for example after a child process ends. The guarded self keeps
    // that late callback from using a destroyed service, and the copy of effective lets send log
    // the request as the handler saw it.
    const QPointer<StandInService> self(this);
    route.handler(effective, [self, socket, effective, truncate](const ServiceResponse &response) {
        if (self)
            self->send(socket, effective, response, truncate);
    });
}

void StandInService::send(const QPointer<QTcpSocket> &socket, const ServiceRequest &request,
                          const ServiceResponse &response, bool truncate)
{
    // The line is logged before the connection check, so an answer for a client that has gone
    // still shows on stderr.
    log(QStringLiteral("%1 %2 -> %3")
            .arg(QString::fromLatin1(request.method), request.path, QString::number(response.status)));
    // The client may have gone while the answer was prepared (delay, child process).
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // A truncated answer always closes the connection. The full Content-Length has already been
    // sent, so the client can only notice the cut when the connection ends.
    const bool close = truncate || request.header("connection").trimmed().toLower() == "close";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        head += "Content-Type: " + response.contentType + "\r\n";
    // Content-Length is the full body size, even for HEAD and even when the body is truncated, so
    // a HEAD reply reports the size a GET would get.
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";
    socket->write(head);
    if (request.method != "HEAD")
        socket->write(truncate ? response.body.left(response.body.size() / 2) : response.body);
    if (close)
        socket->disconnectFromHost();
}

void StandInService::record(const QString &route, const ServiceRequest &request)
{
    // The log is readable by tests: it keeps no credential, only that one was sent and in what form.
    QJsonObject headers;
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        QString value = QString::fromUtf8(it.value());
        // Keys are already lower-case from dispatch. For "Bearer abc" the log keeps "Bearer
        // [redacted]". A value with no space, or one starting with a space, becomes just
        // "[redacted]".
        if (it.key() == "authorization" || it.key() == "cookie") {
            const qsizetype space = value.indexOf(QLatin1Char(' '));
            value = (space > 0 ? value.left(space + 1) : QString()) + QStringLiteral("[redacted]");
        }
        headers.insert(QString::fromLatin1(it.key()), value);
    }
    QJsonObject entry{{QStringLiteral("route"), route},
                      {QStringLiteral("method"), QString::fromLatin1(request.method)},
                      {QStringLiteral("path"), request.path},
                      {QStringLiteral("query"), request.query.toString(QUrl::FullyDecoded)},
                      {QStringLiteral("headers"), headers},
                      {QStringLiteral("bodySize"), request.body.size()},
                      {QStringLiteral("time"),
                       QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    // A body of exactly 65536 bytes is still logged. Every entry carries bodySize, so larger
    // requests stay visible by their size.
    if (request.body.size() <= kLoggedBodyLimit)
        entry.insert(QStringLiteral("body"), loggedBody(request.body));
    m_requestLog.append(entry);
    // Entries are trimmed from the front, so the newest 500 stay.
    while (m_requestLog.size() > kRequestLogLimit)
        m_requestLog.removeFirst();
}

QJsonArray StandInService::requestLog(const QString &route) const
{
    // An empty route name returns the whole log; otherwise entries are kept only where their route
    // id equals the one given.
    if (route.isEmpty())
        return m_requestLog;
    QJsonArray filtered;
    for (const QJsonValue &v : m_requestLog) {
        if (v.toObject().value(QStringLiteral("route")).toString() == route)
            filtered.append(v);
    }
    return filtered;
}
