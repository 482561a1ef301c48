#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>

#include <memory>
#include <optional>

#include "FaultInjector.h"
#include "ServiceHttp.h"
#include "ServiceOptions.h"
#include "ServiceState.h"

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
class QTcpSocket;

// The loopback stand-in for every remote service the application talks to. One dispatcher serves
// all routes, so size limits, faults and the request log apply to each of them the same way.
class StandInService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StandInService)

public:
    explicit StandInService(const ServiceOptions &options, QObject *parent = nullptr);
    ~StandInService() override;

    // Listens on 127.0.0.1 only; port 0 picks a free one.
    bool listen(quint16 port, QString *error);
    quint16 port() const { return m_port; }
    QString baseUrl() const;

    const ServiceOptions &options() const { return m_options; }
    ServiceState &state() { return m_state; }
    FaultInjector &faults() { return m_faults; }

    // pattern is a regular expression on the path; its groups reach the handler as captures.
    void addRoute(const QString &id, const QList<QByteArray> &methods, const QString &pattern,
                  RouteHandler handler);
    // Test-only routes (only with --test-controls): loopback callers with the control header,
    // never faulted or logged.
    void addControlRoute(const QList<QByteArray> &methods, const QString &pattern,
                         RouteHandler handler);

    // Whether a Host header names this service (127.0.0.1, localhost or [::1] with its port).
    bool isOwnHost(const QByteArray &host) const;
    // The uid behind the request's bearer ID token; otherwise answers 400 (a mangled header) or
    // 401 and returns nothing.
    std::optional<QString> requireUser(const ServiceRequest &request, const Respond &respond);

    QJsonArray requestLog(const QString &route) const;
    void clearRequestLog() { m_requestLog = QJsonArray(); }
    void log(const QString &line) const;

    static constexpr char kControlHeader[] = "x-standin-control";

private:
    struct Route
    {
        QString id;
        QList<QByteArray> methods;
        QRegularExpression pattern;
        RouteHandler handler;
        bool control = false;
    };

    void dispatch(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void run(const Route &route, const ServiceRequest &request, const std::optional<Fault> &fault,
             const QPointer<QTcpSocket> &socket);
    void send(const QPointer<QTcpSocket> &socket, const ServiceRequest &request,
              const ServiceResponse &response, bool truncate);
    void record(const QString &route, const ServiceRequest &request);

    ServiceOptions m_options;
    ServiceState m_state;
    FaultInjector m_faults;
    QHttpServer *m_server = nullptr;
    quint16 m_port = 0;
    QList<Route> m_routes;
    QJsonArray m_requestLog;
};
