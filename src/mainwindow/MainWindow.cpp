/*
 * Builds and runs the main window. The constructor creates the project, the analysis,
 * transcription, export, thumbnail, sign-in, storage and update services as children of the
 * window, then builds menus, a three-column work area of nested splitters above a folded log view,
 * a status bar and a busy overlay over the central widget. Confirmations, dialogs and message
 * boxes go through stored callables, and export and session state through replaceable control
 * structs. Visible texts are set only in retranslateUi, which runs again on every language change.
 * Window geometry and splitter states are saved on close and restored once, after the first show
 * has laid the splitters out.
 */
#include "MainWindow.h"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSysInfo>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <QVBoxLayout>

#include "analysis/AiAnalysisService.h"
#include "analysis/ApiService.h"
#include "widgets/ClipListPanel.h"
#include "app/AppSettings.h"
#include "app/LanguageSettingsDialog.h"
#include "app/ProjectContext.h"
#include "cloud/AuthConfig.h"
#include "cloud/AuthService.h"
#include "cloud/FirestoreService.h"
#include "diagnostics/AppLogger.h"
#include "mainwindow/BusyOverlayWidget.h"
#include "widgets/MessageBoxRequest.h"
#include "mainwindow/PlatformChrome.h"
#include "mainwindow/WindowLayoutState.h"
#include "media/ThumbnailService.h"
#include "media/VideoExportService.h"
#include "media/VideoImporter.h"
#include "widgets/TranscriptEditorPanel.h"
#include "transcription/TranscriptionService.h"
#include "update/UpdateCheckService.h"
#include "widgets/ExportSettingsPanel.h"
#include "widgets/ReviewKeys.h"
#include "widgets/ScrollSteps.h"
#include "widgets/ThumbnailTimelineWidget.h"
#include "widgets/VideoDropArea.h"
#include "widgets/VideoPreviewWidget.h"

namespace {


QScrollArea *makePanelScrollArea(QWidget *content, QWidget *parent)
{
    // The content tracks the area's width and never scrolls sideways; a Minimum vertical policy
    // keeps it at its size hint, so the area scrolls vertically instead of squeezing it.
    auto *area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    area->setWidget(content);
    applyScrollSteps(area);
    return area;
}

QSplitter *makeWorkSplitter(Qt::Orientation orientation, QWidget *parent)
{
    // Panes cannot be dragged down to nothing, and they resize live while the 2 px handle moves.
    auto *splitter = new QSplitter(orientation, parent);
    splitter->setHandleWidth(2);
    splitter->setChildrenCollapsible(false);
    splitter->setOpaqueResize(true);
    return splitter;
}

// Applies a stored splitter state only when it belongs to this splitter; the splitter's own
// handle and collapse settings are kept whatever the state says.
bool restoreSplitter(QSplitter *splitter, const QByteArray &state)
{
    // An empty state, or one that does not match this splitter's orientation and pane count,
    // returns false so callers can fall back to a default split.
    if (state.isEmpty()
        || !WindowLayoutState::isUsableSplitterState(state, splitter->orientation(), splitter->count()))
        return false;
    // restoreState also brings back the handle width and the collapse and live-resize settings
    // saved with the state, so the ones set in code are read here and put back afterwards.
    const int handleWidth = splitter->handleWidth();
    const bool collapsible = splitter->childrenCollapsible();
    const bool opaque = splitter->opaqueResize();
    if (!splitter->restoreState(state))
        return false;
    splitter->setHandleWidth(handleWidth);
    splitter->setChildrenCollapsible(collapsible);
    splitter->setOpaqueResize(opaque);
    return true;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_confirmQuit([this](const QString &title, const QString &text) {
        // The default answer is No, so dismissing the question keeps the window open.
        return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No)
            == QMessageBox::Yes;
    })
    , m_chooseDirectory([this](const QString &title, const QString &startDirectory) {
        return QFileDialog::getExistingDirectory(this, title, startDirectory,
                                                 QFileDialog::ShowDirsOnly);
    })
    , m_messageBox([this](const MessageBoxRequest &request) { return MessageBoxRequest::exec(this, request); })
    , m_chooseOpenFile([this](const QString &title, const QString &startDirectory, const QString &filter) {
        return QFileDialog::getOpenFileName(this, title, startDirectory, filter);
    })
{
    m_project = new ProjectContext(this);
    m_apiService = new ApiService(this);
    m_importer = new VideoImporter(m_project, this);
    m_aiAnalysis = new AiAnalysisService(m_project, m_apiService, this);
    m_transcription = new TranscriptionService(this);
    m_exportService = new VideoExportService(this);
    m_thumbnailService = new ThumbnailService(this);
    m_authService = new AuthService(this);
    m_firestoreService = new FirestoreService(this);
    m_updateService = new UpdateCheckService(this);
    // Both callables capture the service pointer, not the window, and default the control to the
    // window's own export service until setExportControl replaces it.
    m_exportControl = {[service = m_exportService] { return service->isRunning(); },
                       [service = m_exportService] { service->cancelExport(); }};
    m_sessionControl = {[auth = m_authService] { return auth->isLoggedIn(); },
                        [auth = m_authService] { return auth->currentIdToken(); }};

    // The widgets must exist before the connections and persistence setup that refer to them; the
    // refresh calls then fill texts that depend on current state.
    setupUi();
    setupConnections();
    setupUpdateConnections();
    setupProjectPersistence();
    applyStyleSheet();

    refreshAiProviderLabel();
    refreshTranscriptStatus();
    refreshWorkflowStatus();
    updateWorkButtonsEnabled();

    AppLogger::instance()->info(QStringLiteral("App"), tr("主窗口初始化完成（各模块信号已连接）"));

    restoreGeometryOrDefault();
    // A callable instead of a string, so changeEvent can translate the message again after a
    // language change.
    showTranslatedStatus([this] { return tr("就绪 — 请导入视频文件开始使用"); });
}

MainWindow::~MainWindow() = default;

void MainWindow::setExportControl(ExportControl control)
{
    m_exportControl = std::move(control);
    updateWorkButtonsEnabled();
}

void MainWindow::setSessionControl(SessionControl control)
{
    m_sessionControl = std::move(control);
}

bool MainWindow::isExportRunning() const
{
    // With no isRunning callable set, no export counts as running.
    return m_exportControl.isRunning && m_exportControl.isRunning();
}

void MainWindow::setupUi()
{
    setupMenus();

    auto *central = new QWidget(this);
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(16, 12, 16, 8);
    centralLayout->setSpacing(8);

    m_mainSplitter = new QSplitter(Qt::Vertical, central);
    m_mainSplitter->setChildrenCollapsible(false);
    m_mainSplitter->addWidget(setupTopArea());
    m_mainSplitter->addWidget(setupLogArea());
    m_mainSplitter->setStretchFactor(0, 1);
    m_mainSplitter->setStretchFactor(1, 0);
    // These sizes only matter while the log is shown; the hidden log area gets 0 from the call
    // below, and the top area gets everything else.
    m_mainSplitter->setSizes({620, 140});
    centralLayout->addWidget(m_mainSplitter, 1);
    setCentralWidget(central);

    // The log view keeps collecting lines, but its area stays folded away.
    m_logContainer->hide();
    m_mainSplitter->setSizes({1, 0});

    m_statusLabel = new QLabel(tr("就绪"), this);
    statusBar()->addWidget(m_statusLabel, 1);

    // Parented to the central widget, so it covers the work area but leaves the menu and status
    // bar usable.
    m_busyOverlay = new BusyOverlayWidget(central);

    // Menus and labels are created empty; this fills all their texts.
    retranslateUi();
}

void MainWindow::setupMenus()
{
    QMenuBar *bar = menuBar();

    m_settingsMenu = bar->addMenu(QString());
    m_basicSettingsAction = m_settingsMenu->addAction(QString());
    // Clears any shortcut the action may carry by default.
    m_basicSettingsAction->setShortcut(QKeySequence());
    m_languageAction = m_settingsMenu->addAction(QString());
    m_exportDirAction = m_settingsMenu->addAction(QString());
    m_feedbackAction = m_settingsMenu->addAction(QString());
    m_settingsMenu->addSeparator();
    m_quitAction = m_settingsMenu->addAction(QString());

    m_fileMenu = bar->addMenu(QString());
    m_importAction = m_fileMenu->addAction(QString());
    m_openProjectAction = m_fileMenu->addAction(QString());
    m_recentProjectsMenu = m_fileMenu->addMenu(QString());

    m_helpMenu = bar->addMenu(QString());
    m_checkUpdateAction = m_helpMenu->addAction(QString());
    m_outboundRecordAction = m_helpMenu->addAction(QString());
    m_reviewKeysAction = m_helpMenu->addAction(QString());
    m_helpMenu->addSeparator();
    m_aboutAction = m_helpMenu->addAction(QString());

    connect(m_basicSettingsAction, &QAction::triggered, this, &MainWindow::openBasicSettings);
    connect(m_languageAction, &QAction::triggered, this, &MainWindow::openLanguageSettings);
    connect(m_exportDirAction, &QAction::triggered, this, &MainWindow::chooseExportDirectory);
    connect(m_feedbackAction, &QAction::triggered, this, &MainWindow::openUserFeedback);
    connect(m_quitAction, &QAction::triggered, this, &QWidget::close);
    connect(m_importAction, &QAction::triggered, this, &MainWindow::importVideo);
    connect(m_checkUpdateAction, &QAction::triggered, this, [this] { checkForAppUpdate(true); });
    connect(m_outboundRecordAction, &QAction::triggered, this, &MainWindow::openOutboundRecord);
    connect(m_aboutAction, &QAction::triggered, this, &MainWindow::showAboutDialog);
    connect(m_reviewKeysAction, &QAction::triggered, this, &MainWindow::showReviewKeys);

    m_accountButton = new QPushButton(bar);
    m_accountButton->setObjectName(QStringLiteral("accountButton"));
    m_accountButton->setFlat(true);
    m_accountButton->setCursor(Qt::PointingHandCursor);
    // eventFilter places this button's tooltip itself.
    m_accountButton->installEventFilter(this);
    bar->setCornerWidget(m_accountButton, Qt::TopRightCorner);
}

QWidget *MainWindow::setupTopArea()
{
    auto *top = new QWidget;
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(12);

    auto *header = new QHBoxLayout;
    m_titleLabel = new QLabel(QStringLiteral("⚡ TovalySoft"), top);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_subtitleLabel = new QLabel(top);
    m_subtitleLabel->setObjectName(QStringLiteral("subtitleLabel"));
    m_headerProgress = new QProgressBar(top);
    m_headerProgress->setMinimumWidth(120);
    m_headerProgress->setMaximumWidth(200);
    m_headerProgress->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_headerProgress->setRange(0, 0);
    m_headerProgress->hide();
    header->addWidget(m_titleLabel, 0);
    header->addWidget(m_subtitleLabel, 1);
    header->addWidget(m_headerProgress);
    topLayout->addLayout(header);

    m_horizontalSplitter = makeWorkSplitter(Qt::Horizontal, top);

    // Left: the video and its thumbnails scroll; the generate group stays below them, in view on
    // any screen height.
    auto *leftColumn = new QWidget(m_horizontalSplitter);
    auto *leftColumnLayout = new QVBoxLayout(leftColumn);
    leftColumnLayout->setContentsMargins(0, 0, 8, 0);
    leftColumnLayout->setSpacing(12);
    auto *leftContent = new QWidget;
    auto *leftLayout = new QVBoxLayout(leftContent);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(12);
    // Makes the content's minimum size equal to its size hint, so the scroll area scrolls rather
    // than shrinking the video or thumbnails.
    leftLayout->setSizeConstraint(QLayout::SetMinimumSize);

    m_dropArea = new VideoDropArea(leftContent);
    m_thumbnailStrip = new ThumbnailTimelineWidget(leftContent);

    m_apiGroup = new QGroupBox(leftColumn);
    m_apiGroup->setObjectName(QStringLiteral("apiGroup"));
    auto *apiLayout = new QVBoxLayout(m_apiGroup);
    apiLayout->setSpacing(8);
    m_aiProviderLabel = new QLabel(m_apiGroup);
    m_aiProviderLabel->setWordWrap(true);
    m_aiProviderLabel->setStyleSheet(
        QStringLiteral("background: transparent; font-size: 13px; color: #e0e0e0;"));
    m_apiHintLabel = new QLabel(m_apiGroup);
    m_apiHintLabel->setObjectName(QStringLiteral("apiHintLabel"));
    m_apiHintLabel->setWordWrap(true);
    m_apiHintLabel->setStyleSheet(
        QStringLiteral("background: transparent; font-size: 12px; color: #aaa;"));
    m_workflowStatusLabel = new QLabel(m_apiGroup);
    m_workflowStatusLabel->setObjectName(QStringLiteral("workflowStatusLabel"));
    m_workflowStatusLabel->setWordWrap(true);
    m_workflowStatusLabel->setStyleSheet(
        QStringLiteral("background: transparent; font-size: 12px; color: #58a6ff;"));
    m_transcriptStatusLabel = new QLabel(m_apiGroup);
    m_transcriptStatusLabel->setObjectName(QStringLiteral("transcriptStatusLabel"));
    m_transcriptStatusLabel->setWordWrap(true);
    m_transcriptStatusLabel->setStyleSheet(
        QStringLiteral("background: transparent; font-size: 12px; color: #aaa;"));
    m_aboutEdit = new QLineEdit(m_apiGroup);
    m_aboutEdit->setObjectName(QStringLiteral("aboutEdit"));
    m_aboutEdit->setClearButtonEnabled(true);
    // The length limit comes from ApiService, so the field cannot take more than the service
    // accepts.
    m_aboutEdit->setMaxLength(ApiService::kMaxAboutChars);
    m_generateButton = new QPushButton(m_apiGroup);
    m_generateButton->setObjectName(QStringLiteral("primaryBtn"));
    m_generateButton->setCursor(Qt::PointingHandCursor);
    m_generateButton->setFixedHeight(40);
    // Stays disabled until the window's later state checks turn it on.
    m_generateButton->setEnabled(false);
    apiLayout->addWidget(m_aiProviderLabel);
    apiLayout->addWidget(m_apiHintLabel);
    apiLayout->addWidget(m_workflowStatusLabel);
    apiLayout->addWidget(m_transcriptStatusLabel);
    apiLayout->addWidget(m_aboutEdit);
    apiLayout->addWidget(m_generateButton);

    leftLayout->addWidget(m_dropArea);
    leftLayout->addWidget(m_thumbnailStrip);
    leftLayout->addStretch();
    QScrollArea *leftArea = makePanelScrollArea(leftContent, leftColumn);
    leftColumn->setMinimumWidth(240);
    leftColumnLayout->addWidget(leftArea, 1);
    leftColumnLayout->addWidget(m_apiGroup);

    // Middle: the clip list above the transcript editor.
    auto *middle = new QWidget(m_horizontalSplitter);
    middle->setMinimumWidth(300);
    auto *middleLayout = new QVBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    middleLayout->setSpacing(8);
    m_centerSplitter = makeWorkSplitter(Qt::Vertical, middle);
    m_clipList = new ClipListPanel(m_centerSplitter);
    m_clipList->setMinimumHeight(120);
    m_transcriptEditor = new TranscriptEditorPanel(m_centerSplitter);
    m_transcriptEditor->setContext(m_project);
    m_transcriptEditor->setMinimumHeight(100);
    m_centerSplitter->addWidget(m_clipList);
    m_centerSplitter->addWidget(m_transcriptEditor);
    m_centerSplitter->setStretchFactor(0, 3);
    m_centerSplitter->setStretchFactor(1, 2);
    m_centerSplitter->setSizes({350, 200});
    middleLayout->addWidget(m_centerSplitter, 1);

    // Right: the review. The preview takes the height; the export settings fold into one row
    // beside the export button and open on demand, when the splitter gives them their height.
    auto *right = new QWidget(m_horizontalSplitter);
    right->setMinimumWidth(280);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(8, 0, 0, 0);
    rightLayout->setSpacing(0);
    m_rightSplitter = makeWorkSplitter(Qt::Vertical, right);
    m_preview = new VideoPreviewWidget(m_rightSplitter);
    m_preview->setContext(m_project);
    m_preview->setMinimumHeight(140);
    m_exportPanel = new ExportSettingsPanel;
    m_exportArea = makePanelScrollArea(m_exportPanel, m_rightSplitter);
    // Open settings scroll inside the panel, so the panel may be shorter than all of them.
    m_exportPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_rightSplitter->addWidget(m_preview);
    m_rightSplitter->addWidget(m_exportArea);
    m_rightSplitter->setStretchFactor(0, 1);
    m_rightSplitter->setStretchFactor(1, 0);
    rightLayout->addWidget(m_rightSplitter, 1);
    // The filter lets the folded export area follow the panel's size whenever its layout changes.
    m_exportPanel->installEventFilter(this);
    connect(m_exportPanel, &ExportSettingsPanel::settingsExpandedChanged, this, [this] {
        // The height bounds must be refitted before the splitter is re-split, since the folded
        // split reads the area's maximum height.
        fitExportArea();
        applyInitialExportPanelLayout();
    });
    fitExportArea();

    m_horizontalSplitter->addWidget(leftColumn);
    m_horizontalSplitter->addWidget(middle);
    m_horizontalSplitter->addWidget(right);
    m_horizontalSplitter->setStretchFactor(0, 2);
    m_horizontalSplitter->setStretchFactor(1, 3);
    m_horizontalSplitter->setStretchFactor(2, 3);
    // Initial sizes before any saved state; restoreWindowLayout may replace them after the first
    // show.
    m_horizontalSplitter->setSizes({280, 420, 400});
    topLayout->addWidget(m_horizontalSplitter, 1);
    return top;
}

QWidget *MainWindow::setupLogArea()
{
    m_logContainer = new QWidget;
    auto *layout = new QVBoxLayout(m_logContainer);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(4);

    auto *header = new QHBoxLayout;
    m_logTitle = new QLabel(m_logContainer);
    m_logTitle->setObjectName(QStringLiteral("logTitle"));
    m_logTitle->setStyleSheet(QStringLiteral("color:#888;font-size:11px;"));
    m_clearLogButton = new QPushButton(m_logContainer);
    m_clearLogButton->setObjectName(QStringLiteral("clearLogBtn"));
    m_clearLogButton->setFixedHeight(24);
    m_clearLogButton->setCursor(Qt::PointingHandCursor);
    header->addWidget(m_logTitle);
    header->addStretch();
    header->addWidget(m_clearLogButton);
    layout->addLayout(header);

    m_logView = new QPlainTextEdit(m_logContainer);
    m_logView->setObjectName(QStringLiteral("logView"));
    m_logView->setReadOnly(true);
    // The view holds at most kLogMaximumBlocks lines; the oldest are dropped as new ones arrive.
    m_logView->setMaximumBlockCount(kLogMaximumBlocks);
    QFont font;
    // The first installed family is used, and the Monospace hint covers systems with none of them.
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Noto Sans Mono CJK SC")});
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(9);
    m_logView->setFont(font);
    m_logView->setStyleSheet(QStringLiteral("QPlainTextEdit { background:#0d1117; color:#c9d1d9;"
                                            " border:1px solid #30363d; border-radius:4px; }"));
    applyScrollSteps(m_logView);
    layout->addWidget(m_logView, 1);

    connect(m_clearLogButton, &QPushButton::clicked, m_logView, &QPlainTextEdit::clear);
    return m_logContainer;
}

void MainWindow::retranslateUi()
{
    setWindowTitle(tr("TovalySoft — 长视频自动裁剪短视频"));

    m_settingsMenu->setTitle(tr("设置(&S)"));
    m_basicSettingsAction->setText(tr("基础设置(&B)..."));
    m_languageAction->setText(tr("界面语言(&L)..."));
    m_exportDirAction->setText(tr("导出文件夹(&O)..."));
    m_feedbackAction->setText(tr("发送反馈(&F)..."));
    m_quitAction->setText(tr("退出(&Q)"));
    m_fileMenu->setTitle(tr("文件(&F)"));
    m_importAction->setText(tr("导入视频(&I)"));
    m_openProjectAction->setText(tr("打开项目(&O)…"));
    m_recentProjectsMenu->setTitle(tr("最近的项目(&R)"));
    rebuildRecentProjectsMenu();
    m_helpMenu->setTitle(tr("帮助(&H)"));
    m_checkUpdateAction->setText(tr("检查更新"));
    m_outboundRecordAction->setText(tr("离开本机的数据..."));
    m_reviewKeysAction->setText(tr("预览快捷键..."));
    m_aboutAction->setText(tr("关于 TovalySoft"));

    m_subtitleLabel->setText(tr("长视频 → 短视频  |  AI 驱动  |  本地处理"));
    m_apiGroup->setTitle(tr("生成推荐片段"));
    m_apiHintLabel->setText(tr("将先自动转写语音，再调用云端 AI 生成推荐片段。请在「设置 → 基础设置」中配置 "
                               "Whisper（完整安装包可自带）；AI 分析需 Google 登录。"));
    m_generateButton->setText(tr("🔍 开始生成推荐片段"));
    m_aboutEdit->setPlaceholderText(tr("查找关于……的片段（可选）"));
    m_aboutEdit->setToolTip(tr("写下想要的主题（例如“磨刀”），推荐片段会优先选取与之相关的部分；留空则不限主题。"));
    m_logTitle->setText(tr("调试日志"));
    m_clearLogButton->setText(tr("清空"));
    m_logView->setPlaceholderText(tr("开启「设置 → 调试日志」后，此处显示各步骤详情"));

    refreshExportDirAction();
    refreshAiProviderLabel();
    refreshTranscriptStatus();
    refreshWorkflowStatus();
    updateLoginButton();
}

void MainWindow::applyStyleSheet()
{
    QFile file(QStringLiteral(":/styles/main.qss"));
    // Without the resource the application keeps its default style and palette.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    // Rich-text links (consent, About) take the palette's link colour, not the style sheet's:
    // the default dark blue is unreadable on the dark background.
    QPalette palette = qApp->palette();
    // The link colours are set on the whole application, so dialogs opened later pick them up too.
    palette.setColor(QPalette::Link, QColor(0x7a, 0xb8, 0xff));
    palette.setColor(QPalette::LinkVisited, QColor(0xb3, 0x9d, 0xff));
    qApp->setPalette(palette);
}

void MainWindow::restoreGeometryOrDefault()
{
    // Never larger than the screen: on a laptop (1366 x 768) the whole window, its buttons included,
    // stays on screen, and the columns scroll or give up height instead.
    QRect available = screen() ? screen()->availableGeometry() : QRect();
    // The height limit reserves room for the title bar, but is never set below half of
    // kMinimumHeight, so a very short screen still gives a usable window.
    if (!available.isEmpty())
        available.setHeight(std::max(available.height() - kTitleBarAllowance, kMinimumHeight / 2));
    // The minimum size is capped by the screen, so a screen smaller than the minimum still fits
    // the window.
    setMinimumSize(QSize(kMinimumWidth, kMinimumHeight).boundedTo(available.isEmpty() ? QSize(kMinimumWidth, kMinimumHeight)
                                                                                      : available.size()));
    const QByteArray geometry = AppSettings::mainWindowGeometry();
    if (!geometry.isEmpty() && WindowLayoutState::isUsableGeometry(geometry)
        && restoreGeometry(geometry)) {
        // A restored geometry from another screen layout is moved or shrunk onto the current
        // screen before use.
        const QRect fitted = WindowLayoutState::fittedToScreen(this->geometry(), minimumSize(), available);
        if (fitted != this->geometry())
            setGeometry(fitted);
        return;
    }
    const QRect wanted(available.isEmpty() ? QPoint() : available.topLeft(), QSize(kDefaultWidth, kDefaultHeight));
    // Only the size is applied; with no saved geometry the platform picks the position.
    resize(WindowLayoutState::fittedToScreen(wanted, minimumSize(), available).size());
}

void MainWindow::saveWindowLayout()
{
    AppSettings::setMainWindowGeometry(saveGeometry());
    AppSettings::setSplitterStateMainV(m_mainSplitter->saveState());
    AppSettings::setSplitterStateHorizontal(m_horizontalSplitter->saveState());
    AppSettings::setSplitterStateCenter(m_centerSplitter->saveState());
    AppSettings::setSplitterStateRight(m_rightSplitter->saveState());
    // Saved so restoreWindowLayout knows whether the stored right split was made with the settings
    // open.
    AppSettings::setSplitterRightSavedOpen(m_exportPanel && m_exportPanel->isSettingsExpanded());
    // Written out immediately rather than left to a later flush.
    AppSettings::sync();
}

void MainWindow::restoreWindowLayout()
{
    restoreSplitter(m_mainSplitter, AppSettings::splitterStateMainV());
    if (!m_logContainer->isVisible())
        m_mainSplitter->setSizes({1, 0});
    restoreSplitter(m_horizontalSplitter, AppSettings::splitterStateHorizontal());
    restoreSplitter(m_centerSplitter, AppSettings::splitterStateCenter());
    // A height saved while the export settings were open belongs to them; when they start folded,
    // the export area is the one row of buttons again and the preview takes the rest.
    const bool savedOpen = AppSettings::splitterRightSavedOpen();
    // Falls back to the computed split when the saved state is unusable, or when it was saved open
    // but the panel now starts folded.
    if (!restoreSplitter(m_rightSplitter, AppSettings::splitterStateRight())
        || (savedOpen && m_exportPanel && !m_exportPanel->isSettingsExpanded()))
        applyInitialExportPanelLayout();
}

void MainWindow::fitExportArea()
{
    if (!m_exportArea || !m_exportPanel)
        return;
    if (m_exportPanel->isSettingsExpanded()) {
        // Open: the splitter decides the height, from the minimum up.
        m_exportArea->setMinimumHeight(WindowLayoutState::kMinimumExportHeight);
        m_exportArea->setMaximumHeight(QWIDGETSIZE_MAX);
        return;
    }
    // Exporting adds the progress lines; the folded area follows what the panel shows.
    const int height = m_exportPanel->minimumSizeHint().height();
    // Folded: the minimum and maximum are pinned to the panel's minimum hint, so the splitter
    // cannot give the row more or less.
    m_exportArea->setMinimumHeight(height);
    m_exportArea->setMaximumHeight(height);
}

void MainWindow::applyInitialExportPanelLayout()
{
    if (!m_rightSplitter || !m_exportPanel)
        return;
    if (!m_exportPanel->isSettingsExpanded()) {
        const int folded = m_exportArea->maximumHeight();
        // Example: a 700 px column and a 60 px folded row give {640, 60}; a column not yet laid
        // out gives the preview 0.
        m_rightSplitter->setSizes({std::max(m_rightSplitter->height() - folded, 0), folded});
        return;
    }
    // Polishing and adjusting first lets sizeHint reflect the style sheet and the current
    // contents.
    m_exportPanel->ensurePolished();
    m_exportPanel->adjustSize();
    // The open settings take what they ask for up to half the column; the preview keeps the other
    // half at least, and what does not fit scrolls inside the panel.
    const int hintHeight = std::min(m_exportPanel->sizeHint().height(), m_rightSplitter->height() / 2);
    // A zero height means the splitter has not been laid out yet, so its sizes stay as they are.
    if (hintHeight <= 0)
        return;
    m_rightSplitter->setSizes(WindowLayoutState::exportPanelSplit(m_rightSplitter->height(), hintHeight));
}

void MainWindow::updateStatusBar(const QString &text)
{
    // Clearing the callable stops a later language change from replacing this plain text with an
    // older translated message.
    m_statusText = nullptr;
    m_statusLabel->setText(text);
}

void MainWindow::showTranslatedStatus(std::function<QString()> text)
{
    m_statusText = std::move(text);
    m_statusLabel->setText(m_statusText());
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Applied on every show, since the platform window can be recreated between shows.
    PlatformChrome::applyDarkFrameIfAvailable(this);
    syncNativeWindowTitle();
    if (!m_firstShowHandled) {
        m_firstShowHandled = true;
        // After the first layout pass, so the splitters know their real sizes.
        QTimer::singleShot(0, this, &MainWindow::restoreWindowLayout);
    }
    if (!m_updateCheckScheduled) {
        m_updateCheckScheduled = true;
        // The automatic check runs once, a second after the first show, and does not delay the
        // window from appearing.
        QTimer::singleShot(1000, this, [this] { checkForAppUpdate(false); });
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (isExportRunning()) {
        const bool quit = m_confirmQuit(
            tr("退出"), tr("正在导出。退出将停止导出。\n已完成的文件会保留，未完成的文件会被删除。\n\n确定退出吗？"));
        if (!quit) {
            // A declined quit keeps the window open, and the export and layout stay untouched.
            event->ignore();
            return;
        }
        // The flag is true only while cancel runs, so code reached from the cancellation can tell
        // that the window is closing.
        m_closingDuringExport = true;
        if (m_exportControl.cancel)
            m_exportControl.cancel();
        m_closingDuringExport = false;
    }
    // The layout is saved and the project flushed before the base class accepts the close.
    saveWindowLayout();
    flushProjectSave();
    ++m_projectOpenSerial; // a project file still being read opens into no window
    QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
        // A status shown through showTranslatedStatus is evaluated again in the new language; a
        // plain status text stays as it was.
        if (m_statusText)
            m_statusLabel->setText(m_statusText());
    }
    QMainWindow::changeEvent(event);
    // The base class updates windowTitle() first, so the sync reads the new title.
    if (event->type() == QEvent::WindowTitleChange)
        syncNativeWindowTitle();
}

QString MainWindow::nativeWindowTitle(const QString &title, const QString &displayName)
{
    if (displayName.isEmpty())
        return title;
    const QString lead = displayName + QStringLiteral(" — ");
    // Example: display name "App" and title "App — Clip" give "Clip"; a title that is exactly "App
    // — " or lacks the prefix is returned unchanged, as is any title when the display name is
    // empty.
    if (title.startsWith(lead) && title.size() > lead.size())
        return title.mid(lead.size());
    return title;
}

void MainWindow::syncNativeWindowTitle()
{
    // Only the platform window's title changes; windowTitle() keeps the full text.
    if (QWindow *window = windowHandle())
        window->setTitle(nativeWindowTitle(windowTitle(), QGuiApplication::applicationDisplayName()));
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // While folded, a layout change in the panel, such as progress lines appearing during export,
    // refits the fixed row height.
    if (watched == m_exportPanel && event->type() == QEvent::LayoutRequest && !m_exportPanel->isSettingsExpanded())
        fitExportArea();
    if (m_accountButton && watched == m_accountButton
        && (event->type() == QEvent::Enter || event->type() == QEvent::ToolTip)) {
        const QString tip = m_accountButton->toolTip();
        if (!tip.isEmpty()) {
            // Just below the button's left edge, where the menu bar does not cover it.
            QToolTip::showText(m_accountButton->mapToGlobal(QPoint(0, m_accountButton->height())),
                               tip, m_accountButton, QRect(), -1);
        }
        // The ToolTip event is consumed so the default tooltip at the cursor does not appear as
        // well; Enter passes on to the button.
        if (event->type() == QEvent::ToolTip)
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::refreshExportDirAction()
{
    // Shown with the platform's separators in both the tooltip and the status tip.
    const QString directory = QDir::toNativeSeparators(AppSettings::exportDirectory());
    m_exportDirAction->setToolTip(directory);
    m_exportDirAction->setStatusTip(tr("当前导出目录：%1").arg(directory));
}

void MainWindow::chooseExportDirectory()
{
    QString start = AppSettings::exportDirectory();
    // A configured folder that no longer exists falls back to the desktop, then the home folder.
    if (!QDir(start).exists()) {
        start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (start.isEmpty())
            start = QDir::homePath();
    }
    const QString chosen = m_chooseDirectory(tr("选择导出目录"), start);
    // A cancelled dialog returns an empty path and leaves the setting unchanged.
    if (chosen.isEmpty())
        return;
    AppSettings::setExportDirectory(chosen);
    refreshExportDirAction();
    if (isExportRunning()) {
        // The running batch keeps the folder it started with.
        updateStatusBar(tr("导出目录已更新。本次导出仍保存到原来的文件夹，新目录从下次导出生效。"));
    } else {
        // The message shows the value read back from the settings after storing it.
        updateStatusBar(tr("导出目录已设置为：%1")
                            .arg(QDir::toNativeSeparators(AppSettings::exportDirectory())));
    }
}

QString MainWindow::aboutLinksHtml(const QString &websiteUrl, const QString &privacyUrl,
                                   const QString &termsUrl)
{
    // A link without an address would lead nowhere: only configured ones are shown.
    QStringList links;
    const QList<std::pair<QString, QString>> targets{
        {websiteUrl.trimmed(), tr("官方网站")}, {privacyUrl.trimmed(), tr("隐私政策")}, {termsUrl.trimmed(), tr("服务条款")}};
    // Example: only a privacy address set gives one link wrapped in a paragraph; with two or more,
    // they are joined by a middle dot. Addresses are HTML-escaped before they go into the href.
    for (const auto &[url, label] : targets) {
        if (!url.isEmpty())
            links << QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), label);
    }
    // With no addresses at all, the empty result leaves the dialog's informative text blank.
    if (links.isEmpty())
        return QString();
    return QStringLiteral("<p>") + links.join(QStringLiteral(" · ")) + QStringLiteral("</p>");
}

QString MainWindow::platformName()
{
#if defined(Q_OS_WIN)
    // Chosen at compile time; other platforms fall back to the product type Qt reports at run
    // time.
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QSysInfo::productType();
#endif
}

void MainWindow::showAboutDialog()
{
    MessageBoxRequest about;
    about.icon = QMessageBox::NoIcon;
    about.title = tr("关于 TovalySoft");
    about.textFormat = Qt::RichText;
#ifdef Q_OS_WIN
    // On Windows the platform name is fixed in the text, so only the version is filled in; the
    // other branch fills %2 with platformName.
    about.text = tr("<h2>TovalySoft v%1</h2><p>长视频自动裁剪短视频工具（Windows）</p><p>视频不上传，全在本地处理。</p>"
                    "<p>AI 仅分析文字稿，视频文件不离开你的电脑。</p>")
                     .arg(QCoreApplication::applicationVersion());
#else
    about.text = tr("<h2>TovalySoft v%1</h2><p>长视频自动裁剪短视频工具（%2）</p><p>视频不上传，全在本地处理。</p>"
                    "<p>AI 仅分析文字稿，视频文件不离开你的电脑。</p>")
                     .arg(QCoreApplication::applicationVersion(), platformName());
#endif
    about.informativeText = aboutLinksHtml(AuthConfig::websiteUrl(), AuthConfig::privacyPolicyUrl(),
                                           AuthConfig::termsOfServiceUrl());
    // Links in the rich text open in the system browser instead of inside the dialog.
    about.openLinksExternally = true;
    showMessageBox(about);
}

void MainWindow::showReviewKeys()
{
    MessageBoxRequest keys;
    keys.icon = QMessageBox::Information;
    keys.title = tr("预览快捷键");
    keys.text = ReviewKeys::helpText();
    showMessageBox(keys);
}

void MainWindow::openLanguageSettings()
{
    LanguageSettingsDialog dialog(this);
    // Modal; returns when the dialog is closed.
    dialog.exec();
}
