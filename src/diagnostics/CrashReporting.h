#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

// Crash capture: with a DSN configured, a fatal signal writes one event (release, user,
// breadcrumbs, the signal) into "sentry-db" under the data directory, and the next start sends
// the pending events to the DSN's envelope endpoint. Without a DSN every call is a no-op.
class CrashReporting final
{
public:
    CrashReporting() = delete;

    static constexpr int kMaxBreadcrumbs = 100;
    static constexpr qsizetype kMaxBreadcrumbChars = 1000;
    static constexpr qsizetype kMaxUserFieldChars = 256;
    static constexpr int kMaxPendingReports = 20;

    // The parts of a DSN "scheme://key@host[:port][/path]/project".
    struct Dsn
    {
        QString text;
        QString scheme;
        QString key;
        QString host;
        int port = -1;
        QString path; // without the project, no trailing slash
        QString project;

        QString envelopeUrl() const;
        QString authHeader(const QString &version) const;
    };
    static std::optional<Dsn> parseDsn(const QString &text);

    // Where reports go (the DSN text); handed in by the start-up before initialize(). Without one,
    // initialize() reads TOVALY_SENTRY_DSN itself.
    static void setDsn(const QString &text);
    static void initialize();
    static void shutdown();
    static bool isEnabled();
    static void setUser(const QString &id, const QString &email, const QString &username);
    static void clearUser();
    static void addBreadcrumb(const QString &category, const QString &message);

    static QString databasePath();
    // What the crash handler would write now for the given signal (tests).
    static QByteArray eventForSignal(int signalNumber, qint64 msecsSinceEpoch);
    // The envelope a pending event is sent in.
    static QByteArray envelope(const QByteArray &event, const QString &eventId, const Dsn &dsn);

private:
    friend class CrashReportingTestAccess;
};

// Tests see every user and breadcrumb call as made, whether or not a backend takes it.
class CrashReportingTestAccess final
{
public:
    // call is "setUser", "clearUser" or "addBreadcrumb"; arguments in the order given.
    using Observer = std::function<void(const QString &call, const QStringList &arguments)>;
    static void setObserver(Observer observer);
    // Uploads of pending reports not yet answered.
    static int uploadsInFlight();
};
