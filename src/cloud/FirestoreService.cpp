/*
 * Talks to the Firestore REST document endpoint with the signed-in user's token. getDocument,
 * setDocument and updateDocument first check for a project id, then build an authorized request
 * and send it through a fresh QNetworkAccessManager owned by the service. The finished handler
 * frees that manager with its reply and then calls exactly one of the two callbacks. Reads tell a
 * 404, reported as kNotFound, apart from other failures, which are also logged; writes go through
 * sendPatch with a shorter timeout and no logging. The static helpers wrap plain values in
 * Firestore's typed JSON for writes and unwrap them from a fetched document, falling back to empty
 * values.
 */
#include "cloud/FirestoreService.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>

#include "cloud/AuthConfig.h"
#include "diagnostics/AppLogger.h"

// Callers compare the onError message against this; a 404 on getDocument reports exactly this
// string instead of Qt's error text.
const QString FirestoreService::kNotFound = QStringLiteral("NOT_FOUND");
const QString FirestoreService::kMissingProjectMessage =
    QStringLiteral("Firestore project id is not configured (TOVALY_FIREBASE_PROJECT_ID).");

namespace {

const QString kCategory = QStringLiteral("Firestore");

// Reads 0 when no HTTP response arrived, for example after a connection error or a transfer
// timeout, and the GET failure log then prints "-".
int httpStatusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// A body that is not a JSON object, including an empty or malformed one, yields an empty
// QJsonObject.
QJsonObject bodyObject(QNetworkReply *reply)
{
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// The reply and its own access manager go together once the reply has been read.
void release(QNetworkReply *reply)
{
    // Each request's manager is its reply's parent (see newRequestManager), so both are freed
    // together; deleteLater waits until control returns to the event loop, so the caller may keep
    // reading the reply after this call.
    QObject *manager = reply->parent();
    reply->deleteLater();
    if (manager)
        manager->deleteLater();
}

} // namespace

FirestoreService::FirestoreService(QObject *parent)
    : QObject(parent)
{
}

// Requests still in flight die with their access managers (children of this service); their
// finished handlers are connected with this service as context and so are never called.
FirestoreService::~FirestoreService() = default;

// Example: project "p", collection "users", id "abc" gives
// <firestoreBaseUrl>/v1/projects/p/databases/(default)/documents/users/abc.
QString FirestoreService::buildDocumentUrl(const QString &collection, const QString &documentId)
{
    return AuthConfig::firestoreBaseUrl()
        + QStringLiteral("/v1/projects/%1/databases/(default)/documents/%2/%3")
              .arg(AuthConfig::firebaseProjectId(), collection, documentId);
}

QNetworkAccessManager *FirestoreService::newRequestManager()
{
    // One manager per request, parented to this service so the destructor takes any still-running
    // ones with it; release() deletes it once its single reply is done.
    return new QNetworkAccessManager(this);
}

QNetworkRequest FirestoreService::buildRequest(const QUrl &url, const QString &idToken,
                                               int timeoutMs) const
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(idToken).toUtf8());
    // The timeout is read from m_getTimeoutMs or m_writeTimeoutMs when each request is built, so a
    // setter call affects only later requests.
    request.setTransferTimeout(timeoutMs);
    // Qt would otherwise re-send the bearer token to whatever host a redirect names.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

bool FirestoreService::failWithoutProject(const ErrorCallback &onError)
{
    // Returns true once it has scheduled the error, telling the caller to stop before building any
    // request.
    if (!AuthConfig::firebaseProjectId().isEmpty())
        return false;
    // Queued, so the callback never runs inside the caller's own call.
    QTimer::singleShot(0, this, [onError] {
        if (onError)
            onError(kMissingProjectMessage);
    });
    return true;
}

void FirestoreService::getDocument(const QString &collection, const QString &documentId,
                                   const QString &idToken, DocumentCallback onSuccess,
                                   ErrorCallback onError)
{
    if (failWithoutProject(onError))
        return;
    const QUrl url(buildDocumentUrl(collection, documentId));
    QNetworkReply *reply = newRequestManager()->get(buildRequest(url, idToken, m_getTimeoutMs));
    // Used only for elapsed_ms in the failure log and event.
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    // The callbacks are moved into the lambda; with this as context, the connection is dropped if
    // the service is destroyed first.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, startMs, onSuccess = std::move(onSuccess), onError = std::move(onError)] {
                onGetFinished(reply, startMs, onSuccess, onError);
            });
}

void FirestoreService::onGetFinished(QNetworkReply *reply, qint64 startMs,
                                     const DocumentCallback &onSuccess, const ErrorCallback &onError)
{
    // Released first so every return path below frees the reply and its manager; deletion is
    // deferred, so reading reply afterwards in this handler is still valid.
    release(reply);
    const qint64 elapsedMs = QDateTime::currentMSecsSinceEpoch() - startMs;
    const int http = httpStatusOf(reply);
    // Checked before error(): Qt also flags a 404 as a network error, so without this check a
    // missing document would be logged and reported with Qt's text.
    if (http == 404) {
        if (onError)
            onError(kNotFound);
        return;
    }
    if (reply->error() == QNetworkReply::NoError) {
        if (onSuccess)
            onSuccess(bodyObject(reply));
        return;
    }
    // The numeric QNetworkReply::NetworkError, logged next to its text.
    const int code = int(reply->error());
    // A failure is recorded three ways: a warning in the app log, a structured event with the
    // numbers, and a line through Qt's message output.
    AppLogger::instance()->warn(
        kCategory, QStringLiteral("GET users doc failed elapsed_ms=%1 qt=%2(%3) http=%4 url=%5")
                       .arg(QString::number(elapsedMs), QString::number(code), reply->errorString(),
                            http > 0 ? QString::number(http) : QStringLiteral("-"),
                            reply->request().url().toString()));
    AppLogger::instance()->event(
        QStringLiteral("firestore_get_failed"),
        AppLogger::jsonPayload({{QStringLiteral("elapsed_ms"), elapsedMs},
                                {QStringLiteral("qt_error"), code},
                                {QStringLiteral("http"), http}}));
    qWarning().noquote() << "[Firestore]" << "GET failed:" << reply->errorString() << "elapsed_ms"
                         << elapsedMs;
    if (onError)
        onError(reply->errorString());
}

void FirestoreService::setDocument(const QString &collection, const QString &documentId,
                                   const QJsonObject &fields, const QString &idToken,
                                   DocumentCallback onSuccess, ErrorCallback onError)
{
    if (failWithoutProject(onError))
        return;
    sendPatch(QUrl(buildDocumentUrl(collection, documentId)), fields, idToken,
              std::move(onSuccess), std::move(onError));
}

void FirestoreService::updateDocument(const QString &collection, const QString &documentId,
                                      const QJsonObject &fields, const QStringList &fieldPaths,
                                      const QString &idToken, DocumentCallback onSuccess,
                                      ErrorCallback onError)
{
    if (failWithoutProject(onError))
        return;
    // Each path becomes its own repeated query item: {"name","prefs.theme"} gives
    // ?updateMask.fieldPaths=name&updateMask.fieldPaths=prefs.theme. An empty list adds no query,
    // so the request then matches setDocument's.
    QUrl url(buildDocumentUrl(collection, documentId));
    QUrlQuery query;
    for (const QString &path : fieldPaths)
        query.addQueryItem(QStringLiteral("updateMask.fieldPaths"), path);
    url.setQuery(query);
    sendPatch(url, fields, idToken, std::move(onSuccess), std::move(onError));
}

void FirestoreService::sendPatch(const QUrl &url, const QJsonObject &fields, const QString &idToken,
                                 DocumentCallback onSuccess, ErrorCallback onError)
{
    QNetworkRequest request = buildRequest(url, idToken, m_writeTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // fields is wrapped as {"fields": fields}, so its values must already be typed values from the
    // helpers below, for example {"title": {"stringValue": "x"}}.
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("fields"), fields}}).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = newRequestManager()->sendCustomRequest(request, "PATCH", body);
    // Unlike the GET handler, this one captures no this and logs nothing; a 404 here reaches
    // onError as Qt's error text, not kNotFound.
    connect(reply, &QNetworkReply::finished, this,
            [reply, onSuccess = std::move(onSuccess), onError = std::move(onError)] {
                release(reply);
                if (reply->error() != QNetworkReply::NoError) {
                    if (onError)
                        onError(reply->errorString());
                    return;
                }
                if (onSuccess)
                    onSuccess(bodyObject(reply));
            });
}

QJsonObject FirestoreService::stringValue(const QString &s)
{
    return {{QStringLiteral("stringValue"), s}};
}

QJsonObject FirestoreService::integerValue(int n)
{
    // Integers travel as decimal strings: 42 becomes {"integerValue":"42"}, and extractInteger
    // parses the string back.
    return {{QStringLiteral("integerValue"), QString::number(n)}};
}

QJsonObject FirestoreService::booleanValue(bool b)
{
    return {{QStringLiteral("booleanValue"), b}};
}

QJsonObject FirestoreService::timestampValue(const QString &rfc3339)
{
    return {{QStringLiteral("timestampValue"), rfc3339}};
}

QJsonObject FirestoreService::mapValue(const QJsonObject &fields)
{
    // Nested maps carry their own fields object: {"a": x} becomes {"mapValue":{"fields":{"a":
    // x}}}, which mapInnerFields unwraps.
    return {{QStringLiteral("mapValue"), QJsonObject{{QStringLiteral("fields"), fields}}}};
}

QJsonObject FirestoreService::arrayOfStrings(const QStringList &list)
{
    QJsonArray values;
    for (const QString &s : list)
        values.append(stringValue(s));
    // {"a","b"} becomes {"arrayValue":{"values":[{"stringValue":"a"},{"stringValue":"b"}]}}.
    return {{QStringLiteral("arrayValue"), QJsonObject{{QStringLiteral("values"), values}}}};
}

QJsonObject FirestoreService::documentTopFields(const QJsonObject &doc)
{
    return doc.value(QStringLiteral("fields")).toObject();
}

QJsonObject FirestoreService::mapInnerFields(const QJsonObject &fields, const QString &name)
{
    // Each toObject() on a missing or non-object value gives an empty object, so a missing level
    // anywhere yields an empty result instead of failing.
    return fields.value(name)
        .toObject()
        .value(QStringLiteral("mapValue"))
        .toObject()
        .value(QStringLiteral("fields"))
        .toObject();
}

QString FirestoreService::extractString(const QJsonValue &value)
{
    return value.toObject().value(QStringLiteral("stringValue")).toString();
}

int FirestoreService::extractInteger(const QJsonValue &value)
{
    bool ok = false;
    // A missing key, a non-string value, or text outside the int range such as "9999999999" all
    // make toInt fail, and the result is 0.
    const int n = value.toObject().value(QStringLiteral("integerValue")).toString().toInt(&ok);
    return ok ? n : 0;
}

bool FirestoreService::extractBoolean(const QJsonValue &value)
{
    // Only a real JSON bool counts; a string such as "true" reads as false.
    return value.toObject().value(QStringLiteral("booleanValue")).toBool(false);
}

QString FirestoreService::readStringInFields(const QJsonObject &fields, const QString &name)
{
    return extractString(fields.value(name));
}

int FirestoreService::readIntegerInFields(const QJsonObject &fields, const QString &name)
{
    return extractInteger(fields.value(name));
}

bool FirestoreService::readBooleanInFields(const QJsonObject &fields, const QString &name)
{
    return extractBoolean(fields.value(name));
}
