#include "AppStartup.h"

#include <QApplication>
#include <QIcon>

#include "app/AppSettings.h"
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
    loadSecrets();
}

void AppStartup::loadSecrets()
{
    const QString category = QStringLiteral("Settings");
    switch (AppSettings::loadSecrets()) {
    case SecretStore::Status::Available:
        break;
    case SecretStore::Status::Unavailable:
        AppLogger::instance()->warn(
            category, QStringLiteral("No credential store is available: API keys and sign-in tokens "
                                     "entered in this run are kept in memory only and are gone when "
                                     "the program exits."));
        break;
    case SecretStore::Status::TimedOut:
        AppLogger::instance()->warn(
            category, QStringLiteral("The credential store did not answer in time (a locked "
                                     "keyring?): it is not used in this run. Saved API keys and "
                                     "sign-in tokens stay where they are; keys entered now are kept "
                                     "in memory only."));
        break;
    }
}

void AppStartup::shutdownServices()
{
    AppSettings::sync();
    AppLogger::instance()->event(QStringLiteral("app_exit"));
    CrashReporting::shutdown();
}
