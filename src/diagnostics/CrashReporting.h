#pragma once

#include <QString>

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
};
