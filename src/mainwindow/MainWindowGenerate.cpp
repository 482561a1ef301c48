// Generate: one user action that transcribes the video afresh and then has the transcript
// analysed into recommended clips, behind the busy overlay.
#include "MainWindow.h"

#include <algorithm>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "analysis/AiAnalysisService.h"
#include "analysis/ApiService.h"
#include "analysis/AnalysisPrerequisites.h"
#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "diagnostics/AppLogger.h"
#include "mainwindow/BusyOverlayWidget.h"
#include "widgets/MessageBoxRequest.h"
#include "widgets/TranscriptEditorPanel.h"
#include "transcription/TranscriptionService.h"

namespace {

const QString kCategory = QStringLiteral("MainWindow");

} // namespace

// The checks run in order: audio present, signed in, analysis prerequisites, then a transcription
// route. It then marks the combined flow pending and starts transcription. onTranscriptionFinished
// continues into AI analysis only while that flag holds.
void MainWindow::onStartAnalysis()
{
    // Known from the import probe: without sound there is nothing to transcribe, so say so before
    // anything starts (or asks the user to sign in).
    if (m_project->source.valid && !m_project->source.hasAudio && !m_project->videoPath.isEmpty()) {
        AppLogger::instance()->log(kCategory, QStringLiteral("onStartAnalysis: the video has no audio track"));
        showMessageBox({QMessageBox::Information,
                        tr("无法生成推荐片段"),
                        tr("这个视频没有音轨，无法转写语音，因此不能生成推荐片段。\n请导入带有声音的视频。"),
                        {},
                        0,
                        false});
        return;
    }
    if (!isSignedIn()) {
        const int answer = showMessageBox({QMessageBox::Information,
                                           tr("需要登录"),
                                           tr("请先使用 Google 登录后再生成推荐片段。"),
                                           {{tr("去登录"), QMessageBox::AcceptRole},
                                            {tr("取消"), QMessageBox::RejectRole}},
                                           0,
                                           false});
        if (answer == 0)
            onLoginClicked();
        return;
    }
    QString error;
    if (!validateAnalysisConfig(&error)) {
        showWarning(tr("无法开始分析"), error);
        return;
    }
    // No warning here: validateTranscriptionConfig shows its own message.
    if (!validateTranscriptionConfig())
        return;

    showHeaderBusy();
    // The transcription and cancel handlers read this flag to treat the run as part of the
    // combined flow, and onTranscriptionFinished reads it to chain into analysis.
    m_combinedFlowPending = true;
    updateWorkButtonsEnabled();
    m_busyOverlay->showBusy(tr("正在生成推荐片段"), tr("正在转写语音…"), true);
    // The overlay's one Cancel serves export too: each handler ignores a flow that is not its own.
    connect(m_busyOverlay, &BusyOverlayWidget::cancelRequested, this, &MainWindow::onCancelGenerate,
            Qt::UniqueConnection);

    const QString language = AppSettings::whisperLanguage().trimmed();
    AppLogger::instance()->log(kCategory,
                               tr("开始合并流程：先转写再 AI 分析（语言=%1）")
                                   .arg(language.isEmpty() ? QStringLiteral("auto") : language));
    m_workflowStatusLabel->setText(tr("状态：正在转写语音…"));
    updateStatusBar(tr("正在转写语音…"));
    // Always afresh, also when the project already holds a transcript.
    m_transcription->startTranscription(m_project);
}

bool MainWindow::validateAnalysisConfig(QString *error)
{
    return AnalysisPrerequisites::check(sessionIdToken(), error);
}

// Either a configured local Whisper or a non-blank API key is enough, and a whitespace-only key
// counts as blank. The message appears only when both are missing.
bool MainWindow::validateTranscriptionConfig()
{
    const bool local = AppSettings::isLocalTranscriptionConfigured();
    const bool cloud = !AppSettings::whisperApiKey().trimmed().isEmpty();
    if (!local && !cloud) {
        showMessageBox({QMessageBox::Information,
                        tr("需要语音转写"),
                        tr("生成推荐片段前需先转写语音。\n本地 Whisper 未配置且 Whisper API Key 为空。\n"
                           "请在「设置 → 基础设置」中配置本地 Whisper 路径或填写 OpenAI Whisper API Key。"),
                        {},
                        0,
                        false});
    }
    return local || cloud;
}

void MainWindow::onTranscriptionProgress(const QString &text)
{
    updateStatusBar(text);
    if (m_combinedFlowPending || isTranscribing()) {
        m_workflowStatusLabel->setText(tr("状态：正在转写语音…"));
        // A new step: no figure until the step reports one.
        m_busyOverlay->updateProgress(0, 0, text);
    }
}

void MainWindow::onTranscriptionProgressValue(int percent, int secondsLeft, const QString &detail)
{
    Q_UNUSED(secondsLeft);
    // Progress from a transcription that is neither part of the flow nor running is dropped.
    if (!m_combinedFlowPending && !isTranscribing())
        return;
    // A negative percent means no figure yet: -1 becomes updateProgress(0, 0, detail), while 40
    // becomes (40, 100).
    m_busyOverlay->updateProgress(std::max(percent, 0), percent >= 0 ? 100 : 0, detail);
    updateStatusBar(detail);
}

void MainWindow::onTranscriptionFinished(bool success, const QString &message)
{
    AppLogger::instance()->log(kCategory, QStringLiteral("onTranscriptionFinished success=%1, msg=%2")
                                              .arg(success ? 1 : 0)
                                              .arg(message));
    refreshTranscriptStatus();
    updateWorkButtonsEnabled();

    // Only success inside the pending flow continues. The editor reloads first so it shows the
    // fresh transcript while analysis runs.
    if (m_combinedFlowPending && success) {
        AppLogger::instance()->log(kCategory, tr("转写完成，继续 AI 分析"));
        m_transcriptEditor->loadTranscript();
        startAiAnalysisInternal();
        return;
    }

    // Whether the flow was still pending or not, the overlay and the header bar go now.
    const bool inFlow = m_combinedFlowPending;
    endGenerateFlow();
    refreshWorkflowStatus();
    if (success) {
        updateStatusBar(message);
        return;
    }
    showWarning(tr("转写失败"),
                inFlow ? tr("转写失败，无法继续 AI 分析。\n%1").arg(message) : message);
    updateStatusBar(tr("转写失败: %1").arg(message));
    m_workflowStatusLabel->setText(tr("状态：转写失败"));
}

// The log records the provider's name and whether a token is present, never the token itself.
void MainWindow::startAiAnalysisInternal()
{
    const QString token = sessionIdToken().trimmed();
    AppLogger::instance()->log(
        kCategory, tr("startAiAnalysisInternal 提供方=%1，凭证就绪=%2")
                       .arg(AppSettings::providerDisplayName(AiAnalysisProvider::Gemini),
                            token.isEmpty() ? tr("否") : tr("是")));
    m_workflowStatusLabel->setText(tr("状态：正在 AI 分析…"));
    updateStatusBar(tr("正在 AI 分析…"));
    showHeaderBusy();
    // The About field's current text goes to the API service before analysis starts.
    m_apiService->setAbout(m_aboutEdit->text());
    // Always through the service's proxy, whatever provider the settings name.
    m_aiAnalysis->startAnalysis(AiAnalysisProvider::Gemini, token);
    updateWorkButtonsEnabled();
    // The overlay detail changes only inside the combined flow.
    if (m_combinedFlowPending)
        m_busyOverlay->updateDetail(tr("正在 AI 分析文字稿…"));
}

void MainWindow::onAnalysisProgress(const QString &text)
{
    updateStatusBar(text);
    m_workflowStatusLabel->setText(tr("状态：正在 AI 分析…"));
    m_busyOverlay->updateDetail(text);
}

void MainWindow::onAnalysisFinished(bool success, const QString &message)
{
    AppLogger::instance()->log(kCategory, QStringLiteral("onAnalysisFinished success=%1, msg=%2")
                                              .arg(success ? 1 : 0)
                                              .arg(message));
    // The flow ends whatever the outcome; a success also logs how many clips the project now
    // holds.
    endGenerateFlow();
    refreshTranscriptStatus();
    refreshWorkflowStatus();
    if (success) {
        AppLogger::instance()->event(
            QStringLiteral("ai_analysis_success"),
            QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("clip_count"),
                                                         int(m_project->clips.size())}})
                                  .toJson(QJsonDocument::Compact)));
        updateStatusBar(message);
        return;
    }
    showWarning(tr("分析失败"), message);
    updateStatusBar(tr("分析失败: %1").arg(message));
    m_workflowStatusLabel->setText(tr("状态：分析失败"));
}

void MainWindow::onCancelGenerate()
{
    // Any of three states counts as a generate run, so a Cancel from the shared overlay during an
    // export returns here without effect.
    const bool analysing = m_project->stage() == ProjectContext::Stage::Analyzing;
    if (!m_combinedFlowPending && !isTranscribing() && !analysing)
        return;
    AppLogger::instance()->log(kCategory, QStringLiteral("generate cancelled by the user"));
    // Quiet ends: neither service reports a failure for a run it was told to stop. The transcript
    // and the clips stay what they were before the step that was stopped.
    m_transcription->cancel();
    if (analysing)
        m_aiAnalysis->cancel();
    endGenerateFlow();
    refreshTranscriptStatus();
    refreshWorkflowStatus();
    updateStatusBar(tr("已取消生成推荐片段"));
}

// Shared teardown for success, failure and cancel. It clears the pending flag and hides the header
// bar and overlay, but status labels stay with the callers.
void MainWindow::endGenerateFlow()
{
    m_combinedFlowPending = false;
    m_headerProgress->hide();
    m_busyOverlay->dismiss();
    updateWorkButtonsEnabled();
}
