#include "CrashReporting.h"

#include <utility>

namespace {

CrashReportingTestAccess::Observer &observer()
{
    static CrashReportingTestAccess::Observer instance;
    return instance;
}

void notify(const QString &call, const QStringList &arguments)
{
    if (observer())
        observer()(call, arguments);
}

} // namespace

// No crash backend is built in yet: reporting stays disabled and every call returns at once.
void CrashReporting::initialize() {}
void CrashReporting::shutdown() {}
bool CrashReporting::isEnabled() { return false; }

void CrashReporting::setUser(const QString &id, const QString &email, const QString &username)
{
    notify(QStringLiteral("setUser"), {id, email, username});
}

void CrashReporting::clearUser()
{
    notify(QStringLiteral("clearUser"), {});
}

void CrashReporting::addBreadcrumb(const QString &category, const QString &message)
{
    notify(QStringLiteral("addBreadcrumb"), {category, message});
}

void CrashReportingTestAccess::setObserver(Observer newObserver)
{
    observer() = std::move(newObserver);
}
