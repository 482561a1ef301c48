#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace tovaly::test {

// Starts the loopback stand-in service (standins/localservice) on a free port for one test
// program, and drives its test controls: faults per route, sessions, the request log.
class LocalService final
{
public:
    LocalService();
    ~LocalService();
    LocalService(const LocalService &) = delete;
    LocalService &operator=(const LocalService &) = delete;

    static QString programPath();

    // Starts the service (extra command-line options may be given); false with errorString().
    bool start(const QStringList &arguments = {});
    void stop();
    bool isRunning() const;
    QString errorString() const { return m_error; }

    QString baseUrl() const { return m_baseUrl; }           // http://127.0.0.1:<port>
    QString apiBaseUrl() const { return m_baseUrl + QStringLiteral("/api"); }
    QUrl url(const QString &path) const { return QUrl(m_baseUrl + path); }

    // Points every TOVALY_* endpoint variable of this process at the service.
    void exportEnvironment() const;

    // One synchronous request; returns the status (0 on a transport failure).
    struct Reply
    {
        int status = 0;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        QJsonObject json() const;
        QByteArray header(const QByteArray &name) const;
    };
    Reply request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                  const QMap<QByteArray, QByteArray> &headers = {}) const;
    Reply control(const QByteArray &method, const QString &path, const QJsonObject &body = {}) const;

    // route: the route id ("api/ai/analyze", "download", ... or "*"); fault keys as the service
    // takes them: status, body, delayMs, drop, truncate, ignoreRange, rangeStart, redirect, times.
    bool setFault(const QString &route, const QJsonObject &fault) const;
    bool clearFaults() const;

    struct Session
    {
        QString uid;
        QString email;
        QString idToken;
        QString refreshToken;
    };
    Session createSession(const QString &email) const;

    QJsonArray requests(const QString &route = QString()) const;
    void clearRequests() const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_baseUrl;
    QString m_error;
};

} // namespace tovaly::test
