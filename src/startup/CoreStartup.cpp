/*
 * Carries out the start-up and shut-down steps that need no window, for both programs: setting the
 * application identity, turning on crash reporting with the configured address, and loading
 * secrets with one log warning when the credential store cannot be used. At the end it flushes
 * settings, logs the exit and stops crash reporting.
 */
#include "CoreStartup.h"

#include <QCoreApplication>

#include "app/AppSettings.h"
#include "cloud/AuthConfig.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/CrashReporting.h"

void CoreStartup::applyIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("TovalySoft"));
    // The version text comes from the TOVALY_VERSION build definition.
    QCoreApplication::setApplicationVersion(QStringLiteral(TOVALY_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("TovalySoft"));
}

void CoreStartup::initializeCrashReporting()
{
    // The crash address comes from the endpoint configuration; the reporter is told, not asked.
    CrashReporting::setDsn(AuthConfig::sentryDsn());
    CrashReporting::initialize();
}

void CoreStartup::loadSecrets()
{
    const QString category = QStringLiteral("Settings");
    // Available is silent; each other status gets one warning under the Settings category.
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

void CoreStartup::shutdownServices()
{
    AppSettings::sync();
    AppLogger::instance()->event(QStringLiteral("app_exit"));
    // Crash reporting is stopped last, so it still covers the settings write and the exit log
    // entry.
    CrashReporting::shutdown();
}
