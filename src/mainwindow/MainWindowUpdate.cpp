// Application updates as the window shows them: the silent and the user's check, their boxes,
// and the one update dialog.

#include "MainWindow.h"

#include <QCoreApplication>
#include <QLabel>

#include "diagnostics/AppLogger.h"
#include "widgets/MessageBoxRequest.h"
#include "update/UpdateCheckService.h"
#include "update/UpdateDialog.h"

namespace {

// Gives a bool as "1" or "0" for the key=value fields of the update log lines.
QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

void MainWindow::setupUpdateConnections()
{
    // Installing quits the application, which would stop a running export.
    m_updateService->setExportRunningCheck([this] { return isExportRunning(); });
    // A found update is logged and presented for both kinds of check. "No update" opens a box only
    // for a check the user asked for, so a silent check says nothing.
    connect(m_updateService, &UpdateCheckService::checkFinished, this,
            [this](bool hasUpdate, const AppUpdateInfo &info, bool userInitiated) {
                // The status bar was only changed for a user check, so only then is it put back.
                // This happens before presenting, so no text that presentAppUpdate writes is
                // replaced by the saved one.
                if (userInitiated)
                    endUpdateCheckStatus();
                if (hasUpdate) {
                    AppLogger::instance()->info(
                        QStringLiteral("Update"),
                        QStringLiteral("presenting update dialog version=%1 force=%2 user=%3")
                            .arg(info.latestVersion, flag(info.forceUpdate), flag(userInitiated)));
                    presentAppUpdate(info, userInitiated);
                    return;
                }
                if (userInitiated) {
                    showMessageBox({QMessageBox::Information, tr("检查更新"),
                                    tr("当前已是最新版本（%1）。").arg(QCoreApplication::applicationVersion()),
                                    {}, 0, false});
                }
            });
    // Every failure is logged. Only the user's own check restores the status bar and shows the
    // message as a warning.
    connect(m_updateService, &UpdateCheckService::checkFailed, this,
            [this](const QString &message, bool userInitiated) {
                AppLogger::instance()->warn(QStringLiteral("Update"),
                                            QStringLiteral("checkFailed user=%1 message=%2")
                                                .arg(flag(userInitiated), message));
                if (userInitiated) {
                    endUpdateCheckStatus();
                    showWarning(tr("检查更新"), message);
                }
            });
}

void MainWindow::checkForAppUpdate(bool userInitiated)
{
    // While the dialog is open, a new request brings it to the front instead of starting another
    // check.
    if (m_updateDialog && m_updateDialog->isVisible()) {
        m_updateDialog->raise();
        m_updateDialog->activateWindow();
        return;
    }
    // A request made while the service is busy is dropped. Only a user who asked gets told why.
    if (m_updateService->isChecking() || m_updateService->isDownloading()) {
        if (userInitiated) {
            showMessageBox({QMessageBox::Information, tr("检查更新"), tr("正在检查或下载更新，请稍候。"), {},
                            0, false});
        }
        return;
    }
    if (userInitiated) {
        // Saved only for a user check; endUpdateCheckStatus puts it back. A silent check never
        // touches the status bar.
        m_statusBeforeUpdateCheck = m_statusLabel->text();
        updateStatusBar(tr("正在检查更新…"));
    }
    m_updateService->checkForUpdate(userInitiated);
}

// The check is over: the status bar no longer says it is running, unless something else has
// written there meanwhile.
void MainWindow::endUpdateCheckStatus()
{
    // The same text as the one set in checkForAppUpdate. Any other text means someone wrote there
    // since, and it is left alone.
    if (m_statusLabel->text() == tr("正在检查更新…"))
        updateStatusBar(m_statusBeforeUpdateCheck);
}

void MainWindow::presentAppUpdate(const AppUpdateInfo &info, bool userInitiated)
{
    if (!m_updateService->canInstallItself()) {
        // Installed by the package manager: it updates this copy, so nothing is offered for
        // installing here and nothing is forced.
        const QString text = tr("新版本 %1 已发布。本程序由系统的软件包管理器安装，请用它更新（例如 sudo apt update && sudo apt upgrade）。")
                                 .arg(info.latestVersion);
        AppLogger::instance()->info(QStringLiteral("Update"),
                                    QStringLiteral("update %1 left to the package manager (folder not writable)")
                                        .arg(info.latestVersion));
        // A user check gets a box. A silent check only gets a status bar line, so no modal box
        // appears unasked.
        if (userInitiated)
            showMessageBox({QMessageBox::Information, tr("检查更新"), text, {}, 0, false});
        else
            updateStatusBar(text);
        return;
    }
    // Created once on first use and parented to the window. It is reused for later updates, and
    // checkForAppUpdate looks for it to decide whether it is already showing.
    if (!m_updateDialog)
        m_updateDialog = new UpdateDialog(m_updateService, this);
    m_updateDialog->present(info);
}
