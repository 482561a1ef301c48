// The window on a laptop screen (1366 x 768, the offscreen screen this test is given): it opens no
// larger than the screen, can be made as small as 1024 x 640, and every primary action stays on it.
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "MainWindowTestAccess.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "mainwindow/MainWindow.h"
#include "widgets/ClipTrimBarWidget.h"
#include "widgets/ExportSettingsPanel.h"
#include "widgets/VideoPreviewWidget.h"

class tst_LaptopScreen : public QObject
{
    Q_OBJECT

private:
    // The widget is shown whole: not clipped by a scroll area or the window, and the window's part
    // that holds it lies on the screen.
    static bool onScreen(QWidget *widget, QWidget *window, QByteArray *why)
    {
        const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
        const QRect screen = window->screen()->availableGeometry().translated(-window->pos());
        const QRect shown = widget->visibleRegion().boundingRect();
        *why = QStringLiteral("%1 at %2,%3 %4x%5, shown %6x%7, window %8x%9")
                   .arg(widget->objectName())
                   .arg(inWindow.x())
                   .arg(inWindow.y())
                   .arg(inWindow.width())
                   .arg(inWindow.height())
                   .arg(shown.width())
                   .arg(shown.height())
                   .arg(window->width())
                   .arg(window->height())
                   .toUtf8();
        return widget->isVisible() && !inWindow.isEmpty() && shown == widget->rect()
               && window->rect().contains(inWindow) && screen.contains(inWindow);
    }

    void checkPrimaryActions(MainWindow &window)
    {
        MainWindowTestAccess access(window);
        QByteArray why;
        QVERIFY2(onScreen(access.generateButton(), &window, &why), why.constData());
        auto *exportButton = access.exportPanel()->findChild<QPushButton *>(QStringLiteral("primaryBtn"));
        QVERIFY(exportButton);
        QVERIFY2(onScreen(exportButton, &window, &why), why.constData());
        auto *trimBar = access.preview()->findChild<ClipTrimBarWidget *>();
        QVERIFY(trimBar);
        QVERIFY2(onScreen(trimBar, &window, &why), why.constData());
    }

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        LanguageManager::instance()->initialize();
        QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1366, 768));
    }

    void init()
    {
        AppSettingsTestAccess::settings().clear();
        AppSettingsTestAccess::settings().sync();
    }

    void everyPrimaryActionIsOnScreen_data()
    {
        QTest::addColumn<QSize>("resizeTo"); // empty: as the window opens
        QTest::addColumn<bool>("settingsOpen");
        QTest::newRow("as opened") << QSize() << false;
        QTest::newRow("as opened, export settings open") << QSize() << true;
        QTest::newRow("smallest") << QSize(100, 100) << false;
        QTest::newRow("smallest, export settings open") << QSize(100, 100) << true;
    }

    void everyPrimaryActionIsOnScreen()
    {
        QFETCH(QSize, resizeTo);
        QFETCH(bool, settingsOpen);
        MainWindow window;
        MainWindowTestAccess access(window);
        const QRect available = window.screen()->availableGeometry();
        QVERIFY2(window.height() <= available.height() && window.width() <= available.width(),
                 qPrintable(QStringLiteral("%1x%2").arg(window.width()).arg(window.height())));
        QCOMPARE(window.minimumSize(), QSize(1024, 640));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (resizeTo.isValid()) {
            window.resize(resizeTo);
            QTRY_COMPARE(window.size(), QSize(1024, 640));
        }
        // A clip is selected: its trim bar shows under the preview.
        access.preview()->findChild<ClipTrimBarWidget *>()->show();
        access.exportPanel()->setSettingsExpanded(settingsOpen);
        QTest::qWait(50);
        checkPrimaryActions(window);
    }

    // A geometry saved on a larger screen opens inside this one.
    void largerSavedGeometryIsFitted()
    {
        {
            MainWindow big;
            big.setMinimumSize(0, 0);
            big.setGeometry(200, 300, 1600, 1100);
            AppSettings::setMainWindowGeometry(big.saveGeometry());
        }
        MainWindow window;
        const QRect available = window.screen()->availableGeometry();
        QVERIFY2(available.contains(window.geometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(window.x()).arg(window.y()).arg(window.width()).arg(window.height())));
    }
};

QTEST_MAIN(tst_LaptopScreen)
#include "tst_laptopscreen.moc"
