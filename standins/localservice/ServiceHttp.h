#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <optional>

// A request as the route handlers see it: a copy, so it outlives Qt's parser state when the
// answer is sent later (delays, child processes).
struct ServiceRequest
{
    QByteArray method;
    QString path;
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QHostAddress remoteAddress;
    QStringList captures; // groups of the route pattern

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    // The token of an "Authorization: Bearer <token>" header, empty when there is none.
    QString bearerToken() const;
    // True when an Authorization header is present but is not exactly "Bearer <token>" (one space,
    // no blanks in or around the token): the client sent an untrimmed or mangled credential.
    bool hasMalformedBearer() const;
    // The body parsed as a JSON object; false (with a reason) when it is not one.
    bool jsonBody(QJsonObject *object, QString *error) const;
};

struct ServiceResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    void addHeader(const QByteArray &name, const QByteArray &value) { headers.append({name, value}); }

    static ServiceResponse json(int status, const QJsonObject &object);
    static ServiceResponse json(int status, const QJsonArray &array);
    static ServiceResponse text(int status, const QByteArray &body,
                                const QByteArray &contentType = "text/plain; charset=utf-8");
    // The answer of the service's own routes on failure: {"ok":false,"error":..,"detail":..}.
    static ServiceResponse error(int status, const QString &code, const QString &detail);
    // The error object of the third-party AI hosts: {"error":{"message","type","code"}}.
    static ServiceResponse vendorError(int status, const QString &type, const QString &message);
};

using Respond = std::function<void(ServiceResponse)>;
using RouteHandler = std::function<void(const ServiceRequest &, const Respond &)>;

// The request's JSON object body; otherwise answers 400 "invalid_json" and returns nothing.
std::optional<QJsonObject> requireJsonBody(const ServiceRequest &request, const Respond &respond);

// The keys a body must and may have: the stand-in takes exactly what the application sends, so a
// renamed or misspelled key is refused instead of silently defaulted.
struct BodyShape
{
    QStringList required;
    QStringList optional;
};
// Empty when the object has every required key and nothing else; otherwise the error code
// ("missing_fields" or "unexpected_field") and a detail naming the key.
std::optional<QPair<QString, QString>> shapeProblem(const QJsonObject &object, const BodyShape &shape);
// Answers 400 with the problem and returns false when the shape does not match.
bool requireShape(const QJsonObject &object, const BodyShape &shape, const Respond &respond);
// Whether the value is a JSON number without a fractional part.
bool isWholeNumber(const QJsonValue &value);

// The standard reason phrase of an HTTP status.
QByteArray reasonPhrase(int status);

// A fresh random identifier (URL-safe base64 of the given number of random bytes).
QString randomToken(int bytes);
