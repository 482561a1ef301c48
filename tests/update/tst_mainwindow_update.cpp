// The window's side of updates against the stand-in: the boxes of a user's check, the dialog for
// an offer, and the one silent check after the first show.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include "LocalService.h"
#include "MainWindowTestAccess.h"
#include "TestSupport.h"
#include "app/LanguageManager.h"

using namespace tovaly::test;

// Each slot builds a fresh MainWindow against the one LocalService and collects the window's
// message boxes in a list. It reads the status label, actions, update dialog and update service
// through MainWindowTestAccess.
class tst_MainWindowUpdate : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and shared by every slot; init resets its faults, its request
    // log and the offered version before each slot.
    LocalService m_service;

    // Sets the version the manifest endpoint reports, with a generated 4096-byte package. Offering
    // 1.0.0, the app's own version, means no update.
    void offerVersion(const QString &version)
    {
        QVERIFY(m_service.control("POST", QStringLiteral("/_control/update"),
                                  {{QStringLiteral("latest_version"), version},
                                   {QStringLiteral("generate_bytes"), 4096}})
                    .status
                == 200);
    }
    // Counts the requests recorded on the manifest path since init cleared the log, which shows
    // whether a check actually went out.
    int manifestRequests() const { return int(m_service.requests(QStringLiteral("api/app/update")).size()); }

private slots:
    void initTestCase()
    {
        isolateHome();
        QStandardPaths::setTestModeEnabled(true);
        // Fixed at 1.0.0 so that offers of 1.1.0 or 1.2.0 are newer and 1.0.0 counts as current.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        // Chinese is chosen because every expected text below uses the Chinese wording.
        LanguageManager::instance()->switchLanguage(QStringLiteral("zh"));
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        // Points the app's API base at the running service; it can only be set after start,
        // because the URL comes from the started service.
        qputenv("TOVALY_API_BASE_URL", m_service.apiBaseUrl().toUtf8());
    }

    void init()
    {
        QVERIFY(m_service.clearFaults());
        m_service.clearRequests();
        offerVersion(QStringLiteral("1.0.0"));
    }

    // An empty fault leaves the endpoint answering normally. A 503 gives a warning that starts
    // with the failure prefix, and a 200 whose body has ok false gives a different warning.
    void userCheckBoxes_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("text");
        QTest::newRow("latest") << QJsonObject() << int(QMessageBox::Information)
                                << "当前已是最新版本（1.0.0）。";
        QTest::newRow("failure") << QJsonObject{{QStringLiteral("status"), 503}} << int(QMessageBox::Warning)
                                 << "检查更新失败：";
        QTest::newRow("refused") << QJsonObject{{QStringLiteral("status"), 200},
                                                {QStringLiteral("body"), QJsonObject{{QStringLiteral("ok"), false}}}}
                                 << int(QMessageBox::Warning) << "检查更新失败。";
    }

    void userCheckBoxes()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, icon);
        QFETCH(QString, text);
        if (!fault.isEmpty())
            QVERIFY(m_service.setFault(QStringLiteral("api/app/update"), fault));
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        const QString before = access.statusLabel()->text();
        access.action("checkUpdate")->trigger();
        // The running text is checked synchronously right after the trigger. The label must then
        // return to its earlier text once the single box arrives.
        QCOMPARE(access.statusLabel()->text(), QStringLiteral("正在检查更新…"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 15000);
        // The check is over: the status bar no longer says it runs.
        QCOMPARE(access.statusLabel()->text(), before);
        QCOMPARE(boxes.at(0).title, QStringLiteral("检查更新"));
        QCOMPARE(int(boxes.at(0).icon), icon);
        QVERIFY2(boxes.at(0).text.startsWith(text), qPrintable(boxes.at(0).text));
        QVERIFY(!access.updateDialog());
    }

    void secondCheckWhileBusySaysSo()
    {
        // The 500 ms delay keeps the first check running when the second trigger arrives.
        QVERIFY(m_service.setFault(QStringLiteral("api/app/update"), {{QStringLiteral("delayMs"), 500}}));
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        access.action("checkUpdate")->trigger();
        access.action("checkUpdate")->trigger();
        // The busy box appears synchronously on the second trigger, before the first check
        // answers, and only one manifest request is ever sent.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text, QStringLiteral("正在检查或下载更新，请稍候。"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 2, 15000);
        QCOMPARE(boxes.at(1).text, QStringLiteral("当前已是最新版本（1.0.0）。"));
        QCOMPARE(manifestRequests(), 1);
    }

    void offerOpensOneDialog()
    {
        offerVersion(QStringLiteral("1.1.0"));
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        access.action("checkUpdate")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(access.updateDialog() && access.updateDialog()->isVisible(), 15000);
        QVERIFY(access.statusLabel()->text() != QStringLiteral("正在检查更新…"));
        UpdateDialog *dialog = access.updateDialog();
        // The dialog is a child of the window and opens in Prompt mode for the offered version.
        QCOMPARE(dialog->parent(), &window);
        QCOMPARE(dialog->mode(), UpdateDialog::Mode::Prompt);
        QCOMPARE(dialog->update().latestVersion, QStringLiteral("1.1.0"));
        // While it is open, the menu entry brings it forward instead of checking again.
        access.action("checkUpdate")->trigger();
        QCOMPARE(manifestRequests(), 1);
        // Rejecting only hides the dialog; the next trigger shows the same object again instead of
        // creating a new one.
        dialog->reject();
        QVERIFY(!dialog->isVisible());
        access.action("checkUpdate")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 15000);
        QCOMPARE(access.updateDialog(), dialog);
        QVERIFY(boxes.isEmpty());
    }

    void oneSilentCheckAfterTheFirstShow()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        QElapsedTimer shown;
        window.show();
        shown.start();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The silent check comes only after the first show, and at least 900 ms later. Hiding and
        // showing again within 1.5 s sends no second request.
        QTRY_COMPARE_WITH_TIMEOUT(manifestRequests(), 1, 5000);
        QVERIFY2(shown.elapsed() >= 900, qPrintable(QString::number(shown.elapsed())));
        window.hide();
        window.show();
        QTest::qWait(1500);
        QCOMPARE(manifestRequests(), 1);
        QVERIFY(boxes.isEmpty()); // a silent check says nothing when there is no update
        QVERIFY(!access.updateDialog());
    }

    void silentCheckPresentsAnOffer()
    {
        offerVersion(QStringLiteral("1.1.0"));
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(access.updateDialog() && access.updateDialog()->isVisible(), 5000);
        QVERIFY(boxes.isEmpty());
    }

    // A copy the package manager installed (its folder not writable): even a forced offer only
    // says that the version exists and where to get it; no dialog, no download, no forced quit.
    void packagedInstallLeavesUpdatesToThePackageManager()
    {
        QVERIFY(m_service.control("POST", QStringLiteral("/_control/update"),
                                  {{QStringLiteral("latest_version"), QStringLiteral("1.2.0")},
                                   {QStringLiteral("force_update"), true},
                                   {QStringLiteral("generate_bytes"), 4096}})
                    .status
                == 200);
        MainWindow window;
        MainWindowTestAccess access(window);
        // Answering false makes the service treat this copy as not self-installable, whatever the
        // folder actually allows.
        access.updateService()->setSelfInstallCheck([] { return false; });
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        window.show();
        // The status bar names the forced version and mentions apt without any box; only the
        // user's own check then brings an Information box.
        QTRY_VERIFY2_WITH_TIMEOUT(access.statusLabel()->text().contains(QStringLiteral("1.2.0")),
                                  qPrintable(access.statusLabel()->text()), 15000);
        QVERIFY(access.statusLabel()->text().contains(QStringLiteral("apt")));
        QVERIFY(boxes.isEmpty());
        access.action("checkUpdate")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 15000);
        QCOMPARE(int(boxes.at(0).icon), int(QMessageBox::Information));
        QVERIFY(boxes.at(0).text.contains(QStringLiteral("1.2.0")));
        QVERIFY(!access.updateDialog());
        // No download starts, and the window stays visible despite force_update.
        QVERIFY(!access.updateService()->isDownloading());
        QVERIFY(window.isVisible());
    }

    void silentFailureShowsNothing()
    {
        // Even with a 500 from the manifest, the request is still made once; the check then ends
        // with no box.
        QVERIFY(m_service.setFault(QStringLiteral("api/app/update"), {{QStringLiteral("status"), 500}}));
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(manifestRequests(), 1, 5000);
        QTRY_VERIFY(!access.updateService()->isChecking());
        QVERIFY(boxes.isEmpty());
    }
};

// Uses QTEST_MAIN because MainWindow needs a full GUI application.
QTEST_MAIN(tst_MainWindowUpdate)
#include "tst_mainwindow_update.moc"
