/*
 * Turns test fault descriptions, given either as a comma-separated option string or as a JSON
 * object, into validated Fault values, and keeps them in a map keyed by route name. parseOption
 * and fromJson fill a default Fault, check each setting, and return nullopt with a message on the
 * first problem. set stores or replaces a route's fault, clear drops one route or all of them, and
 * take is called per request to pick the route's fault or the "*" fault while counting its uses
 * down. The map is the only state, and toJson reports it back under the same keys fromJson reads.
 */
#include "FaultInjector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>

QJsonObject Fault::toJson() const
{
    // The count is written under "times", the key that fromJson reads, so a reported fault can be
    // posted back unchanged; -1 there means the fault lasts until cleared.
    return QJsonObject{{QStringLiteral("status"), status},
                       {QStringLiteral("body"), QString::fromUtf8(body)},
                       {QStringLiteral("delayMs"), delayMs},
                       {QStringLiteral("drop"), drop},
                       {QStringLiteral("truncate"), truncate},
                       {QStringLiteral("ignoreRange"), ignoreRange},
                       {QStringLiteral("rangeStart"), double(rangeStart)},
                       {QStringLiteral("location"), QString::fromUtf8(location)},
                       {QStringLiteral("times"), remaining}};
}

std::optional<Fault> FaultInjector::parseOption(const QString &option, QString *error)
{
    Fault fault;
    // Empty items are skipped, so "drop,,status=500," parses like "drop,status=500", and an empty
    // option yields a Fault that changes nothing.
    const QStringList items = option.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        // An item without '=' is a bare flag whose whole trimmed text is the key and whose value
        // is empty; a value given to a flag such as "drop=x" is ignored.
        const QString key = (eq < 0 ? item : item.left(eq)).trimmed();
        const QString value = eq < 0 ? QString() : item.mid(eq + 1);
        // Only a failed number parse, a negative range-start or an unknown key clears ok; string
        // and flag items always pass.
        bool ok = true;
        if (key == QLatin1String("status"))
            fault.status = value.toInt(&ok);
        else if (key == QLatin1String("delay"))
            fault.delayMs = value.toInt(&ok);
        else if (key == QLatin1String("times"))
            fault.remaining = value.toInt(&ok);
        else if (key == QLatin1String("body"))
            fault.body = value.toUtf8();
        else if (key == QLatin1String("drop"))
            fault.drop = true;
        else if (key == QLatin1String("truncate"))
            fault.truncate = true;
        else if (key == QLatin1String("ignore-range"))
            fault.ignoreRange = true;
        else if (key == QLatin1String("location"))
            fault.location = value.toUtf8();
        else if (key == QLatin1String("range-start")) {
            // A negative offset is refused, because -1 is the value that means "no override".
            fault.rangeStart = value.toLongLong(&ok);
            ok = ok && fault.rangeStart >= 0;
        }
        else if (key == QLatin1String("redirect")) {
            // Items are applied in order, so "redirect=URL,status=307" answers 307 with that
            // Location, while "status=307,redirect=URL" answers 302.
            fault.status = 302;
            fault.location = value.toUtf8();
        }
        else
            ok = false;
        // error must point to a string; it is written without a null check.
        if (!ok) {
            *error = QStringLiteral("bad fault item \"%1\"").arg(item);
            return std::nullopt;
        }
    }
    // Status 0 passes because it means "answer normally"; 42 or 600 is refused.
    if (fault.status != 0 && (fault.status < 100 || fault.status > 599)) {
        *error = QStringLiteral("fault status must be 100-599");
        return std::nullopt;
    }
    return fault;
}

std::optional<Fault> FaultInjector::fromJson(const QJsonObject &o, QString *error)
{
    Fault fault;
    const QJsonValue status = o.value(QStringLiteral("status"));
    const QJsonValue delay = o.value(QStringLiteral("delayMs"));
    const QJsonValue times = o.value(QStringLiteral("times"));
    const QJsonValue body = o.value(QStringLiteral("body"));
    const QJsonValue location = o.value(QStringLiteral("location"));
    // An absent location leaves the Location header empty.
    if (!location.isUndefined() && !location.isString()) {
        *error = QStringLiteral("location must be a string");
        return std::nullopt;
    }
    fault.location = location.toString().toUtf8();
    // JSON null counts as present but of the wrong type here, so "status": null or "body": null is
    // refused; "body": 5 is refused too.
    if ((!status.isUndefined() && !status.isDouble()) || (!delay.isUndefined() && !delay.isDouble())
        || (!times.isUndefined() && !times.isDouble())
        || (!body.isUndefined() && !body.isString() && !body.isObject() && !body.isArray())) {
        *error = QStringLiteral("status, delayMs and times must be numbers; body a string or JSON");
        return std::nullopt;
    }
    fault.status = status.toInt();
    // Negative delays clamp to zero, so -50 becomes 0.
    fault.delayMs = std::max(0, delay.toInt());
    // An absent "times" gives -1 (until cleared); 0 or a negative count never reaches the erase in
    // take, so it also lasts until cleared.
    fault.remaining = times.toInt(-1);
    if (body.isString())
        fault.body = body.toString().toUtf8();
    else if (body.isObject())
        fault.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        fault.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    // Absent or non-boolean flags read as false.
    fault.drop = o.value(QStringLiteral("drop")).toBool();
    fault.truncate = o.value(QStringLiteral("truncate")).toBool();
    fault.ignoreRange = o.value(QStringLiteral("ignoreRange")).toBool();
    const QJsonValue rangeStart = o.value(QStringLiteral("rangeStart"));
    const QJsonValue redirect = o.value(QStringLiteral("redirect"));
    if ((!rangeStart.isUndefined() && (!rangeStart.isDouble() || rangeStart.toDouble() < 0))
        || (!redirect.isUndefined() && !redirect.isString())) {
        *error = QStringLiteral("rangeStart must be a byte offset; redirect a URL");
        return std::nullopt;
    }
    // A fractional offset is truncated by the cast, so 10.7 becomes 10.
    fault.rangeStart = rangeStart.isUndefined() ? -1 : qint64(rangeStart.toDouble());
    // Unlike parseOption, key order does not matter here: "redirect" always wins, so {"status":
    // 500, "redirect": "u"} gives 302.
    if (redirect.isString()) {
        fault.status = 302;
        fault.location = redirect.toString().toUtf8();
    }
    if (fault.status != 0 && (fault.status < 100 || fault.status > 599)) {
        *error = QStringLiteral("fault status must be 100-599");
        return std::nullopt;
    }
    return fault;
}

void FaultInjector::set(const QString &route, const Fault &fault)
{
    // A second set on the same route replaces the first fault and its remaining count.
    m_faults.insert(route, fault);
}

void FaultInjector::clear(const QString &route)
{
    // The default empty route clears every fault, including "*".
    if (route.isEmpty())
        m_faults.clear();
    else
        m_faults.remove(route);
}

std::optional<Fault> FaultInjector::take(const QString &route)
{
    // An exact route entry hides the "*" entry, so "*" applies only to routes with no fault of
    // their own.
    auto it = m_faults.find(route);
    if (it == m_faults.end())
        it = m_faults.find(QStringLiteral("*"));
    if (it == m_faults.end())
        return std::nullopt;
    // The copy is taken before the countdown, so with times=2 the first request returns remaining
    // 2 and the second returns 1.
    const Fault fault = it.value();
    // -1 never counts down; 2 becomes 1 and is kept, and 1 becomes 0 and is erased, so exactly two
    // requests see the fault. A "*" fault shares one count across all routes.
    if (it->remaining > 0 && --it->remaining == 0)
        m_faults.erase(it);
    return fault;
}

QJsonObject FaultInjector::toJson() const
{
    QJsonObject all;
    for (auto it = m_faults.cbegin(); it != m_faults.cend(); ++it)
        all.insert(it.key(), it->toJson());
    return all;
}
