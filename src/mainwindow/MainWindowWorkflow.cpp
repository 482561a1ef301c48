// The workflow controller's wiring and the state it shows: stage display, status texts, the
// generate button and what may be started while work runs.
#include "MainWindow.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "analysis/AiAnalysisService.h"
#include "widgets/ClipListPanel.h"
#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "cloud/AuthService.h"
#include "diagnostics/AppLogger.h"
#include "mainwindow/BusyOverlayWidget.h"
#include "widgets/MessageBoxRequest.h"
#include "media/ThumbnailService.h"
#include "media/VideoExportService.h"
#include "media/VideoImporter.h"
#include "widgets/TranscriptEditorPanel.h"
#include "transcription/TranscriptionService.h"
#include "widgets/VideoDropArea.h"
#include "widgets/VideoPreviewWidget.h"

void MainWindow::setupConnections()
{
    connect(m_dropArea, &VideoDropArea::fileSelected, this, &MainWindow::onFileSelected);
    connect(m_importer, &VideoImporter::importFinished, this, &MainWindow::onImportFinished);
    connect(m_generateButton, &QPushButton::clicked, this, &MainWindow::onStartAnalysis);
    connect(m_aiAnalysis, &AiAnalysisService::analysisFinished, this, &MainWindow::onAnalysisFinished);
    connect(m_aiAnalysis, &AiAnalysisService::analysisProgress, this, &MainWindow::onAnalysisProgress);
    connect(m_clipList, &ClipListPanel::clipSelected, this, &MainWindow::onClipSelected);
    connect(m_exportService, &VideoExportService::progressMessage, this, &MainWindow::updateStatusBar);
    // The stage is passed on as an int; onStageChanged casts it back to ProjectContext::Stage.
    connect(m_project, &ProjectContext::stageChanged, this,
            [this](ProjectContext::Stage stage) { onStageChanged(int(stage)); });
    connect(m_project, &ProjectContext::transcriptUpdated, this, &MainWindow::onTranscriptUpdated);
    connect(m_thumbnailService, &ThumbnailService::finished, this, &MainWindow::onThumbnailsFinished);
    connect(m_thumbnailService, &ThumbnailService::progressMessage, this, &MainWindow::updateStatusBar);
    connect(m_transcription, &TranscriptionService::progressMessage, this,
            &MainWindow::onTranscriptionProgress);
    connect(m_transcription, &TranscriptionService::progressValue, this,
            &MainWindow::onTranscriptionProgressValue);
    connect(m_transcription, &TranscriptionService::finished, this,
            &MainWindow::onTranscriptionFinished);
    connect(m_project, &ProjectContext::clipsUpdated, this, &MainWindow::onClipsUpdated);
    setupExportConnections();

    AppLogger *logger = AppLogger::instance();
    // Lines are appended to the log view even while its container is hidden.
    connect(logger, &AppLogger::messageLogged, this, &MainWindow::appendLogLine);
    // Whatever the switch says, the bottom log area stays folded; the lines still arrive.
    connect(logger, &AppLogger::enabledChanged, this, [this] { m_logContainer->hide(); });
    setupAccountConnections();

    // Auto-login starts only after setupAccountConnections has wired the account handlers. The
    // login button is then drawn from the state at that moment.
    m_authService->tryAutoLogin();
    updateLoginButton();
}

bool MainWindow::isTranscribing() const
{
    return m_transcription->isRunning();
}

// Import is locked while a combined flow is pending or transcription is running. The service and
// the stage are both consulted, so either one reporting transcription locks it. Exporting does not
// lock import.
bool MainWindow::isImportLocked() const
{
    const ProjectContext::Stage stage = m_project->stage();
    return m_combinedFlowPending || isTranscribing() || stage == ProjectContext::Stage::Transcribing
           || stage == ProjectContext::Stage::Analyzing;
}

bool MainWindow::isSignedIn() const
{
    // The session callbacks may be unset: an unset isLoggedIn counts as signed out, and an unset
    // token callback yields an empty string.
    return m_sessionControl.isLoggedIn && m_sessionControl.isLoggedIn();
}

QString MainWindow::sessionIdToken() const
{
    return m_sessionControl.currentIdToken ? m_sessionControl.currentIdToken() : QString();
}

// Every box in the window goes through m_messageBox; its int result is returned unchanged.
int MainWindow::showMessageBox(const MessageBoxRequest &request)
{
    return m_messageBox(request);
}

void MainWindow::showWarning(const QString &title, const QString &text)
{
    showMessageBox({QMessageBox::Warning, title, text, {}, 0, false});
}

void MainWindow::showHeaderBusy()
{
    // A 0..0 range turns the bar into a busy indicator with no percentage.
    m_headerProgress->setRange(0, 0);
    m_headerProgress->show();
}

void MainWindow::onStageChanged(int stage)
{
    using Stage = ProjectContext::Stage;
    AppLogger::instance()->log(QStringLiteral("ProjectContext"), tr("阶段变更 stage=%1").arg(stage));
    // The busy stages (transcribing, analyzing) write the workflow label directly and show the
    // busy bar. Ready and Error recompute the label from project state and hide the bar. Completed
    // hides the bar. The other stages leave both as they are.
    switch (Stage(stage)) {
    case Stage::Idle:
        showTranslatedStatus([this] { return tr("就绪"); });
        break;
    case Stage::Importing:
        showTranslatedStatus([this] { return tr("正在导入视频..."); });
        break;
    case Stage::Transcribing:
        showTranslatedStatus([this] { return tr("正在语音转文字..."); });
        m_workflowStatusLabel->setText(tr("状态：正在转写语音…"));
        showHeaderBusy();
        break;
    case Stage::Analyzing:
        showTranslatedStatus([this] { return tr("正在 AI 分析高光片段..."); });
        m_workflowStatusLabel->setText(tr("状态：正在 AI 分析…"));
        showHeaderBusy();
        break;
    case Stage::Ready:
        // For Ready the text reads the clip count from the project, e.g. 5 clips gives "... 5
        // ...".
        showTranslatedStatus([this] { return tr("分析完成 — %1 个推荐片段").arg(m_project->clips.size()); });
        refreshWorkflowStatus();
        m_headerProgress->hide();
        break;
    case Stage::Exporting:
        showTranslatedStatus([this] { return tr("正在导出..."); });
        break;
    case Stage::Completed:
        showTranslatedStatus([this] { return tr("导出完成！"); });
        m_headerProgress->hide();
        break;
    case Stage::Error:
        showTranslatedStatus([this] { return tr("出错了"); });
        refreshWorkflowStatus();
        m_headerProgress->hide();
        break;
    }
    // Runs after every stage change, so the buttons always follow the new stage.
    updateWorkButtonsEnabled();
}

void MainWindow::onTranscriptUpdated()
{
    refreshTranscriptStatus();
    refreshWorkflowStatus();
    // Both labels are updated before the editor and preview reload from the project's transcript.
    m_transcriptEditor->loadTranscript();
    m_preview->refreshPreview();
}

void MainWindow::refreshAiProviderLabel()
{
    const QString modelId = AppSettings::preferredAiModelId().trimmed();
    // An empty or whitespace-only model id means the automatic cloud choice; otherwise the id is
    // shown.
    m_aiProviderLabel->setText(modelId.isEmpty()
                                   ? tr("当前分析：云端自动模型（按服务端顺序/兜底）")
                                   : tr("当前分析：云端模型偏好 %1（失败将自动兜底）").arg(modelId));
}

void MainWindow::refreshTranscriptStatus()
{
    const QString &transcript = m_project->transcript;
    // size() counts UTF-16 code units, not visible characters.
    m_transcriptStatusLabel->setText(transcript.isEmpty()
                                         ? tr("文字稿：未生成")
                                         : tr("文字稿：已就绪（%1 字符）").arg(transcript.size()));
}

void MainWindow::refreshWorkflowStatus()
{
    const bool transcribing = isTranscribing();
    const bool hasVideo = !m_project->videoPath.isEmpty();
    QString text;
    // Checked in priority order: transcription first, then analysis, then clips found, then a
    // loaded video, else no video. Example: a video with 3 clips and nothing running gives the
    // "done (3)" text.
    if (transcribing)
        text = tr("状态：正在转写语音…");
    else if (m_project->stage() == ProjectContext::Stage::Analyzing)
        text = tr("状态：正在 AI 分析…");
    else if (hasVideo && !m_project->clips.isEmpty())
        text = tr("状态：分析完成（%1 个片段）").arg(m_project->clips.size());
    else if (hasVideo)
        text = tr("状态：就绪，可开始生成推荐片段");
    else
        text = tr("状态：请先导入视频");
    m_workflowStatusLabel->setText(text);
}

void MainWindow::updateWorkButtonsEnabled()
{
    using Stage = ProjectContext::Stage;
    const Stage stage = m_project->stage();
    // Exporting is counted here as a busy stage, and isExportRunning is also checked directly.
    const bool busyStage = stage == Stage::Importing || stage == Stage::Transcribing
        || stage == Stage::Analyzing || stage == Stage::Exporting;
    // Generating needs a loaded video and nothing running: no transcription, no export, no busy
    // stage.
    const bool enabled = !isTranscribing() && !m_project->videoPath.isEmpty() && !isExportRunning()
                         && !busyStage;
    m_generateButton->setEnabled(enabled);
    m_generateButton->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);

    const bool importAllowed = !isImportLocked();
    // Importing stays possible during an export, but opening a project or a recent one does not.
    m_importAction->setEnabled(importAllowed);
    m_openProjectAction->setEnabled(importAllowed && !isExportRunning());
    m_recentProjectsMenu->setEnabled(importAllowed && !isExportRunning());
    m_dropArea->setEnabled(importAllowed);
}

void MainWindow::appendLogLine(const QString &line)
{
    m_logView->appendPlainText(line);
    // Keeps the view scrolled to the newest line.
    m_logView->moveCursor(QTextCursor::End);
}
