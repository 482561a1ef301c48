#pragma once

#include <functional>

#include <QString>
#include <QStringList>

// Crash capture and breadcrumbs. Until a backend is configured every call is a cheap no-op.
class CrashReporting final
{
public:
    CrashReporting() = delete;

    static void initialize();
    static void shutdown();
    static bool isEnabled();
    static void setUser(const QString &id, const QString &email, const QString &username);
    static void clearUser();
    static void addBreadcrumb(const QString &category, const QString &message);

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
};
