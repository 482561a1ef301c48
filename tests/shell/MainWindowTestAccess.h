/*
 * Gives tests direct access to a MainWindow's private widgets, services and state, and replaces
 * the window's dialog callbacks with recording stubs. The getters read the window's m_ members on
 * each call and return its own pointers, so they reflect whatever the window holds at that moment.
 * The answer... and choose... methods replace m_confirmQuit, m_chooseDirectory, m_messageBox and
 * m_chooseOpenFile with lambdas. These lambdas write what was asked into caller-owned variables
 * and return fixed answers, so flows run without modal boxes. Install them before triggering a
 * flow, and keep the pointed-to variables alive as long as the window may call them.
 */
#pragma once

#include <functional>

#include <QAction>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>

#include "analysis/AiAnalysisService.h"
#include "analysis/ApiService.h"
#include "widgets/ClipCardWidget.h"
#include "widgets/ClipListPanel.h"
#include "mainwindow/BusyOverlayWidget.h"
#include "mainwindow/MainWindow.h"
#include "widgets/MessageBoxRequest.h"
#include "media/ThumbnailService.h"
#include "widgets/TranscriptEditorPanel.h"
#include "transcription/TranscriptionService.h"
#include "update/UpdateCheckService.h"
#include "update/UpdateDialog.h"
#include "media/VideoExportService.h"
#include "widgets/ExportSettingsPanel.h"
#include "widgets/ThumbnailTimelineWidget.h"
#include "widgets/VideoDropArea.h"
#include "widgets/VideoPreviewWidget.h"

// Reaches the window's private widgets and services and answers the boxes it would open.
class MainWindowTestAccess
{
public:
    // Holds only a reference, so the window must outlive this object.
    explicit MainWindowTestAccess(MainWindow &window)
        : w(window)
    {
    }

    QList<QAction *> allActions() const
    {
        // Fixed order of eight actions; the open-project action is not in this list and has its
        // own getter.
        return {w.m_basicSettingsAction, w.m_languageAction, w.m_exportDirAction, w.m_feedbackAction,
                w.m_quitAction,          w.m_importAction,   w.m_checkUpdateAction, w.m_aboutAction};
    }
    QList<QMenu *> menus() const { return {w.m_settingsMenu, w.m_fileMenu, w.m_helpMenu}; }
    QSplitter *mainSplitter() const { return w.m_mainSplitter; }
    QSplitter *horizontalSplitter() const { return w.m_horizontalSplitter; }
    QSplitter *centerSplitter() const { return w.m_centerSplitter; }
    QSplitter *rightSplitter() const { return w.m_rightSplitter; }
    ExportSettingsPanel *exportPanel() const { return w.m_exportPanel; }
    VideoPreviewWidget *preview() const { return w.m_preview; }
    VideoExportService *exportService() const { return w.m_exportService; }
    QWidget *logContainer() const { return w.m_logContainer; }
    QPlainTextEdit *logView() const { return w.m_logView; }
    QLabel *statusLabel() const { return w.m_statusLabel; }
    QPushButton *accountButton() const { return w.m_accountButton; }
    QLabel *workflowStatus() const { return w.m_workflowStatusLabel; }
    QLabel *transcriptStatus() const { return w.m_transcriptStatusLabel; }
    QPushButton *generateButton() const { return w.m_generateButton; }
    QProgressBar *headerProgress() const { return w.m_headerProgress; }
    VideoDropArea *dropArea() const { return w.m_dropArea; }
    ThumbnailTimelineWidget *thumbnailStrip() const { return w.m_thumbnailStrip; }
    ClipListPanel *clipList() const { return w.m_clipList; }
    TranscriptEditorPanel *transcriptEditor() const { return w.m_transcriptEditor; }
    ThumbnailService *thumbnailService() const { return w.m_thumbnailService; }
    TranscriptionService *transcription() const { return w.m_transcription; }
    ApiService *apiService() const { return w.m_apiService; }
    UpdateCheckService *updateService() const { return w.m_updateService; }
    UpdateDialog *updateDialog() const { return w.m_updateDialog; }
    int currentClipIndex() const { return w.m_currentClipIndex; }
    bool combinedFlowPending() const { return w.m_combinedFlowPending; }
    QAction *action(const char *name) const
    {
        // Rebuilt on each call; names missing from the table, such as the quit or language
        // actions, are not reachable here.
        const QHash<QString, QAction *> actions{{"import", w.m_importAction},
                                                {"feedback", w.m_feedbackAction},
                                                {"basicSettings", w.m_basicSettingsAction},
                                                {"checkUpdate", w.m_checkUpdateAction},
                                                {"exportDir", w.m_exportDirAction},
                                                {"about", w.m_aboutAction}};
        // QHash::value returns nullptr for an unknown name, so a misspelt name gives a null action
        // rather than failing.
        return actions.value(QString::fromLatin1(name));
    }

    // 'asked' is written through on every call, so it must outlive any quit request the window
    // makes.
    void answerQuitWith(bool yes, int *asked)
    {
        w.m_confirmQuit = [yes, asked](const QString &title, const QString &) {
            ++*asked;
            // An empty title turns even a yes into no: with yes=true and title "" the window sees
            // false.
            return yes && !title.isEmpty();
        };
    }
    void chooseDirectory(const QString &answer, QString *startSeen)
    {
        // Records only the start directory offered; the title is ignored and 'answer' is returned
        // unchanged on every call.
        w.m_chooseDirectory = [answer, startSeen](const QString &, const QString &start) {
            *startSeen = start;
            return answer;
        };
    }
    // Every box the flows open is recorded and answered by 'answer' (the index of the button).
    void answerBoxes(QList<MessageBoxRequest> *seen, std::function<int(const MessageBoxRequest &)> answer = {})
    {
        // Without 'answer' each box gets 0, the first button; 'seen' keeps every request in the
        // order the window raised them.
        w.m_messageBox = [seen, answer](const MessageBoxRequest &request) {
            seen->append(request);
            return answer ? answer(request) : 0;
        };
    }
    void chooseOpenFile(const QString &answer, QStringList *titlesSeen = nullptr)
    {
        // 'titlesSeen' is optional; when null the titles are simply not recorded.
        w.m_chooseOpenFile = [answer, titlesSeen](const QString &title, const QString &, const QString &) {
            if (titlesSeen)
                titlesSeen->append(title);
            return answer;
        };
    }
    QAction *openProjectAction() const { return w.m_openProjectAction; }
    QMenu *recentProjectsMenu() const { return w.m_recentProjectsMenu; }
    // Starts transcription on the window's current project directly, without going through the
    // window's own handlers.
    void startTranscriptionOutsideTheFlow() { w.m_transcription->startTranscription(w.m_project); }

private:
    MainWindow &w;
};
