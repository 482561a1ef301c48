/*
 * Runs the application's start-up steps on top of CoreStartup's shared ones. The identity step
 * adds a display name and a window icon. The service step brings up crash reporting, the interface
 * language and the log session, and then loads the secrets.
 */
#include "AppStartup.h"

#include <QApplication>
#include <QIcon>

#include "app/CoreStartup.h"
#include "app/LanguageManager.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/CrashReporting.h"

void AppStartup::applyIdentity()
{
    CoreStartup::applyIdentity();
    QApplication::setApplicationDisplayName(QStringLiteral("TovalySoft"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tovaly-app-icon.png")));
}

void AppStartup::initializeServices()
{
    CrashReporting::initialize();
    LanguageManager::instance()->initialize();
    AppLogger::instance()->initializeSession();
    loadSecrets();
}

void AppStartup::loadSecrets()
{
    CoreStartup::loadSecrets();
}

void AppStartup::shutdownServices()
{
    CoreStartup::shutdownServices();
}
