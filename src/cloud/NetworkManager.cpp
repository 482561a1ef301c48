/*
 * Shared HTTP front end: one process-wide instance hands out GET, JSON POST and multipart POST
 * replies from its current QNetworkAccessManager. Each request gets the caller's headers, a
 * per-request or default transfer timeout, and same-origin redirects when it has a body or
 * credentials. resetSession swaps in a fresh access manager for later requests, and m_liveReplies
 * counts live replies per manager, so a retired one is deleted only after the last of its replies
 * is destroyed. Callers own the replies they get, and destroying them drives that cleanup.
 */
#include "cloud/NetworkManager.h"

#include <QCoreApplication>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

NetworkManager *NetworkManager::instance()
{
    // Parented to the application so the access manager goes before Qt's own globals do.
    static QPointer<NetworkManager> manager;
    // Recreated if the previous instance was already destroyed, since the QPointer then reads
    // null.
    if (!manager)
        manager = new NetworkManager(QCoreApplication::instance());
    return manager;
}

NetworkManager::NetworkManager(QObject *parent)
    : QObject(parent)
{
    m_manager = createManager();
}

QNetworkAccessManager *NetworkManager::createManager()
{
    auto *manager = new QNetworkAccessManager(this);
    // Each manager starts at zero; the current one stays in the map until it is retired, which is
    // why retiredManagerCount subtracts one.
    m_liveReplies.insert(manager, 0);
    return manager;
}

void NetworkManager::setDefaultTimeout(int ms)
{
    m_defaultTimeoutMs = ms;
}

int NetworkManager::effectiveTimeout(int timeoutMs) const
{
    // Any negative value, such as -1, selects the default.
    return timeoutMs < 0 ? m_defaultTimeoutMs : timeoutMs;
}

void NetworkManager::resetSession()
{
    // Deleting the old manager at once would delete the replies other callers still wait on
    // (they are its children), so it is only retired here and deleted once they are gone.
    QNetworkAccessManager *old = m_manager;
    m_manager = createManager();
    // An old manager with no live replies goes now; otherwise onReplyDestroyed deletes it when its
    // count reaches zero.
    if (m_liveReplies.value(old) == 0) {
        m_liveReplies.remove(old);
        old->deleteLater();
    }
}

int NetworkManager::retiredManagerCount() const
{
    // Example: two resets, each leaving replies outstanding, leave three map entries, so this
    // returns 2.
    return static_cast<int>(m_liveReplies.size()) - 1;
}

void NetworkManager::onReplyDestroyed(QNetworkAccessManager *manager)
{
    const auto it = m_liveReplies.find(manager);
    if (it == m_liveReplies.end())
        return;
    --it.value();
    // The current manager is never deleted here, even at zero.
    if (it.value() <= 0 && manager != m_manager) {
        m_liveReplies.erase(it);
        manager->deleteLater();
    }
}

QNetworkReply *NetworkManager::track(QNetworkReply *reply)
{
    if (!reply)
        return nullptr;
    QNetworkAccessManager *manager = m_manager;
    // Counted against the manager current right now, the one that just made this reply.
    ++m_liveReplies[manager];
    // With this as context, the connection ends if NetworkManager itself is destroyed first.
    connect(reply, &QObject::destroyed, this, [this, manager] { onReplyDestroyed(manager); });
    return reply;
}

void NetworkManager::applyHeaders(QNetworkRequest &request, const QMap<QString, QString> &headers)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
}

bool NetworkManager::carriesCredentials(const QMap<QString, QString> &headers)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        // HTTP header names are case-insensitive, so "authorization" also turns on the same-origin
        // redirect policy.
        if (it.key().compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QNetworkRequest NetworkManager::buildRequest(const QUrl &url, const QMap<QString, QString> &headers,
                                             int timeoutMs, bool json, bool sendsBody) const
{
    QNetworkRequest request(url);
    if (json)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    applyHeaders(request, headers);
    request.setTransferTimeout(effectiveTimeout(timeoutMs));
    // Qt would re-send the Authorization header and the body to whatever host a redirect names.
    if (sendsBody || carriesCredentials(headers)) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::SameOriginRedirectPolicy);
    }
    return request;
}

QNetworkReply *NetworkManager::get(const QUrl &url, const QMap<QString, QString> &headers,
                                   int timeoutMs)
{
    return track(m_manager->get(buildRequest(url, headers, timeoutMs, false, false)));
}

QNetworkReply *NetworkManager::post(const QUrl &url, const QJsonObject &body,
                                    const QMap<QString, QString> &headers, int timeoutMs)
{
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return track(m_manager->post(buildRequest(url, headers, timeoutMs, true, true), bytes));
}

QNetworkReply *NetworkManager::postMultipart(const QUrl &url, QHttpMultiPart *multiPart,
                                             const QMap<QString, QString> &headers, int timeoutMs)
{
    if (!multiPart)
        return nullptr;
    QNetworkReply *reply = m_manager->post(buildRequest(url, headers, timeoutMs, false, true), multiPart);
    if (reply)
        multiPart->setParent(reply);
    return track(reply);
}
