#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class QHttpMultiPart;
class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

// The one process-wide HTTP helper for JSON and multipart requests. It applies the caller's
// headers and gives every request a transfer (inactivity) timeout; it never reads replies and
// never retries. The caller owns each returned reply and deletes it after `finished`. A request
// that carries a body or an Authorization header follows redirects within its own origin only; a
// redirect elsewhere ends it with an error.
class NetworkManager final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NetworkManager)

public:
    static constexpr int kDefaultTimeoutMs = 30000;

    static NetworkManager *instance();

    int defaultTimeout() const { return m_defaultTimeoutMs; }
    void setDefaultTimeout(int ms);

    // Later requests go through a fresh access manager and so open fresh connections. Requests
    // already in flight keep their old manager until the last of their replies is gone.
    void resetSession();

    QNetworkReply *get(const QUrl &url, const QMap<QString, QString> &headers = {},
                       int timeoutMs = -1);
    QNetworkReply *post(const QUrl &url, const QJsonObject &body,
                        const QMap<QString, QString> &headers = {}, int timeoutMs = -1);
    // The multipart object becomes a child of the reply, so it lives exactly as long as the reply.
    QNetworkReply *postMultipart(const QUrl &url, QHttpMultiPart *multiPart,
                                 const QMap<QString, QString> &headers = {}, int timeoutMs = -1);

    static void applyHeaders(QNetworkRequest &request, const QMap<QString, QString> &headers);
    static bool carriesCredentials(const QMap<QString, QString> &headers);

    // The transfer timeout a request gets for the given per-call value.
    int effectiveTimeout(int timeoutMs) const;

    QNetworkAccessManager *accessManager() const { return m_manager; }
    int retiredManagerCount() const;

private:
    explicit NetworkManager(QObject *parent = nullptr);

    QNetworkRequest buildRequest(const QUrl &url, const QMap<QString, QString> &headers,
                                 int timeoutMs, bool json, bool sendsBody) const;
    QNetworkReply *track(QNetworkReply *reply);
    void onReplyDestroyed(QNetworkAccessManager *manager);
    QNetworkAccessManager *createManager();

    QNetworkAccessManager *m_manager = nullptr;
    int m_defaultTimeoutMs = kDefaultTimeoutMs;
    // Live replies per access manager, so a retired manager is deleted only once all are gone.
    QMap<QNetworkAccessManager *, int> m_liveReplies;
};
