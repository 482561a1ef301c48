#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

// Per-route faults for tests: an answer status and body, a delay, a dropped connection, a body cut
// short, or a download host that ignores Range. A fault may apply to the next N requests only.
struct Fault
{
    int status = 0;          // 0: the route answers normally
    QByteArray body;         // with status: the answer's body (JSON when it parses)
    int delayMs = 0;         // wait before handling
    bool drop = false;       // close the connection without an answer
    bool truncate = false;   // send the headers and half of the body, then close
    bool ignoreRange = false; // download host answers 200 with the whole body
    qint64 rangeStart = -1;  // download host answers 206 from this byte instead of the asked one
    QByteArray location;     // with status: a Location header (a redirect somewhere else)
    int remaining = -1;      // requests left; -1 = until cleared

    QJsonObject toJson() const;
};

class FaultInjector final
{
public:
    // "status=503,delay=200,body=oops,drop,truncate,ignore-range,range-start=N,times=2,
    // location=http://...", "redirect=URL" (a 302 to URL)
    static std::optional<Fault> parseOption(const QString &option, QString *error);
    static std::optional<Fault> fromJson(const QJsonObject &object, QString *error);

    void set(const QString &route, const Fault &fault);
    void clear(const QString &route = QString());
    // The fault for a request on the route ("*" matches every route), counting it down.
    std::optional<Fault> take(const QString &route);
    QJsonObject toJson() const;

private:
    QMap<QString, Fault> m_faults;
};
