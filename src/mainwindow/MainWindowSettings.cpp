#include "MainWindow.h"

#include "diagnostics/AppLogger.h"
#include "mainwindow/BasicSettingsDialog.h"

void MainWindow::openBasicSettings()
{
    const QString category = QStringLiteral("MainWindow");
    AppLogger::instance()->log(category, tr("打开「基础设置」对话框"));
    // Destroyed on return, so a model list that arrives later finds no dialog.
    BasicSettingsDialog dialog(this);
    const int result = m_runSettingsDialog ? m_runSettingsDialog(dialog) : dialog.exec();
    if (result == QDialog::Accepted) {
        refreshAiProviderLabel();
        AppLogger::instance()->log(category, tr("基础设置已保存"));
    } else {
        AppLogger::instance()->log(category, tr("基础设置已取消"));
    }
}
