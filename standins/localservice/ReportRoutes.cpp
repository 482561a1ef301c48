#include "ReportRoutes.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

#include "StandInService.h"

namespace {

constexpr qint64 kMaxLogArchiveBytes = 8LL * 1024 * 1024;
constexpr qint64 kStoredEnvelopeLimit = 1024 * 1024;

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

void feedback(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    const std::optional<QString> uid = service.requireUser(request, respond);
    if (!uid)
        return;
    const std::optional<QJsonObject> parsed = requireJsonBody(request, respond);
    if (!parsed)
        return;
    const QJsonObject &body = *parsed;
    if (!requireShape(body,
                      {{QStringLiteral("description"), QStringLiteral("steps"), QStringLiteral("app_version"),
                        QStringLiteral("os_product"), QStringLiteral("os_version")},
                       {QStringLiteral("logs_base64"), QStringLiteral("logs_filename")}},
                      respond))
        return;
    if (body.contains(QStringLiteral("logs_base64")) != body.contains(QStringLiteral("logs_filename"))) {
        respond(ServiceResponse::error(400, QStringLiteral("missing_fields"),
                                       QStringLiteral("\"logs_base64\" and \"logs_filename\" go together")));
        return;
    }
    for (const char *key : {"description", "steps", "app_version"}) {
        if (!body.value(QLatin1String(key)).isString()) {
            respond(ServiceResponse::error(400, QStringLiteral("missing_fields"),
                                           QStringLiteral("\"%1\" must be a string")
                                               .arg(QLatin1String(key))));
            return;
        }
    }
    for (const char *key : {"os_product", "os_version", "logs_base64", "logs_filename"}) {
        const QJsonValue v = body.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isString()) {
            respond(ServiceResponse::error(400, QStringLiteral("invalid_request"),
                                           QStringLiteral("\"%1\" must be a string")
                                               .arg(QLatin1String(key))));
            return;
        }
    }
    QByteArray logs;
    const QString logsName = body.value(QStringLiteral("logs_filename")).toString();
    if (body.contains(QStringLiteral("logs_base64"))) {
        const auto decoded = QByteArray::fromBase64Encoding(
            body.value(QStringLiteral("logs_base64")).toString().toLatin1(),
            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            respond(ServiceResponse::error(400, QStringLiteral("invalid_logs"),
                                           QStringLiteral("\"logs_base64\" is not valid Base64")));
            return;
        }
        if (decoded.decoded.size() > kMaxLogArchiveBytes) {
            respond(ServiceResponse::error(413, QStringLiteral("logs_too_large"),
                                           QStringLiteral("the log archive has %1 bytes; the limit "
                                                          "is %2")
                                               .arg(decoded.decoded.size())
                                               .arg(kMaxLogArchiveBytes)));
            return;
        }
        if (logsName.trimmed().isEmpty()) {
            respond(ServiceResponse::error(400, QStringLiteral("missing_fields"),
                                           QStringLiteral("\"logs_filename\" is required with "
                                                          "\"logs_base64\"")));
            return;
        }
        logs = decoded.decoded;
    }
    const QString requestId = QStringLiteral("fb-") + randomToken(9);
    const std::optional<ServiceState::User> user = service.state().user(*uid);
    QJsonObject record{{QStringLiteral("requestId"), requestId},
                       {QStringLiteral("receivedAt"), now()},
                       {QStringLiteral("uid"), *uid},
                       {QStringLiteral("email"), user ? user->email : QString()}};
    for (const char *key : {"description", "steps", "app_version", "os_product", "os_version"})
        record.insert(QLatin1String(key), body.value(QLatin1String(key)).toString());
    if (!logs.isEmpty()) {
        record.insert(QStringLiteral("logs_filename"), logsName);
        record.insert(QStringLiteral("logs_size"), logs.size());
    }
    service.state().addFeedback(record, logs);
    respond(ServiceResponse::json(200, QJsonObject{{QStringLiteral("ok"), true},
                                                   {QStringLiteral("requestId"), requestId}}));
}

void crashReport(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    if (request.body.isEmpty()) {
        respond(ServiceResponse::error(400, QStringLiteral("empty_report"),
                                       QStringLiteral("the report body is empty")));
        return;
    }
    // An envelope starts with a JSON header line that carries the event id.
    const QByteArray firstLine = request.body.left(request.body.indexOf('\n'));
    const QJsonObject header = QJsonDocument::fromJson(firstLine).object();
    QString id = header.value(QStringLiteral("event_id")).toString();
    if (id.isEmpty())
        id = QUuid::createUuid().toString(QUuid::Id128);
    QJsonObject record{{QStringLiteral("id"), id},
                       {QStringLiteral("project"), request.captures.value(0)},
                       {QStringLiteral("kind"), request.captures.value(1)},
                       {QStringLiteral("receivedAt"), now()},
                       {QStringLiteral("bytes"), request.body.size()},
                       {QStringLiteral("header"), header}};
    if (request.body.size() <= kStoredEnvelopeLimit)
        record.insert(QStringLiteral("body_base64"), QString::fromLatin1(request.body.toBase64()));
    service.state().addCrashReport(record, request.body);
    respond(ServiceResponse::json(200, QJsonObject{{QStringLiteral("id"), id}}));
}

} // namespace

void ReportRoutes::install(StandInService &service)
{
    service.addRoute(QStringLiteral("api/feedback"), {"POST"},
                     QStringLiteral("^(?:/api)?/api/feedback/?$"),
                     [&service](const ServiceRequest &request, const Respond &respond) {
                         feedback(service, request, respond);
                     });
    service.addRoute(QStringLiteral("crash"), {"POST"},
                     QStringLiteral("^/api/(\\d+)/(envelope|store)/?$"),
                     [&service](const ServiceRequest &request, const Respond &respond) {
                         crashReport(service, request, respond);
                     });
}
