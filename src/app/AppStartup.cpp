#include "AppStartup.h"

#include <QApplication>
#include <QIcon>

#include "app/LanguageManager.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/CrashReporting.h"

void AppStartup::applyIdentity()
{
    QApplication::setApplicationName(QStringLiteral("TovalySoft"));
    QApplication::setApplicationDisplayName(QStringLiteral("TovalySoft"));
    QApplication::setApplicationVersion(QStringLiteral(TOVALY_VERSION));
    QApplication::setOrganizationName(QStringLiteral("TovalySoft"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tovaly-app-icon.png")));
}

void AppStartup::initializeServices()
{
    CrashReporting::initialize();
    LanguageManager::instance()->initialize();
    AppLogger::instance()->initializeSession();
}
