/*
 * Handles two kinds of uploaded report: JSON feedback from a signed-in user, optionally carrying a
 * Base64 log archive, and crash reports posted as envelopes with an X-Sentry-Auth header. Each
 * handler checks its input in a fixed order and answers at the first problem. It then records what
 * arrived in the service state through addFeedback or addCrashReport and answers with an id.
 * parseEnvelope splits a body into a JSON header and typed items, and crashReport keeps the last
 * event item and picks its id from the envelope header, the event, or a new UUID.
 */
#include "ReportRoutes.h"

#include <optional>

#include <QDateTime>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QUuid>

#include "StandInService.h"

namespace {

// Limit on the decoded log archive (8 MiB); anything larger answers 413.
constexpr qint64 kMaxLogArchiveBytes = 8LL * 1024 * 1024;
// Envelopes up to 1 MiB also keep a Base64 copy of the raw body in the stored record.
constexpr qint64 kStoredEnvelopeLimit = 1024 * 1024;

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

void feedback(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    // requireUser and requireJsonBody answer themselves on failure; nullopt means the response has
    // already been sent.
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
    // The two log keys must appear together or not at all.
    if (body.contains(QStringLiteral("logs_base64")) != body.contains(QStringLiteral("logs_filename"))) {
        respond(ServiceResponse::error(400, QStringLiteral("missing_fields"),
                                       QStringLiteral("\"logs_base64\" and \"logs_filename\" go together")));
        return;
    }
    // A missing required key is not a string either, so it answers missing_fields.
    for (const char *key : {"description", "steps", "app_version"}) {
        if (!body.value(QLatin1String(key)).isString()) {
            respond(ServiceResponse::error(400, QStringLiteral("missing_fields"),
                                           QStringLiteral("\"%1\" must be a string")
                                               .arg(QLatin1String(key))));
            return;
        }
    }
    // Optional keys may be absent, but a present one of another type answers invalid_request.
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
        // The strict decode fails on any character outside Base64, not only on bad padding.
        const auto decoded = QByteArray::fromBase64Encoding(
            body.value(QStringLiteral("logs_base64")).toString().toLatin1(),
            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            respond(ServiceResponse::error(400, QStringLiteral("invalid_logs"),
                                           QStringLiteral("\"logs_base64\" is not valid Base64")));
            return;
        }
        // The size check uses the decoded bytes, so a 9 MiB archive answers 413 and reports both
        // numbers.
        if (decoded.decoded.size() > kMaxLogArchiveBytes) {
            respond(ServiceResponse::error(413, QStringLiteral("logs_too_large"),
                                           QStringLiteral("the log archive has %1 bytes; the limit "
                                                          "is %2")
                                               .arg(decoded.decoded.size())
                                               .arg(kMaxLogArchiveBytes)));
            return;
        }
        // The file name is checked only after decoding and the size check, so a blank name with a
        // valid archive still reaches this 400.
        if (logsName.trimmed().isEmpty()) {
            respond(ServiceResponse::error(400, QStringLiteral("missing_fields"),
                                           QStringLiteral("\"logs_filename\" is required with "
                                                          "\"logs_base64\"")));
            return;
        }
        // An empty "logs_base64" leaves logs empty, so the record below gets no logs_filename or
        // logs_size.
        logs = decoded.decoded;
    }
    const QString requestId = QStringLiteral("fb-") + randomToken(9);
    // The email is empty when no user record exists for the uid.
    const std::optional<ServiceState::User> user = service.state().user(*uid);
    QJsonObject record{{QStringLiteral("requestId"), requestId},
                       {QStringLiteral("receivedAt"), now()},
                       {QStringLiteral("uid"), *uid},
                       {QStringLiteral("email"), user ? user->email : QString()}};
    // Absent optional OS fields are stored as empty strings.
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

// One parsed envelope: its header and the items with their headers and payloads.
struct Envelope
{
    QJsonObject header;
    QList<QPair<QJsonObject, QByteArray>> items;
};

// Envelope format: a JSON header line, then items of an item header line and a payload that is
// either "length" bytes long or runs to the next line feed. nullopt with a reason when malformed.
std::optional<Envelope> parseEnvelope(const QByteArray &body, QString *reason)
{
    Envelope envelope;
    // The header is the first line, or the whole body when it has no line feed.
    qsizetype at = body.indexOf('\n');
    const QByteArray headerLine = body.left(at < 0 ? body.size() : at);
    QJsonParseError error;
    const QJsonDocument headerDoc = QJsonDocument::fromJson(headerLine, &error);
    if (error.error != QJsonParseError::NoError || !headerDoc.isObject()) {
        *reason = QStringLiteral("the envelope header is not a JSON object");
        return std::nullopt;
    }
    envelope.header = headerDoc.object();
    // at moves past the header's line feed, or to the end when there is none, which ends the item
    // loop.
    at = at < 0 ? body.size() : at + 1;
    while (at < body.size()) {
        qsizetype lineEnd = body.indexOf('\n', at);
        if (lineEnd < 0)
            lineEnd = body.size();
        const QByteArray itemLine = body.mid(at, lineEnd - at);
        // Any whitespace-only line between items is skipped, not only a trailing one.
        if (itemLine.trimmed().isEmpty()) { // a trailing blank line
            at = lineEnd + 1;
            continue;
        }
        const QJsonDocument itemDoc = QJsonDocument::fromJson(itemLine, &error);
        if (error.error != QJsonParseError::NoError || !itemDoc.isObject()
            || !itemDoc.object().value(QStringLiteral("type")).isString()) {
            *reason = QStringLiteral("an item header is not a JSON object with a type");
            return std::nullopt;
        }
        const QJsonObject itemHeader = itemDoc.object();
        at = lineEnd + 1;
        QByteArray payload;
        if (itemHeader.contains(QStringLiteral("length"))) {
            // A non-numeric length reads as -1. The length must be a whole, non-negative number
            // that fits the remaining bytes, so length 12 with 10 bytes left is refused.
            const double length = itemHeader.value(QStringLiteral("length")).toDouble(-1);
            if (length < 0 || length != qint64(length) || at + qint64(length) > body.size()) {
                *reason = QStringLiteral("an item length does not fit the envelope");
                return std::nullopt;
            }
            payload = body.mid(at, qint64(length));
            at += qint64(length);
            // After the payload comes either the end of the body or exactly one line feed: length
            // 5 fits "hello\n" but not "hello!\n".
            if (at < body.size()) {
                if (body.at(at) != '\n') {
                    *reason = QStringLiteral("an item payload is longer than its length");
                    return std::nullopt;
                }
                ++at;
            }
        } else {
            // Without a length the payload runs to the next line feed or the end, and at the very
            // end it is empty.
            qsizetype payloadEnd = at <= body.size() ? body.indexOf('\n', at) : -1;
            if (payloadEnd < 0)
                payloadEnd = body.size();
            payload = at < body.size() ? body.mid(at, payloadEnd - at) : QByteArray();
            // at may reach body.size() + 1, which ends the loop.
            at = payloadEnd + 1;
        }
        envelope.items.append({itemHeader, payload});
    }
    return envelope;
}

// The "Sentry " prefix is case-sensitive; 7 and 11 are the lengths of "Sentry " and "sentry_key=".
QString sentryKey(const QByteArray &authHeader)
{
    const QString text = QString::fromUtf8(authHeader).trimmed();
    if (!text.startsWith(QLatin1String("Sentry ")))
        return {};
    for (const QString &part : text.mid(7).split(QLatin1Char(','))) {
        const QString field = part.trimmed();
        if (field.startsWith(QLatin1String("sentry_key=")))
            return field.mid(11).trimmed();
    }
    return {};
}

void crashReport(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    // A missing header and one without a non-empty sentry_key both answer 401.
    const QByteArray auth = request.header("X-Sentry-Auth");
    if (auth.isEmpty() || sentryKey(auth).isEmpty()) {
        respond(ServiceResponse::error(401, QStringLiteral("unauthorized"),
                                       QStringLiteral("X-Sentry-Auth with a sentry_key is required")));
        return;
    }
    if (request.body.isEmpty()) {
        respond(ServiceResponse::error(400, QStringLiteral("empty_report"),
                                       QStringLiteral("the report body is empty")));
        return;
    }
    QString reason;
    const std::optional<Envelope> envelope = parseEnvelope(request.body, &reason);
    if (!envelope) {
        respond(ServiceResponse::error(400, QStringLiteral("invalid_envelope"), reason));
        return;
    }
    QJsonObject event;
    // Only "event" items are read; with several, the last one wins, with none the event stays
    // empty, and one malformed event payload rejects the whole report.
    for (const auto &item : envelope->items) {
        if (item.first.value(QStringLiteral("type")).toString() != QLatin1String("event"))
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(item.second, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            respond(ServiceResponse::error(400, QStringLiteral("invalid_envelope"),
                                           QStringLiteral("the event item is not a JSON object")));
            return;
        }
        event = doc.object();
    }
    // The id comes from the envelope header first, then from the event, then from a new UUID
    // written as 32 hex digits.
    QString id = envelope->header.value(QStringLiteral("event_id")).toString();
    if (id.isEmpty())
        id = event.value(QStringLiteral("event_id")).toString();
    if (id.isEmpty())
        id = QUuid::createUuid().toString(QUuid::Id128);
    QJsonObject record{{QStringLiteral("id"), id},
                       {QStringLiteral("project"), request.captures.value(0)},
                       {QStringLiteral("kind"), request.captures.value(1)},
                       {QStringLiteral("receivedAt"), now()},
                       {QStringLiteral("bytes"), request.body.size()},
                       {QStringLiteral("sentryKey"), sentryKey(auth)},
                       {QStringLiteral("contentType"), QString::fromUtf8(request.header("Content-Type"))},
                       {QStringLiteral("header"), envelope->header},
                       {QStringLiteral("itemCount"), envelope->items.size()},
                       {QStringLiteral("event"), event}};
    if (request.body.size() <= kStoredEnvelopeLimit)
        record.insert(QStringLiteral("body_base64"), QString::fromLatin1(request.body.toBase64()));
    // The full body is passed on whatever its size; only the Base64 copy in the record is capped.
    service.state().addCrashReport(record, request.body);
    respond(ServiceResponse::json(200, QJsonObject{{QStringLiteral("id"), id}}));
}

} // namespace

void ReportRoutes::install(StandInService &service)
{
    // The pattern accepts "/api/feedback" and "/api/api/feedback", each with an optional trailing
    // slash.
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
