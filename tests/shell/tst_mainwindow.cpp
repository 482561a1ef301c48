/*
 * Tests the main window's shell: its default and restored sizes, how its splitters divide the room
 * and survive a restart, retranslation in place, the log view's line limit, the busy overlay,
 * closing during an export, choosing the export folder, the account button's tool tip, the title
 * handed to the platform, and the About box. Helpers at the top show the window and wait for the
 * first-show layout restore, then check splitter sizes against WindowLayoutState's computed split.
 * init() clears the settings before each test, and initTestCase sets English and a fixed version
 * once. MainWindowTestAccess reaches the inner widgets and lets tests script the answers to the
 * quit question, the folder dialog and message boxes.
 */
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTest>
#include <QToolTip>
#include <QWindow>

#include "MainWindowTestAccess.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "app/LanguageSettingsDialog.h"
#include "diagnostics/AppLogger.h"
#include "mainwindow/BusyOverlayWidget.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/WindowLayoutState.h"
#include "widgets/ExportSettingsPanel.h"
#include "widgets/PreviewRenderWidget.h"
#include "widgets/VideoDropArea.h"
#include "widgets/VideoPreviewWidget.h"
#include "app/ProjectContext.h"

namespace {

void clearSettings()
{
    AppSettingsTestAccess::settings().clear();
    // sync writes the cleared state out, so a window created next finds no leftover geometry or
    // splitter state.
    AppSettingsTestAccess::settings().sync();
}

// Shows the window and waits until the first-show layout restore has run.
void showAndSettle(MainWindow &window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Both calls drain events posted while showing; without them the splitter checks could see the
    // sizes from before the restore.
    QTest::qWait(0);
    QCoreApplication::processEvents();
}

// The right splitter split as computed for its height; the preview also gives up the handle.
void verifyInitialExportSplit(MainWindowTestAccess &access)
{
    QSplitter *right = access.rightSplitter();
    // The export panel asks for its size hint but is held to at most half the column height; for a
    // 800 px column the hint is capped at 400.
    const int hint = std::min(access.exportPanel()->sizeHint().height(), right->height() / 2);
    const QList<int> expected = WindowLayoutState::exportPanelSplit(right->height(), hint);
    QVERIFY(expected[0] >= right->height() / 2); // the preview keeps at least half the column
    // QTRY because the split is applied after the panel expands.
    QTRY_COMPARE(right->sizes().value(1), expected[1]);
    // exportPanelSplit counts the handle in the preview's share, while the splitter reports it
    // separately; with a 2 px handle a computed 500 shows as 498.
    QCOMPARE(right->sizes().value(0), expected[0] - right->handleWidth());
    // Floors: at least 180 for the export panel and 140 for the preview.
    QVERIFY(expected[1] >= 180 && expected[0] >= 140);
}

// Folded export settings: the export area is the one row of buttons, the preview has the rest.
void verifyFoldedExportRow(MainWindowTestAccess &access)
{
    QSplitter *right = access.rightSplitter();
    QVERIFY(!access.exportPanel()->isSettingsExpanded());
    // Folded, the panel's minimum height is its row of buttons; in a 700 px column with a 40 px
    // row and a 2 px handle the preview gets 658.
    const int row = access.exportPanel()->minimumSizeHint().height();
    QTRY_COMPARE(right->sizes().value(1), row);
    QCOMPARE(right->sizes().value(0), right->height() - row - right->handleWidth());
}

// Every area starts at its initial size and only grows with the room the window has beyond it.
void verifyGrownFrom(QSplitter *splitter, const QList<int> &initial)
{
    // An area may be larger than its initial size but never smaller, and the counts must match so
    // an extra or missing area is caught.
    const QList<int> sizes = splitter->sizes();
    QCOMPARE(sizes.size(), initial.size());
    for (int i = 0; i < sizes.size(); ++i)
        QVERIFY2(sizes[i] >= initial[i],
                 qPrintable(QStringLiteral("area %1: %2 < %3").arg(i).arg(sizes[i]).arg(initial[i])));
}

// Finds Qt's tool-tip window by the object name Qt gives it; returns null when no tip is showing.
QWidget *toolTipLabel()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// Saves the geometry of a plain widget resized to size, to be stored as if the main window had
// been closed at that size.
QByteArray geometryOfSize(const QSize &size)
{
    QWidget probe;
    probe.resize(size);
    return probe.saveGeometry();
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        // A known version for the About box check.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        LanguageManager::instance()->initialize();
        // Later tests compare English texts.
        QCOMPARE(LanguageManager::instance()->currentLanguage(), QStringLiteral("en"));
    }

    void init() { clearSettings(); }

    void firstStartOpensAtDefaultSize()
    {
        MainWindow window;
        // 1280 x 942 is the size when nothing is stored; 1024 x 640 is the floor a stored size is
        // raised to.
        QCOMPARE(window.size(), QSize(1280, 942));
        QCOMPARE(window.minimumSize(), QSize(1024, 640));
        QCOMPARE(window.windowTitle(), QStringLiteral("TovalySoft — Auto-clip Long Videos into Shorts"));
        QCOMPARE(MainWindowTestAccess(window).statusLabel()->text(),
                 QStringLiteral("Ready — Import a video file to get started"));
        QPushButton *generate = MainWindowTestAccess(window).generateButton();
        QCOMPARE(generate->objectName(), QStringLiteral("primaryBtn"));
        // Generating is disabled while no video is loaded.
        QVERIFY(!generate->isEnabled());
    }

    void storedGeometry_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QSize>("expected");
        // Each dimension is raised on its own, so 1100 x 500 becomes 1100 x 640 and 1100 x 700 is
        // kept.
        QTest::newRow("smaller than the minimum is raised") << geometryOfSize({800, 600}) << QSize(1024, 640);
        QTest::newRow("only too short is raised in height") << geometryOfSize({1100, 500}) << QSize(1100, 640);
        QTest::newRow("short but above the minimum is kept") << geometryOfSize({1100, 700}) << QSize(1100, 700);
        const QByteArray good = geometryOfSize({1000, 700});
        // Bytes that cannot be restored as a geometry fall back to the default size.
        QTest::newRow("truncated is refused") << good.left(good.size() - 6) << QSize(1280, 942);
        QTest::newRow("foreign bytes are refused") << QByteArray(64, 'x') << QSize(1280, 942);
    }

    void storedGeometry()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QSize, expected);
        AppSettings::setMainWindowGeometry(stored);
        MainWindow window;
        QCOMPARE(window.size(), expected);
    }

    void defaultLayout()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        showAndSettle(window);

        QVERIFY(!access.logContainer()->isVisible());
        // The log panel is hidden and its share of the main splitter is zero.
        QCOMPARE(access.mainSplitter()->sizes().value(1), 0);

        // Starting widths of the three columns and heights of the two center areas; extra room in
        // the window only adds to them.
        verifyGrownFrom(access.horizontalSplitter(), {280, 420, 400});
        verifyGrownFrom(access.centerSplitter(), {350, 200});

        // Folded, the export settings leave the column to the preview; opened, the export panel
        // gets what it asks for up to half the column, at least 180; the rest scrolls inside it.
        verifyFoldedExportRow(access);
        access.exportPanel()->setSettingsExpanded(true);
        verifyInitialExportSplit(access);
        // Folding again must return to exactly the folded split, not leave the expanded size
        // behind.
        access.exportPanel()->setSettingsExpanded(false);
        verifyFoldedExportRow(access);
    }

    // At the default size the selected clip's picture is at least 480 px tall (270 px wide for
    // 9:16) with the export button in view, and a larger window gives a larger picture.
    void reviewColumnLeavesRoomForThePreview()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        showAndSettle(window);
        QCOMPARE(window.size(), QSize(1280, 942));
        ClipInfo clip;
        clip.title = QStringLiteral("A clip");
        clip.description = QString(600, QLatin1Char('x')); // a long text scrolls, it does not push
        clip.startTime = 1;
        clip.endTime = 31;
        // The picture's page shows once a video is set; no frame is needed to measure it.
        window.project()->videoPath = QStringLiteral("/nonexistent/talk.mp4");
        window.project()->clips = {clip};
        // The signal is emitted directly so the preview reacts to the new clip list.
        emit window.project()->clipsUpdated();
        auto *render = access.preview()->findChild<PreviewRenderWidget *>();
        QVERIFY(render);
        QTRY_VERIFY(render->isVisible());
        // 270 x 480 is a 9:16 picture; QTRY because the layout settles after the page shows.
        QTRY_VERIFY2(render->height() >= 480 && render->width() >= 270,
                     qPrintable(QStringLiteral("%1x%2").arg(render->width()).arg(render->height())));
        auto *exportButton = access.exportPanel()->findChild<QPushButton *>(QStringLiteral("primaryBtn"));
        QVERIFY(exportButton->isVisible());
        // The button's rectangle in window coordinates must lie wholly inside the window, not
        // merely be visible.
        const QRect inWindow(exportButton->mapTo(&window, QPoint(0, 0)), exportButton->size());
        QVERIFY(window.rect().contains(inWindow));

        const int before = render->height();
        // Only the height grows, and the extra room must reach the picture.
        window.resize(1280, 1100);
        QTRY_VERIFY(render->height() > before);
        QVERIFY(exportButton->isVisible());
    }

    void splitterStatesSurviveARestart()
    {
        QList<int> horizontal;
        QList<int> right;
        {
            MainWindow window;
            MainWindowTestAccess access(window);
            showAndSettle(window);
            access.horizontalSplitter()->setSizes({400, 300, 500});
            access.rightSplitter()->setSizes({300, 400});
            // Read back after setting, since the splitter may adjust requested sizes to fit; the
            // values read are what must come back.
            horizontal = access.horizontalSplitter()->sizes();
            right = access.rightSplitter()->sizes();
            // Closing saves the splitter states for the next window.
            QVERIFY(window.close());
        }
        MainWindow window;
        MainWindowTestAccess access(window);
        showAndSettle(window);
        // QTRY because the saved state is applied after the first show.
        QTRY_COMPARE(access.horizontalSplitter()->sizes(), horizontal);
        QCOMPARE(access.rightSplitter()->sizes(), right);
    }

    // A window closed with the export settings open starts with them folded: the preview gets the
    // room they took, not a blank area under the row of buttons.
    void foldedExportRowAfterClosingOpen()
    {
        {
            MainWindow window;
            MainWindowTestAccess access(window);
            showAndSettle(window);
            access.exportPanel()->setSettingsExpanded(true);
            // Waits until the expanded panel really has its room, so the state saved on close
            // holds the open split.
            QTRY_VERIFY(access.rightSplitter()->sizes().value(1) > 300);
            QVERIFY(window.close());
        }
        MainWindow window;
        MainWindowTestAccess access(window);
        showAndSettle(window);
        verifyFoldedExportRow(access);
    }

    void foreignSplitterStateIsRefused()
    {
        // A horizontal state under the right splitter's key would turn it sideways if applied.
        QSplitter other(Qt::Horizontal);
        other.addWidget(new QWidget);
        other.addWidget(new QWidget);
        other.setSizes({10, 500});
        AppSettings::setSplitterStateRight(other.saveState());
        // Bytes under the center key that the splitter cannot use as its state.
        AppSettings::setSplitterStateCenter(QByteArray("\0\0\0\xff\0\0", 6));

        MainWindow window;
        MainWindowTestAccess access(window);
        showAndSettle(window);
        QSplitter *right = access.rightSplitter();
        // Both refused states leave the splitters as built: vertical, the right one with its 2 px
        // handle, and the center's first area not collapsed.
        QCOMPARE(right->orientation(), Qt::Vertical);
        QCOMPARE(right->handleWidth(), 2);
        QCOMPARE(access.centerSplitter()->orientation(), Qt::Vertical);
        QVERIFY(access.centerSplitter()->sizes().value(0) > 0);
        verifyFoldedExportRow(access);
    }

    void languageSwitchRetranslatesInPlace()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        showAndSettle(window);

        // In the order allActions returns them; the "(&X)" suffix gives each its mnemonic in both
        // languages.
        const QStringList english{QStringLiteral("Preferences(&B)..."), QStringLiteral("Language(&L)..."),
                                  QStringLiteral("Export Folder(&O)..."), QStringLiteral("Send Feedback(&F)..."),
                                  QStringLiteral("Quit(&Q)"), QStringLiteral("Import Video(&I)"),
                                  QStringLiteral("Check for Updates"), QStringLiteral("About TovalySoft")};
        const QStringList chinese{QStringLiteral("基础设置(&B)..."), QStringLiteral("界面语言(&L)..."),
                                  QStringLiteral("导出文件夹(&O)..."), QStringLiteral("发送反馈(&F)..."),
                                  QStringLiteral("退出(&Q)"), QStringLiteral("导入视频(&I)"),
                                  QStringLiteral("检查更新"), QStringLiteral("关于 TovalySoft")};
        const auto actionTexts = [&] {
            QStringList texts;
            for (QAction *action : access.allActions())
                texts << action->text();
            return texts;
        };
        const auto menuTitles = [&] {
            QStringList titles;
            for (QMenu *menu : access.menus())
                titles << menu->title();
            return titles;
        };
        QCOMPARE(actionTexts(), english);
        QCOMPARE(menuTitles(), (QStringList{"Settings(&S)", "File(&F)", "Help(&H)"}));
        QVERIFY(access.allActions().first()->isVisible());

        // A QPointer so the comparison at the end cannot touch a deleted widget if the central
        // widget were rebuilt.
        QPointer<QWidget> before = window.centralWidget();
        {
            LanguageSettingsDialog dialog(&window);
            auto *combo = dialog.findChild<QComboBox *>();
            QVERIFY(combo);
            combo->setCurrentIndex(combo->findData(QStringLiteral("zh")));
            // Applies Chinese and stores it, as the dialog's OK would.
            dialog.applyLanguageSelection();
        }
        QCOMPARE(window.windowTitle(), QStringLiteral("TovalySoft — 长视频自动裁剪短视频"));
        QCOMPARE(actionTexts(), chinese);
        QCOMPARE(menuTitles(), (QStringList{"设置(&S)", "文件(&F)", "帮助(&H)"}));
        QCOMPARE(window.findChild<QGroupBox *>(QStringLiteral("apiGroup"))->title(),
                 QStringLiteral("生成推荐片段"));
        QVERIFY(window.findChild<QLabel *>(QStringLiteral("apiHintLabel"))->text().startsWith(
            QStringLiteral("将先自动转写语音")));
        QCOMPARE(access.logView()->placeholderText(),
                 QStringLiteral("开启「设置 → 调试日志」后，此处显示各步骤详情"));
        // The panels follow in place too.
        const auto labelTexts = [](QWidget *panel) {
            QStringList texts;
            const QList<QLabel *> labels = panel->findChildren<QLabel *>();
            for (QLabel *label : labels)
                texts << label->text();
            return texts;
        };
        QVERIFY(labelTexts(access.dropArea()).contains(QStringLiteral("拖拽视频文件到此处")));
        QVERIFY(labelTexts(access.thumbnailStrip()).contains(QStringLiteral("导入视频后生成缩略图时间轴")));
        QCOMPARE(access.workflowStatus()->text(), QStringLiteral("状态：请先导入视频"));
        QCOMPARE(access.clipList()->findChild<QLabel *>(QStringLiteral("sectionTitle"))->text(),
                 QStringLiteral("推荐片段"));
        QCOMPARE(access.transcriptEditor()->findChild<QGroupBox *>(QStringLiteral("transcriptGroup"))->title(),
                 QStringLiteral("文字稿编辑"));
        QCOMPARE(access.generateButton()->text(), QStringLiteral("🔍 开始生成推荐片段"));
        QCOMPARE(access.statusLabel()->text(), QStringLiteral("就绪 — 请导入视频文件开始使用"));
        QCOMPARE(window.centralWidget(), before.data()); // nothing was rebuilt
        QCOMPARE(AppSettings::uiLanguage(), QStringLiteral("zh"));

        // Back to English through the manager alone: the translator's own change event suffices.
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("en")));
        // The texts may update only once events are processed, so QTRY polls.
        QTRY_COMPARE(window.windowTitle(),
                     QStringLiteral("TovalySoft — Auto-clip Long Videos into Shorts"));
        QTRY_COMPARE(actionTexts(), english);
        QCOMPARE(access.statusLabel()->text(), QStringLiteral("Ready — Import a video file to get started"));
        // A stage's status follows as well.
        emit window.project()->stageChanged(ProjectContext::Stage::Exporting);
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("zh")));
        QTRY_COMPARE(access.statusLabel()->text(), QStringLiteral("正在导出..."));
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("en")));
        // Only that the Chinese text is gone is checked, not the exact English wording.
        QTRY_VERIFY(access.statusLabel()->text() != QStringLiteral("正在导出..."));
    }

    void logViewKeepsTheNewestLines()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        showAndSettle(window);
        // The logger echoes every line to the console as well; keep the test output readable.
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &,
                                                                    const QString &) {});
        AppLogger::instance()->setEnabled(true);
        // 2600 lines overflow the view's limit of 2500 blocks, so the oldest are dropped.
        for (int i = 0; i < 2600; ++i)
            AppLogger::instance()->info(QStringLiteral("Test"), QStringLiteral("line %1").arg(i));
        AppLogger::instance()->setEnabled(false);
        qInstallMessageHandler(previous);

        QPlainTextEdit *view = access.logView();
        QCOMPARE(view->document()->blockCount(), 2500);
        QVERIFY(view->document()->lastBlock().text().contains(QStringLiteral("调试控制台已关闭")));
        QVERIFY(view->document()->findBlockByNumber(2498).text().endsWith(QStringLiteral("line 2599")));
        QCOMPARE(view->textCursor().blockNumber(), 2499); // the newest line is in view
        // Logging fills the view without showing its container.
        QVERIFY(!access.logContainer()->isVisible());

        auto *clear = window.findChild<QPushButton *>(QStringLiteral("clearLogBtn"));
        QVERIFY(clear);
        clear->click();
        QVERIFY(view->toPlainText().isEmpty());
    }

    void overlayCoversTheCentralArea()
    {
        MainWindow window;
        showAndSettle(window);
        BusyOverlayWidget *overlay = window.busyOverlay();
        QVERIFY(overlay);
        // The overlay is a child of the central widget and must cover its whole rect, also after a
        // resize.
        QCOMPARE(overlay->parentWidget(), window.centralWidget());
        QVERIFY(!overlay->isVisible());
        overlay->showBusy(QStringLiteral("Busy"), QString(), false);
        QCOMPARE(overlay->geometry(), window.centralWidget()->rect());
        window.resize(1500, 1000);
        QTRY_COMPARE(overlay->geometry(), window.centralWidget()->rect());
    }

    void closeWhileExporting_data()
    {
        QTest::addColumn<bool>("exporting");
        QTest::addColumn<bool>("answerYes");
        QTest::addColumn<int>("expectedQuestions");
        QTest::addColumn<int>("expectedCancels");
        QTest::addColumn<bool>("expectedClosed");
        // Only a running export asks; a yes cancels it once and lets the close through, a no keeps
        // both.
        QTest::newRow("no export asks nothing") << false << false << 0 << 0 << true;
        QTest::newRow("declined keeps window and export") << true << false << 1 << 0 << false;
        QTest::newRow("accepted cancels and closes") << true << true << 1 << 1 << true;
    }

    void closeWhileExporting()
    {
        QFETCH(bool, exporting);
        QFETCH(bool, answerYes);
        QFETCH(int, expectedQuestions);
        QFETCH(int, expectedCancels);
        QFETCH(bool, expectedClosed);

        MainWindow window;
        MainWindowTestAccess access(window);
        showAndSettle(window);
        int asked = 0;
        int cancels = 0;
        bool flagDuringCancel = false;
        // The quit question is answered with answerYes and counted in asked.
        access.answerQuitWith(answerYes, &asked);
        // The export control is a pair: a query for whether an export runs, and a cancel; the
        // cancel clears exporting so the close can finish.
        window.setExportControl({[&] { return exporting; },
                                 [&] {
                                     ++cancels;
                                     // Records whether the window counts as closing at the moment
                                     // it cancels.
                                     flagDuringCancel = window.isClosingDuringExport();
                                     exporting = false;
                                 }});

        QCOMPARE(window.close(), expectedClosed);
        QCOMPARE(asked, expectedQuestions);
        QCOMPARE(window.isVisible(), !expectedClosed);
        QCOMPARE(cancels, expectedCancels);
        QCOMPARE(flagDuringCancel, expectedCancels == 1); // the batch result box stays away
        // The flag is cleared again once the close is handled, whichever way it went.
        QVERIFY(!window.isClosingDuringExport());
        // The layout is saved whenever the window really closes.
        QCOMPARE(AppSettings::mainWindowGeometry().isEmpty(), !expectedClosed);
    }

    void exportFolderChoice_data()
    {
        QTest::addColumn<bool>("exporting");
        QTest::addColumn<QString>("expectedStatus");
        // %1 is filled with the chosen folder when compared.
        QTest::newRow("idle") << false << QStringLiteral("Export folder set to: %1");
        QTest::newRow("during an export")
            << true
            << QStringLiteral("Export folder updated. This export still saves to the original folder. "
                              "The new folder applies next time.");
    }

    void exportFolderChoice()
    {
        QFETCH(bool, exporting);
        QFETCH(QString, expectedStatus);
        const QString chosen = tovaly::test::homeDirectory() + QStringLiteral("/clips");
        MainWindow window;
        MainWindowTestAccess access(window);
        // The cancel does nothing here; only whether an export runs matters.
        window.setExportControl({[exporting] { return exporting; }, [] {}});
        QString start;
        // The folder dialog's answer is scripted to chosen, and the folder it would open at is
        // captured in start.
        access.chooseDirectory(chosen, &start);
        access.action("exportDir")->trigger();

        QCOMPARE(AppSettings::exportDirectory(), chosen);
        QCOMPARE(access.statusLabel()->text(), expectedStatus.arg(chosen));
        QCOMPARE(access.action("exportDir")->toolTip(), chosen);
        QCOMPARE(access.action("exportDir")->statusTip(), QStringLiteral("Current export folder: ") + chosen);
        // The dialog must be given a starting folder.
        QVERIFY(!start.isEmpty());
    }

    void cancelledFolderChoiceChangesNothing()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        const QString before = AppSettings::exportDirectory();
        const QString status = access.statusLabel()->text();
        QString start;
        // An empty answer is a cancelled dialog.
        access.chooseDirectory(QString(), &start);
        access.action("exportDir")->trigger();
        QCOMPARE(AppSettings::exportDirectory(), before);
        QCOMPARE(access.statusLabel()->text(), status);
        // Not even the current default is written to the settings.
        QVERIFY(AppSettingsTestAccess::settings().value(QStringLiteral("ui/export_dir")).isNull());
    }

    void accountButtonTipSitsBelowIt()
    {
        MainWindow window;
        showAndSettle(window);
        // The account button sits in the menu bar's top-right corner.
        auto *button = qobject_cast<QPushButton *>(window.menuBar()->cornerWidget(Qt::TopRightCorner));
        QVERIFY(button);
        QCOMPARE(button->objectName(), QStringLiteral("accountButton"));
        QCOMPARE(button->text(), QStringLiteral("Sign in with Google"));

        // The tip shows as soon as the pointer enters, not after the usual tool-tip delay.
        const QPoint inside(4, 4);
        button->setToolTip(QStringLiteral("signed in as someone"));
        // A synthetic enter event giving the same point in local, window and global coordinates.
        QEnterEvent enter(QPointF(inside), QPointF(button->mapTo(&window, inside)),
                          QPointF(button->mapToGlobal(inside)));
        QCoreApplication::sendEvent(button, &enter);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("signed in as someone"));
        // Anchored at the button's bottom-left corner (Qt adds the pointer's height below it),
        // not at the pointer inside the button, where the tip would cover the button's text.
        QWidget *tip = toolTipLabel();
        QVERIFY(tip);
        // The button's bottom-left corner on screen; the tip must sit at or below it and within 64
        // px, room for the pointer height Qt adds.
        const QPoint anchor = button->mapToGlobal(QPoint(0, button->height()));
        QVERIFY2(tip->y() >= anchor.y() && tip->y() <= anchor.y() + 64,
                 qPrintable(QStringLiteral("tip at y %1, button bottom at y %2").arg(tip->y()).arg(anchor.y())));
        // Hides the tip so it does not carry into later tests.
        QToolTip::hideText();
    }

    // The platform appends the application's display name to the window's title; the title the
    // platform is given must not carry it already.
    void titleNamesTheProgramOnce_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("native");
        QTest::newRow("Chinese") << QStringLiteral("TovalySoft — 长视频自动裁剪短视频") << QStringLiteral("TovalySoft")
                                 << QStringLiteral("长视频自动裁剪短视频");
        QTest::newRow("English") << QStringLiteral("TovalySoft — Auto-clip Long Videos into Shorts")
                                 << QStringLiteral("TovalySoft") << QStringLiteral("Auto-clip Long Videos into Shorts");
        // Without a display name the title is kept whole; with the name alone nothing would be
        // left after the prefix, so it is kept whole as well.
        QTest::newRow("no display name") << QStringLiteral("TovalySoft — x") << QString()
                                         << QStringLiteral("TovalySoft — x");
        QTest::newRow("name alone") << QStringLiteral("TovalySoft — ") << QStringLiteral("TovalySoft")
                                    << QStringLiteral("TovalySoft — ");
    }

    void titleNamesTheProgramOnce()
    {
        QFETCH(QString, title);
        QFETCH(QString, displayName);
        QFETCH(QString, native);
        QCOMPARE(MainWindow::nativeWindowTitle(title, displayName), native);
    }

    void shownTitleHoldsTheNameOnce()
    {
        // The display name is global to the application, so it is saved and restored around the
        // test.
        const QString savedName = QGuiApplication::applicationDisplayName();
        QGuiApplication::setApplicationDisplayName(QStringLiteral("TovalySoft"));
        {
            MainWindow window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QCOMPARE(window.windowTitle(), QStringLiteral("TovalySoft — Auto-clip Long Videos into Shorts"));
            // What the platform shows: its title, then " — " and the display name once.
            QCOMPARE(window.windowHandle()->title(), QStringLiteral("Auto-clip Long Videos into Shorts"));
            QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("zh")));
            // The platform's title follows a language switch.
            QTRY_COMPARE(window.windowHandle()->title(), QStringLiteral("长视频自动裁剪短视频"));
            QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("en")));
        }
        QGuiApplication::setApplicationDisplayName(savedName);
    }

    void aboutBoxShowsVersionAndOutsideLinks()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        // Records each message-box request in boxes.
        access.answerBoxes(&boxes);
        access.action("about")->trigger();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().title, QStringLiteral("About TovalySoft"));
        QCOMPARE(boxes.first().textFormat, Qt::RichText);
        // Relies on the version set in initTestCase.
        QVERIFY(boxes.first().text.contains(QCoreApplication::applicationVersion()));
        // The system it runs on, not the one it was first written for.
#ifdef Q_OS_WIN
        QVERIFY(boxes.first().text.contains(QStringLiteral("(Windows)")));
#else
        QVERIFY2(!boxes.first().text.contains(QStringLiteral("Windows")), qPrintable(boxes.first().text));
        // Off Windows the box names the platform that platformName returns, in parentheses.
        QVERIFY(boxes.first().text.contains(QStringLiteral("(%1)").arg(MainWindow::platformName())));
#endif
        QVERIFY(boxes.first().openLinksExternally);
        QVERIFY(boxes.first().buttons.isEmpty()); // the standard OK
    }

    void aboutLinksAreEscaped()
    {
        // The second address carries a quote and markup, which must come out escaped so they
        // cannot close the href attribute; the "&" in a query becomes "&amp;".
        const QString html = MainWindow::aboutLinksHtml(
            QStringLiteral("https://site.example/"), QStringLiteral("https://site.example/a\"><b>x</b>"),
            QStringLiteral("https://site.example/terms?a=1&b=2"));
        QCOMPARE(html, QStringLiteral("<p><a href=\"https://site.example/\">Official Website</a> · "
                                      "<a href=\"https://site.example/a&quot;&gt;&lt;b&gt;x&lt;/b&gt;\">"
                                      "Privacy Policy</a> · <a href=\"https://site.example/terms?a=1&amp;b=2\">"
                                      "Terms of Service</a></p>"));
        // Only configured addresses become links; none at all leaves the line out.
        QCOMPARE(MainWindow::aboutLinksHtml(QString(), QStringLiteral("https://p.example/"), QStringLiteral("  ")),
                 QStringLiteral("<p><a href=\"https://p.example/\">Privacy Policy</a></p>"));
        QCOMPARE(MainWindow::aboutLinksHtml(QStringLiteral("https://w.example/"), QString(),
                                            QStringLiteral("https://t.example/")),
                 QStringLiteral("<p><a href=\"https://w.example/\">Official Website</a> · "
                                "<a href=\"https://t.example/\">Terms of Service</a></p>"));
        // No address at all gives an empty string, not an empty paragraph.
        QCOMPARE(MainWindow::aboutLinksHtml(QString(), QString(), QString()), QString());
    }
};

// Builds a QApplication because the test uses widgets.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
