// Export: the checks before a batch, the confirmation with a summary of the choices, progress in
// the export panel, the overlay and the header bar, cancelling, and one result message per batch.
#include "MainWindow.h"

#include <algorithm>

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QUrl>

#include "widgets/ClipListPanel.h"
#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "diagnostics/AppLogger.h"
#include "mainwindow/BusyOverlayWidget.h"
#include "mainwindow/FramingController.h"
#include "widgets/MessageBoxRequest.h"
#include "media/ExportModeRule.h"
#include "media/LoudnessPass.h"
#include "media/VideoExportService.h"
#include "widgets/ExportSettingsPanel.h"
#include "widgets/VideoPreviewWidget.h"

namespace {

// Log category used by every AppLogger call in this file.
const QString kCategory = QStringLiteral("MainWindow");

// Returns at most the first 30 characters of the clip's title, for progress and log text. An
// out-of-range index, stale or negative, yields an empty string rather than reaching clips.at. For
// example, a 45-character title gives its first 30 characters.
QString titleHead(const ProjectContext *project, int clipIndex)
{
    if (clipIndex < 0 || clipIndex >= project->clips.size())
        return {};
    return project->clips.at(clipIndex).title.left(30);
}

} // namespace

// Wires the framing controller, clip list, preview, export panel and export service to this
// window. It also seeds the panel's loudness, emphasis and safe-area toggles from AppSettings, and
// the lambdas below write each later change straight back to AppSettings.
void MainWindow::setupExportConnections()
{
    m_framing = new FramingController(m_project, m_clipList, m_preview, m_exportPanel, m_exportService, this);
    connect(m_framing, &FramingController::clipChanged, this, &MainWindow::scheduleProjectSave);
    connect(m_clipList, &ClipListPanel::exportSelectionChanged, m_exportPanel,
            &ExportSettingsPanel::setSelectedClipCount);
    connect(m_preview, &VideoPreviewWidget::clipTrimCommitted, this, &MainWindow::onClipTrimCommitted);
    connect(m_preview, &VideoPreviewWidget::clipTrimResetRequested, this, &MainWindow::onClipTrimReset);
    connect(m_exportPanel, &ExportSettingsPanel::settingsChanged, this, &MainWindow::updatePreviewOptions);
    connect(m_exportPanel, &ExportSettingsPanel::exportRequested, this, &MainWindow::onExportRequested);
    connect(m_exportPanel, &ExportSettingsPanel::cancelRequested, this, &MainWindow::onCancelExport);
    // Loudness is seeded only when a choice was stored before; otherwise the panel keeps its own
    // default.
    if (AppSettings::hasLoudnessChoice())
        m_exportPanel->setLoudnessChoice(AppSettings::normaliseLoudness());
    m_exportPanel->setEmphasisChoice(AppSettings::emphasiseKeyWords());
    m_exportPanel->setSafeAreaChoice(AppSettings::captionsInSafeArea());
    connect(m_exportPanel, &ExportSettingsPanel::emphasisChosen, this, [](bool on) { AppSettings::setEmphasiseKeyWords(on); });
    connect(m_exportPanel, &ExportSettingsPanel::safeAreaChosen, this, [](bool on) { AppSettings::setCaptionsInSafeArea(on); });
    connect(m_exportPanel, &ExportSettingsPanel::loudnessChosen, this, [](bool on) {
        AppSettings::setNormaliseLoudness(on);
    });
    connect(m_exportService, &VideoExportService::clipExportStarted, this, &MainWindow::onClipExportStarted);
    connect(m_exportService, &VideoExportService::clipExportProgress, this, &MainWindow::onClipExportProgress);
    connect(m_exportService, &VideoExportService::clipExportFinished, this,
            &MainWindow::onClipExportFinished);
    connect(m_exportService, &VideoExportService::batchFinished, this, &MainWindow::onBatchFinished);
    // A verification result sets the clip's exportVerified flag and refreshes its card. A failure
    // is also collected as a "clip N: reason" line, with N 1-based, for onBatchFinished to append
    // to its message. Indices outside the clip list are dropped.
    connect(m_exportService, &VideoExportService::clipVerified, this,
            [this](int clipIndex, bool passed, const QString &reason) {
                if (clipIndex < 0 || clipIndex >= m_project->clips.size())
                    return;
                ClipInfo &clip = m_project->clips[clipIndex];
                clip.exportVerified = passed;
                m_clipList->updateClipAt(clipIndex, clip);
                if (!passed)
                    m_exportCheckFailures << tr("片段 %1：%2").arg(QString::number(clipIndex + 1), reason);
            });
    // The panel starts at zero selected clips until the clip list emits its first
    // exportSelectionChanged.
    m_exportPanel->setSelectedClipCount(0);
}

// The checks run in a fixed order: a selection, no batch already running, an output directory,
// then a signed-in user. It then asks for confirmation with a summary, resets the per-batch state
// and hands the batch to the framing controller. The export service only starts from the callback
// given to runExport.
void MainWindow::onExportRequested()
{
    const QList<int> selection = m_clipList->selectedIndices();
    AppLogger::instance()->log(kCategory, tr("导出请求，已选片段数=%1").arg(selection.size()));
    if (selection.isEmpty()) {
        showMessageBox({QMessageBox::Information, tr("提示"), tr("请先选择要导出的片段"), {}, 0, false});
        return;
    }
    if (isExportRunning()) {
        showMessageBox({QMessageBox::Information, tr("提示"), tr("已有导出任务正在执行，请稍候。"), {}, 0, false});
        return;
    }
    const QString ratio = m_exportPanel->selectedAspectRatio();
    const QString style = m_exportPanel->selectedSubtitleStyle();
    const bool subtitles = m_exportPanel->subtitlesEnabled();
    const bool blurFill = m_exportPanel->blurBackgroundEnabled();
    const bool watermark = m_exportPanel->watermarkEnabled();
    const QString outputDir = AppSettings::exportDirectory();
    if (outputDir.isEmpty()) {
        showWarning(tr("提示"), tr("请先指定输出目录。"));
        return;
    }
    if (!isSignedIn()) {
        const int answer = showMessageBox({QMessageBox::Information,
                                           tr("需要登录"),
                                           tr("请先使用 Google 登录后再导出片段。"),
                                           {{tr("登录"), QMessageBox::AcceptRole},
                                            {tr("取消"), QMessageBox::RejectRole}},
                                           0,
                                           false});
        // Only answer 0, the first listed button, opens sign-in; either way no export starts.
        if (answer == 0)
            onLoginClicked();
        return;
    }

    // The one chosen mode both words the summary's crop line and is passed to startBatchExport, so
    // the user confirms the mode that actually runs.
    const VideoExportService::CropMode mode =
        ExportModeRule::choose(*m_project, selection, ratio, subtitles, blurFill, watermark);

    const QString yes = tr("是");
    const QString no = tr("否");
    const QString crop = mode == VideoExportService::CropMode::PreciseEncode
                             ? tr("精确重编码（将应用画面比例、字幕、水印、模糊背景）")
                             : tr("快速裁剪（不重编码）。入出点可能对齐到关键帧，与预览可能有少量偏差");
    const QString summary =
        tr("即将导出 %1 个片段\n\n画面比例: %2\n裁剪: %3\n字幕: %4 (%5)\n模糊背景: %6\n水印: %7\n输出目录: %8\n\n是否开始导出？")
            .arg(QString::number(selection.size()), ratio, crop, subtitles ? yes : no, style,
                 blurFill ? yes : no, watermark ? QStringLiteral("Made with Tovaly") : tr("无"), outputDir);
    const int answer = showMessageBox({QMessageBox::Question,
                                       tr("确认导出"),
                                       summary,
                                       {{tr("是"), QMessageBox::YesRole}, {tr("取消"), QMessageBox::RejectRole}},
                                       0,
                                       false});
    // Only the first button starts the batch; any other answer leaves all export state untouched.
    if (answer != 0)
        return;

    // The cancel flag and the check failures are reset before anything can emit. Leftovers from
    // the previous batch would otherwise shape this batch's result message.
    m_exportCancelConfirmed = false;
    m_exportCheckFailures.clear();
    m_exportPanel->setExporting(true);
    // The header bar, the overlay and the panel all show one figure: the batch's percentage.
    m_exportClipsDone = 0;
    // A provisional total from the selection, replaced by the service's own count at the first
    // clipExportStarted.
    m_exportClipsTotal = int(selection.size());
    // The range is set explicitly because onBatchFinished leaves the bar at 0..0, its busy form.
    m_headerProgress->setRange(0, 100);
    m_headerProgress->setValue(0);
    m_headerProgress->show();
    updateWorkButtonsEnabled();
    m_busyOverlay->showBusy(tr("正在导出片段"), tr("准备导出 %1 个片段…").arg(selection.size()), true);
    // Qt::UniqueConnection keeps repeated exports from stacking duplicate connections to the
    // overlay's Cancel.
    connect(m_busyOverlay, &BusyOverlayWidget::cancelRequested, this, &MainWindow::onCancelExport,
            Qt::UniqueConnection);

    // Loudness and caption settings are pushed to the service beforehand, since startBatchExport
    // takes no such arguments.
    m_exportService->setLoudnessNormalisation(m_exportPanel->loudnessEnabled(), LoudnessPass::kTargetLufs);
    m_exportService->setCaptionLook(m_exportPanel->safeAreaEnabled(), m_exportPanel->emphasisEnabled());
    // With "follow" the ticked clips are analysed first (progress on their cards).
    m_framing->runExport(selection, ratio, [this, selection, outputDir, ratio, style, subtitles, mode, blurFill,
                                            watermark] {
        m_exportService->startBatchExport(m_project, selection, outputDir, ratio, style, subtitles, mode,
                                          blurFill, watermark);
    });
}

// current is 1-based, so the clips done are current − 1, floored at 0. For current 3 of 5 that
// gives 2 done, and batchPercent(2, 5, 0) is the figure shared by the header bar, panel and
// overlay.
void MainWindow::onClipExportStarted(int clipIndex, int current, int total)
{
    m_exportClipsDone = std::max(current - 1, 0);
    m_exportClipsTotal = total;
    const int overall = VideoExportService::batchPercent(m_exportClipsDone, total, 0);
    m_headerProgress->setRange(0, 100);
    m_headerProgress->setValue(overall);
    const QString title = titleHead(m_project, clipIndex);
    m_exportPanel->setProgress(overall, tr("导出中 %1/%2").arg(current).arg(total));
    m_exportPanel->setClipProgressText(tr("正在处理: %1").arg(title));
    m_busyOverlay->updateProgress(overall, 100,
                                  tr("导出中 %1/%2 — %3").arg(QString::number(current), QString::number(total), title));
}

// The clip's percent is folded into the batch figure using the done count saved by
// onClipExportStarted. Signals arriving after the batch has ended are dropped by the running
// check.
void MainWindow::onClipExportProgress(int, int percent)
{
    if (!isExportRunning())
        return;
    const int overall = VideoExportService::batchPercent(m_exportClipsDone, m_exportClipsTotal, percent);
    m_headerProgress->setValue(overall);
    m_exportPanel->setProgress(overall, QString());
    m_busyOverlay->updateProgress(overall, 100, tr("导出进度 %1%").arg(overall));
}

// Only logs; the user sees one result per batch, from onBatchFinished.
void MainWindow::onClipExportFinished(int clipIndex, bool success, const QString &)
{
    const QString title = titleHead(m_project, clipIndex);
    AppLogger::instance()->log(kCategory, success ? tr("片段导出成功: %1").arg(title)
                                                  : tr("片段导出失败: %1").arg(title));
}

// The overlay is dismissed so the question is visible. A "no" brings it back with an empty detail,
// which the next progress signal refills.
void MainWindow::onCancelExport()
{
    if (!isExportRunning())
        return;
    m_busyOverlay->dismiss();
    const int answer = showMessageBox({QMessageBox::Question,
                                       tr("取消导出"),
                                       tr("确定要取消当前导出吗？已完成的文件不会被删除。"),
                                       {{tr("是"), QMessageBox::YesRole}, {tr("否"), QMessageBox::NoRole}},
                                       0,
                                       false});
    // The batch may have ended while the question was open; its result has been reported then.
    if (!isExportRunning())
        return;
    // The flag is set before cancelling so onBatchFinished reports a cancellation rather than a
    // failure for the stopped clip.
    if (answer == 0) {
        m_exportCancelConfirmed = true;
        m_exportControl.cancel();
        return;
    }
    m_busyOverlay->showBusy(tr("正在导出片段"), QString(), true);
}

// Maps failureKind to the text shown: 1 no write permission on the folder, 2 FFmpeg could not
// start, 3 FFmpeg started but did not finish writing, and 4 the output failed its check and was
// deleted. Any other value, 0 included, points to the debug log.
QString MainWindow::failureReason(int failureKind) const
{
    switch (failureKind) {
    case 1:
        return tr("导出文件夹没有写入权限。这是文件夹权限问题，不是程序故障。\n请在「设置 → 导出文件夹」中更换目录，或取消该文件夹的只读限制。");
    case 2:
        return tr("无法启动 FFmpeg。这是程序组件问题，不是文件夹权限问题。\n请确认程序自带的 ffmpeg 可用，并查看调试日志。");
    case 3:
        return tr("导出处理失败。这是程序问题，不是文件夹权限问题。\nFFmpeg 已启动，但没有完成写入。请查看调试日志。");
    case 4:
        return tr("导出的文件没有通过检查，已被删除。这是处理问题，不是文件夹权限问题。");
    default:
        return tr("请查看调试日志了解原因。");
    }
}

// All export UI is reset first, whatever the outcome, and then one message is chosen: cancelled,
// all succeeded, all failed, or partial. While the window is closing during an export, the reset
// still happens but no message is shown and no folder is opened.
void MainWindow::onBatchFinished(int successCount, int failCount, const QString &outputDir, int failureKind)
{
    // Read and cleared together, so the next batch starts uncancelled.
    const bool cancelled = m_exportCancelConfirmed;
    m_exportCancelConfirmed = false;
    m_exportPanel->setExporting(false);
    m_headerProgress->hide();
    // Back to the busy animation the next generate flow expects.
    m_headerProgress->setRange(0, 0);
    m_busyOverlay->dismiss();
    updateWorkButtonsEnabled();
    if (m_closingDuringExport)
        return;

    if (cancelled) {
        // The clip stopped by the user is not a failure worth a failure message.
        showMessageBox({QMessageBox::Information, tr("提示"), tr("导出已取消"), {}, 0, false});
    } else if (failCount == 0) {
        AppLogger::instance()->event(
            QStringLiteral("export_batch_success"),
            QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("success"), successCount},
                                                        {QStringLiteral("fail"), 0}})
                                  .toJson(QJsonDocument::Compact)));
        showMessageBox({QMessageBox::Information, tr("导出完成"),
                        tr("全部 %1 个片段导出成功！\n\n保存位置: %2").arg(QString::number(successCount), outputDir),
                        {}, 0, false});
    } else {
        // Files that ffmpeg wrote but that failed their check are named with their reasons; an
        // output that would have replaced the source is named as such.
        const QStringList refused = m_exportService->refusedOutputs();
        // Refused outputs with failureKind 0 leave out the generic log hint, since the named list
        // explains them. With a non-empty list and kind 0, reason is the list alone; with kind 1
        // it is the list, a blank line, then the permission text.
        QString reason = refused.isEmpty() || failureKind != 0 ? failureReason(failureKind) : QString();
        if (!refused.isEmpty()) {
            const QString named = tr("导出文件与源视频是同一个文件，已跳过，源视频未被改动：\n%1")
                                      .arg(refused.join(QLatin1Char('\n')));
            reason = reason.isEmpty() ? named : named + QStringLiteral("\n\n") + reason;
        }
        if (!m_exportCheckFailures.isEmpty()) {
            // The check-failure explanation is added unless kind 4 already put it in reason; the
            // per-clip lines always follow.
            if (failureKind != 4)
                reason += QLatin1Char('\n') + failureReason(4);
            reason += QLatin1Char('\n') + m_exportCheckFailures.join(QLatin1Char('\n'));
        }
        if (successCount <= 0) {
            showMessageBox({QMessageBox::Critical, tr("导出失败"),
                            tr("所有 %1 个片段导出失败。\n\n%2\n\n当前目录: %3")
                                .arg(QString::number(failCount), reason, outputDir),
                            {}, 0, false});
        } else {
            showMessageBox({QMessageBox::Warning, tr("导出部分完成"),
                            tr("导出完成: %1 成功, %2 失败\n\n%3\n\n保存位置: %4")
                                .arg(QString::number(successCount), QString::number(failCount),
                                     reason, outputDir),
                            {}, 0, false});
        }
    }
    // The folder opens whenever at least one file was written, including partial and cancelled
    // batches.
    if (successCount > 0)
        QDesktopServices::openUrl(QUrl::fromLocalFile(outputDir));
}
