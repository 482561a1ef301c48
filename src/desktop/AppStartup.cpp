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
    reportLanguageInLog();
    LanguageManager::instance()->initialize();
    AppLogger::instance()->initializeSession();
    loadSecrets();
}

void AppStartup::reportLanguageInLog()
{
    FileLogSink::setUiLanguageSource([] { return LanguageManager::instance()->currentLanguage(); });
}

void AppStartup::loadSecrets()
{
    CoreStartup::loadSecrets();
}

void AppStartup::shutdownServices()
{
    CoreStartup::shutdownServices();
}
