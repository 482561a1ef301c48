#include "CrashReporting.h"

// No crash backend is built in yet: reporting stays disabled and every call returns at once.
void CrashReporting::initialize() {}
void CrashReporting::shutdown() {}
bool CrashReporting::isEnabled() { return false; }
void CrashReporting::setUser(const QString &, const QString &, const QString &) {}
void CrashReporting::clearUser() {}
void CrashReporting::addBreadcrumb(const QString &, const QString &) {}
