/*
 * Carries out the desktop start-up steps on top of CoreStartup. It adds the display name and icon,
 * routes the interface language into the log header and clears leftovers of a killed run. It also
 * turns command-line arguments into a project or video path and closes every window for a
 * termination request. main calls applyIdentity, then initializeServices, and connects
 * shutdownServices to aboutToQuit.
 */
#include "AppStartup.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include "app/LanguageManager.h"
#include "app/RunLeftovers.h"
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
    // The language source is registered before the language manager initialises. The sink calls
    // the lambda when it writes, so it reports the language that is loaded by then.
    reportLanguageInLog();
    LanguageManager::instance()->initialize();
    AppLogger::instance()->initializeSession();
    // What a killed run left (an unchecked export, temporary folders) goes before anything starts.
    for (const QString &path : RunLeftovers::begin(RunLeftovers::defaultFolder()))
        AppLogger::instance()->log(QStringLiteral("Startup"), QStringLiteral("removed what an ended run left: %1").arg(path));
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

AppStartup::StartupFiles AppStartup::startupFiles(const QStringList &arguments,
                                                  const QString &workingDirectory)
{
    // "scheme://": an address, of which only a file URL names a file here. A Windows drive
    // ("C:/...") has no "//" after its colon.
    static const QRegularExpression address(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+://"));
    StartupFiles files;
    for (const QString &argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            continue;
        QString path = argument;
        if (address.match(argument).hasMatch()) {
            const QUrl url(argument);
            if (!url.isLocalFile())
                continue;
            path = url.toLocalFile();
        }
        // An absolute path ignores the working directory, and cleanPath removes . and .. segments.
        path = QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(path));
        if (path.endsWith(QStringLiteral(".tovaly"), Qt::CaseInsensitive))
            files.project = path;
        else if (files.video.isEmpty())
            files.video = path;
    }
    return files;
}

void AppStartup::closeForTermination()
{
    // The dialogs are collected before any is rejected. They are held by QPointer, so a dialog
    // deleted while an earlier one is turned down is skipped rather than touched.
    QList<QPointer<QDialog>> dialogs;
    const QWidgetList topLevel = QApplication::topLevelWidgets();
    for (QWidget *widget : topLevel) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            dialogs << dialog;
    }
    for (const QPointer<QDialog> &dialog : std::as_const(dialogs)) {
        if (dialog)
            dialog->reject();
    }
    QApplication::closeAllWindows();
}
