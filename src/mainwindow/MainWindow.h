#pragma once

#include <functional>

#include <QMainWindow>

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QLineEdit;
class QScrollArea;
class QSplitter;
class AiAnalysisService;
class ApiService;
class AuthService;
class BasicSettingsDialog;
class BusyOverlayWidget;
class ClipListPanel;
class FirestoreService;
class OutboundRecordDialog;
class ExportSettingsPanel;
class FramingController;
class ProjectAutosaver;
class ProjectContext;
class ThumbnailService;
class ThumbnailTimelineWidget;
class TranscriptEditorPanel;
class TranscriptionService;
class UpdateCheckService;
class UpdateDialog;
class VideoDropArea;
class VideoPreviewWidget;
class VideoExportService;
class VideoImporter;
struct AppUpdateInfo;
struct MessageBoxRequest;
struct ProjectOpening;

// The application's single window: menus, the work areas with their splitters, the status bar,
// the debug log view and the busy overlay, with the layout kept across runs. It owns the project
// and the services and drives the work from a chosen video to recommended clips; each flow lives
// in a file of its own (MainWindowImport.cpp, MainWindowGenerate.cpp, ...).
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    static constexpr int kMinimumWidth = 1024;
    static constexpr int kMinimumHeight = 640;
    // Room left under the available area for a window manager's title bar.
    static constexpr int kTitleBarAllowance = 40;
    static constexpr int kDefaultWidth = 1280;
    static constexpr int kDefaultHeight = 942;
    static constexpr int kLogMaximumBlocks = 2500;

    // What the window needs to know of a running export batch; filled from the window's own
    // export service at construction.
    struct ExportControl
    {
        std::function<bool()> isRunning;
        std::function<void()> cancel;
    };

    // The signed-in session as far as the work flows need it. Filled from the sign-in service;
    // until then nobody is signed in.
    struct SessionControl
    {
        std::function<bool()> isLoggedIn;
        std::function<QString()> currentIdToken;
    };

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void setExportControl(ExportControl control);
    bool isExportRunning() const;
    void setSessionControl(SessionControl control);
    // True only while closing the window cancels a running export; the batch result handler
    // shows no result dialog for that batch.
    bool isClosingDuringExport() const { return m_closingDuringExport; }

    ProjectContext *project() const { return m_project; }
    AuthService *authService() const { return m_authService; }
    FirestoreService *firestoreService() const { return m_firestoreService; }
    BusyOverlayWidget *busyOverlay() const { return m_busyOverlay; }

    // The About box's link paragraph; every target is HTML-escaped.
    static QString aboutLinksHtml(const QString &websiteUrl, const QString &privacyUrl,
                                  const QString &termsUrl);
    // The title handed to the platform window. Platforms append the application's display name
    // to a window's title, so a title that starts with it would show the name twice: the name
    // is left for the platform to add.
    static QString nativeWindowTitle(const QString &title, const QString &displayName);
    // The system the program runs on, as the About box names it.
    static QString platformName();
    // The sign-in consent box's informative text; both targets are HTML-escaped.
    static QString loginConsentHtml(const QString &termsUrl, const QString &privacyUrl);

    // Saved projects (MainWindowProject.cpp). Opens a project file; false (after telling the user)
    // when it cannot be read or the window is busy. The file and its video are looked at away
    // from the window's thread; when that takes more than a moment the open finishes later and
    // this returns true.
    bool openProjectFile(const QString &path);
    // Reopens the project of the last run; a file that does not parse is moved aside with one
    // message, any other that cannot be opened stays where it is.
    void reopenLastProject();
    // Imports a video file the way a drop does (the file the desktop entry hands the program).
    void importVideoFile(const QString &path);
    // Turns on saving as you go and the offer to continue a saved project on import; the
    // program's start-up does this, a window made by a test leaves it off unless it asks.
    void enableProjectAutosave(bool enabled) { m_projectAutosaveEnabled = enabled; }
    ProjectAutosaver *projectAutosaver() const { return m_autosaver; }

    // Seconds between two thumbnails of the strip for a video of the given length.
    static int thumbnailIntervalFor(int durationSec);

public slots:
    void updateStatusBar(const QString &text);
    // A status text made again after a language switch (the plain overload keeps its text).
    void showTranslatedStatus(std::function<QString()> text);

    void onFileSelected(const QString &filePath);
    void onImportFinished(bool success, const QString &message);
    void onStartAnalysis();
    void onTranscriptionFinished(bool success, const QString &message);
    void onAnalysisFinished(bool success, const QString &message);
    void onStageChanged(int stage);
    void onClipSelected(int index);
    void onClipTrimCommitted(double start, double end);
    void onClipTrimReset();
    void onExportRequested();
    void onCancelExport();
    void onCancelGenerate();
    void onClipExportStarted(int clipIndex, int current, int total);
    void onClipExportFinished(int clipIndex, bool success, const QString &outputPath);
    void onBatchFinished(int successCount, int failCount, const QString &outputDir, int failureKind);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class MainWindowTestAccess;

    void setupUi();
    void setupMenus();
    QWidget *setupTopArea();
    QWidget *setupLogArea();
    void setupConnections();
    void retranslateUi();
    void applyStyleSheet();

    void saveWindowLayout();
    void restoreWindowLayout();
    void applyInitialExportPanelLayout();
    // Holds the export area to the folded row's height while the settings are folded.
    void fitExportArea();
    void showReviewKeys();
    void restoreGeometryOrDefault();

    void chooseExportDirectory();
    void refreshExportDirAction();
    void showAboutDialog();
    void openBasicSettings();
    void openLanguageSettings();
    void openUserFeedback();
    // What this run sent off the machine (MainWindowRecord.cpp).
    void openOutboundRecord();
    void importVideo();
    // Updates (MainWindowUpdate.cpp).
    void setupUpdateConnections();
    void checkForAppUpdate(bool userInitiated);
    void presentAppUpdate(const AppUpdateInfo &info, bool userInitiated);
    void endUpdateCheckStatus();
    void syncNativeWindowTitle();
    // Account flow (MainWindowAccount.cpp).
    void setupAccountConnections();
    void onLoginClicked();
    void onLogoutClicked();
    void updateLoginButton();
    void onLoginSucceeded(const QString &uid, const QString &email, const QString &displayName);
    void onLoginFailed(const QString &message);
    void onLoginCanceled();
    // A click while the browser is out: offer to give the attempt up, with its address to copy.
    void offerToCancelLogin();
    void onAuthStateChanged(bool loggedIn);
    void onTokenRefreshFailed();
    void showSessionExpiredDialog();
    // Profile flow (MainWindowProfile.cpp).
    void checkUserProfileAndOnboard();
    void createUserProfile(const QString &uid, const QString &role, const QStringList &platforms);

    // Workflow (MainWindowWorkflow.cpp).
    void refreshAiProviderLabel();
    void refreshTranscriptStatus();
    void refreshWorkflowStatus();
    void updateWorkButtonsEnabled();
    void appendLogLine(const QString &line);
    void onTranscriptUpdated();
    bool isTranscribing() const;
    // No new video while the generate flow runs: its result would land on the wrong video.
    bool isImportLocked() const;
    bool isSignedIn() const;
    QString sessionIdToken() const;
    void showHeaderBusy();
    int showMessageBox(const MessageBoxRequest &request);
    void showWarning(const QString &title, const QString &text);

    // Import (MainWindowImport.cpp).
    bool notifyImportBlockedByExport();
    void requestThumbnailStrip();
    void onThumbnailsFinished(bool success);

    // Generate (MainWindowGenerate.cpp).
    bool validateTranscriptionConfig();
    bool validateAnalysisConfig(QString *error);
    void startAiAnalysisInternal();
    void onTranscriptionProgress(const QString &text);
    void onTranscriptionProgressValue(int percent, int secondsLeft, const QString &detail);
    void onAnalysisProgress(const QString &text);
    void endGenerateFlow();

    // Saved projects (MainWindowProject.cpp).
    void setupProjectPersistence();
    void scheduleProjectSave();
    void flushProjectSave();
    void openProjectDialog();
    void rebuildRecentProjectsMenu();
    bool loadProjectInto(const QString &path, bool atStart);
    bool finishProjectOpen(const QString &path, bool atStart, quint64 serial, const ProjectOpening &opening);
    void reportProjectNotOpened(const QString &path, bool atStart, const ProjectOpening &opening);
    void showOpenedProject(bool videoPresent);
    void askToLocateProjectVideo(const ProjectOpening &opening);
    bool offerSavedProjectForImport();
    void syncExportChoicesFromPanel();
    void showVideoFacts();

    // Review (MainWindowReview.cpp).
    void onClipsUpdated();
    void updatePreviewOptions();

    // Export (MainWindowExport.cpp).
    void setupExportConnections();
    void onClipExportProgress(int clipIndex, int percent);
    QString failureReason(int failureKind) const;

    ProjectContext *m_project = nullptr;
    ApiService *m_apiService = nullptr;
    VideoImporter *m_importer = nullptr;
    AiAnalysisService *m_aiAnalysis = nullptr;
    TranscriptionService *m_transcription = nullptr;
    VideoExportService *m_exportService = nullptr;
    ThumbnailService *m_thumbnailService = nullptr;
    AuthService *m_authService = nullptr;
    FirestoreService *m_firestoreService = nullptr;
    UpdateCheckService *m_updateService = nullptr;
    UpdateDialog *m_updateDialog = nullptr; // created on the first offer
    OutboundRecordDialog *m_outboundRecordDialog = nullptr; // created when first opened

    // Menus and their entries.
    QMenu *m_settingsMenu = nullptr;
    QMenu *m_fileMenu = nullptr;
    QMenu *m_helpMenu = nullptr;
    QAction *m_basicSettingsAction = nullptr;
    QAction *m_languageAction = nullptr;
    QAction *m_exportDirAction = nullptr;
    QAction *m_feedbackAction = nullptr;
    QAction *m_quitAction = nullptr;
    QAction *m_importAction = nullptr;
    QAction *m_openProjectAction = nullptr;
    QMenu *m_recentProjectsMenu = nullptr;
    QAction *m_checkUpdateAction = nullptr;
    QAction *m_outboundRecordAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_reviewKeysAction = nullptr;
    QPushButton *m_accountButton = nullptr;

    // Work areas.
    QLabel *m_titleLabel = nullptr;
    QLabel *m_subtitleLabel = nullptr;
    QProgressBar *m_headerProgress = nullptr;
    VideoDropArea *m_dropArea = nullptr;
    ThumbnailTimelineWidget *m_thumbnailStrip = nullptr;
    QGroupBox *m_apiGroup = nullptr;
    QLabel *m_aiProviderLabel = nullptr;
    QLabel *m_apiHintLabel = nullptr;
    QLabel *m_workflowStatusLabel = nullptr;
    QLabel *m_transcriptStatusLabel = nullptr;
    QPushButton *m_generateButton = nullptr;
    // "Find moments about…": an optional subject for the proposals.
    QLineEdit *m_aboutEdit = nullptr;
    ClipListPanel *m_clipList = nullptr;
    TranscriptEditorPanel *m_transcriptEditor = nullptr;
    VideoPreviewWidget *m_preview = nullptr;
    ExportSettingsPanel *m_exportPanel = nullptr;
    QScrollArea *m_exportArea = nullptr;
    QSplitter *m_mainSplitter = nullptr;
    QSplitter *m_horizontalSplitter = nullptr;
    QSplitter *m_centerSplitter = nullptr;
    QSplitter *m_rightSplitter = nullptr;

    // Debug log, status bar, overlay.
    QWidget *m_logContainer = nullptr;
    QLabel *m_logTitle = nullptr;
    QPushButton *m_clearLogButton = nullptr;
    QPlainTextEdit *m_logView = nullptr;
    QLabel *m_statusLabel = nullptr;
    QString m_statusBeforeUpdateCheck; // shown again when a user's update check ends
    BusyOverlayWidget *m_busyOverlay = nullptr;

    ProjectAutosaver *m_autosaver = nullptr;
    FramingController *m_framing = nullptr; // follow-speaker analysis, paths and corrections
    // Between a new import's start and the answer to "continue the saved project?": nothing is
    // saved, so the half-imported project cannot overwrite the video's saved one.
    bool m_projectSaveSuspended = false;
    bool m_projectAutosaveEnabled = false;
    // Numbers each project open; an import or the window's close moves it on too, so a file
    // still being read when something else took the window is dropped when it comes in.
    quint64 m_projectOpenSerial = 0;

    ExportControl m_exportControl;
    // The running export batch: clips finished and clips in it, for its one progress figure.
    std::function<QString()> m_statusText;
    int m_exportClipsDone = 0;
    int m_exportClipsTotal = 0;
    SessionControl m_sessionControl;
    bool m_combinedFlowPending = false;
    int m_currentClipIndex = -1;
    int m_stripIntervalSec = 0; // spacing the current strip was requested with
    quint64 m_coverRequest = 0; // the cover frame asked for last; older answers are dropped
    bool m_firstShowHandled = false;
    bool m_updateCheckScheduled = false;
    bool m_closingDuringExport = false;
    // Numbers each profile lookup, so an answer to an older one is recognised and dropped.
    quint64 m_profileCheckSerial = 0;
    bool m_exportCancelConfirmed = false; // the user confirmed cancelling the running batch
    QStringList m_exportCheckFailures;    // "clip: reason" of this batch's files that failed their check

    // Seams for the boxes a flow opens, so tests can answer them.
    std::function<bool(const QString &title, const QString &text)> m_confirmQuit;
    std::function<QString(const QString &title, const QString &startDirectory)> m_chooseDirectory;
    std::function<int(const MessageBoxRequest &request)> m_messageBox;
    std::function<QString(const QString &title, const QString &startDirectory, const QString &filter)>
        m_chooseOpenFile;
    // Runs the preferences dialog and returns its result; unset, the dialog runs modally.
    std::function<int(BasicSettingsDialog &dialog)> m_runSettingsDialog;
};
