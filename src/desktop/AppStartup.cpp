#include "AppStartup.h"

#include <QApplication>
#include <QIcon>

#include "app/LanguageManager.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/FileLogSink.h"
#include "startup/CoreStartup.h"

void AppStartup::applyIdentity()
{
    CoreStartup::applyIdentity();
    QApplication::setApplicationDisplayName(QStringLiteral("TovalySoft"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tovaly-app-icon.png")));
}

void AppStartup::initializeServices()
{
    CoreStartup::initializeCrashReporting();
    // The log's session header names the interface language.
    FileLogSink::setUiLanguageSource([] { return LanguageManager::instance()->currentLanguage(); });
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
