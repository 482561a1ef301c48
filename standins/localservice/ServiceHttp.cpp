/*
 * Helpers every route handler uses: reading the bearer token and JSON body of a request, building
 * JSON or text responses, and checking the keys of a body. requireJsonBody and requireShape answer
 * 400 through the Respond callback themselves and return a value telling the caller to stop, so a
 * handler calls requireJsonBody first, then requireShape on the object it returns, and returns at
 * once on failure. Each ServiceResponse::error carries a fresh randomToken as its requestId.
 */
#include "ServiceHttp.h"

#include <cmath>

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QRegularExpression>

QString ServiceRequest::bearerToken() const
{
    // The header is trimmed before the prefix test and the token after it, and the prefix match
    // ignores case, so "BEARER   abc " yields "abc"; this reading is lenient where
    // hasMalformedBearer is strict.
    const QByteArray value = header("authorization").trimmed();
    static const QByteArray prefix = "bearer ";
    // A header of just "Bearer " (no token) is not longer than the prefix and gives an empty
    // token.
    if (value.size() <= prefix.size() || value.left(prefix.size()).toLower() != prefix)
        return {};
    return QString::fromUtf8(value.mid(prefix.size())).trimmed();
}

bool ServiceRequest::hasMalformedBearer() const
{
    // An absent header is not malformed; headers keys are lower case, so the lower-case name is
    // looked up.
    if (!headers.contains("authorization"))
        return false;
    static const QRegularExpression exact(QStringLiteral("^Bearer [^\\s]+$"));
    // The raw header is matched with no trimming and a case-sensitive "Bearer", so "bearer abc" or
    // a trailing blank counts as malformed even though bearerToken accepts it.
    return !exact.match(QString::fromUtf8(header("authorization"))).hasMatch();
}

bool ServiceRequest::jsonBody(QJsonObject *object, QString *error) const
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // An empty or all-blank body also fails to parse; it gets its own message instead of the
    // parser's error and offset.
    if (parseError.error != QJsonParseError::NoError) {
        *error = body.trimmed().isEmpty()
            ? QStringLiteral("the request body is empty; a JSON object is required")
            : QStringLiteral("the request body is not valid JSON: %1 at offset %2")
                  .arg(parseError.errorString(), QString::number(parseError.offset));
        return false;
    }
    // Valid JSON that is an array or a scalar is refused here; *object is written only on success.
    if (!doc.isObject()) {
        *error = QStringLiteral("the request body must be a JSON object");
        return false;
    }
    *object = doc.object();
    return true;
}

ServiceResponse ServiceResponse::json(int status, const QJsonObject &object)
{
    return {status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact), {}};
}

ServiceResponse ServiceResponse::json(int status, const QJsonArray &array)
{
    return {status, "application/json", QJsonDocument(array).toJson(QJsonDocument::Compact), {}};
}

ServiceResponse ServiceResponse::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    return {status, contentType, body, {}};
}

ServiceResponse ServiceResponse::error(int status, const QString &code, const QString &detail)
{
    // randomToken(9) gives 9 bytes, 72 bits, which is 12 base64 characters with no padding.
    return json(status, QJsonObject{{QStringLiteral("ok"), false},
                                    {QStringLiteral("error"), code},
                                    {QStringLiteral("detail"), detail},
                                    {QStringLiteral("requestId"), randomToken(9)}});
}

ServiceResponse ServiceResponse::vendorError(int status, const QString &type, const QString &message)
{
    return json(status, QJsonObject{{QStringLiteral("error"),
                                     QJsonObject{{QStringLiteral("message"), message},
                                                 {QStringLiteral("type"), type},
                                                 {QStringLiteral("code"), QJsonValue::Null}}}});
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Statuses not listed fall back by range: 301 gives "OK", 418 gives "Error".
    default: return status < 400 ? "OK" : "Error";
    }
}

QString randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // bounded(256) yields 0 to 255, so each byte takes any value from the system generator.
    for (char &c : raw)
        c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    // The URL-safe alphabet without '=' keeps the token usable in paths and query strings; 32
    // bytes come out as 43 characters.
    return QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QJsonObject> requireJsonBody(const ServiceRequest &request, const Respond &respond)
{
    QJsonObject body;
    QString error;
    // On failure the 400 has already been sent, so the caller must return without responding
    // again.
    if (!request.jsonBody(&body, &error)) {
        respond(ServiceResponse::error(400, QStringLiteral("invalid_json"), error));
        return std::nullopt;
    }
    return body;
}

std::optional<QPair<QString, QString>> shapeProblem(const QJsonObject &object, const BodyShape &shape)
{
    // Required keys are checked first, in list order, so only the first missing key is reported.
    for (const QString &key : shape.required) {
        if (!object.contains(key))
            return QPair<QString, QString>(QStringLiteral("missing_fields"),
                                           QStringLiteral("\"%1\" is required").arg(key));
    }
    // Extra keys are checked only once all required ones are present; the first key, in the
    // object's iteration order, that is in neither list is reported.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!shape.required.contains(it.key()) && !shape.optional.contains(it.key()))
            return QPair<QString, QString>(QStringLiteral("unexpected_field"),
                                           QStringLiteral("\"%1\" is not a field of this route").arg(it.key()));
    }
    return std::nullopt;
}

bool requireShape(const QJsonObject &object, const BodyShape &shape, const Respond &respond)
{
    const auto problem = shapeProblem(object, shape);
    // respond is called only when there is a problem; on success the handler keeps the Respond for
    // its own answer.
    if (problem)
        respond(ServiceResponse::error(400, problem->first, problem->second));
    return !problem;
}

bool isWholeNumber(const QJsonValue &value)
{
    // 3.0 and -5 pass, 3.5 fails, and 2e9 fails the bound; a numeric string fails because isDouble
    // is false.
    return value.isDouble() && value.toDouble() == std::floor(value.toDouble())
        && std::abs(value.toDouble()) < 1e9;
}
