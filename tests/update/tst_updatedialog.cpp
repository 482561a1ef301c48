// The update dialog offscreen: its modes, the rules of a mandatory update, progress texts, notes
// and both languages.
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "TestSupport.h"
#include "app/LanguageManager.h"
#include "update/UpdateCheckService.h"
#include "update/UpdateDialog.h"

using namespace tovaly::test;

// Gives tests the dialog's private labels, bar and buttons; it holds a reference, so the dialog
// must outlive it.
class UpdateDialogTestAccess
{
public:
    explicit UpdateDialogTestAccess(UpdateDialog &dialog)
        : d(dialog)
    {
    }
    QLabel *title() const { return d.m_titleLabel; }
    QLabel *body() const { return d.m_bodyLabel; }
    QLabel *status() const { return d.m_statusLabel; }
    QProgressBar *progress() const { return d.m_progress; }
    QPushButton *primary() const { return d.m_primaryButton; }
    QPushButton *secondary() const { return d.m_secondaryButton; }

private:
    UpdateDialog &d;
};

namespace {

// An offer that passes isValid (64 'a' digits, loopback http) with Chinese notes only; the second
// note holds markup and an ampersand for the escaping test.
AppUpdateInfo offer(bool force)
{
    AppUpdateInfo info;
    info.enabled = true;
    info.forceUpdate = force;
    info.latestVersion = QStringLiteral("1.1.0");
    info.downloadUrl = QUrl(QStringLiteral("http://127.0.0.1:9/TovalySoft.zip"));
    info.sha256 = QString(64, QLatin1Char('a'));
    info.notesZh = {QStringLiteral("更快的导出"), QStringLiteral("<b>粗体</b> & 更多")};
    return info;
}

} // namespace

class tst_UpdateDialog : public QObject
{
    Q_OBJECT

private slots:
    // Chinese is selected here, so every test compares Chinese texts unless it switches language
    // itself.
    void initTestCase()
    {
        isolateHome();
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        LanguageManager::instance()->switchLanguage(QStringLiteral("zh"));
    }

    // The mode column is the integer value of UpdateDialog::Mode: 0 prompt, 1 downloading, 2
    // installing, 3 failed, matching the row names.
    void modes_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("barShown");
        QTest::addColumn<bool>("primaryShown");
        QTest::addColumn<bool>("secondaryShown");
        QTest::addColumn<QString>("primaryText");
        QTest::addColumn<QString>("secondaryText");
        QTest::newRow("prompt") << false << 0 << false << true << true << "立即升级" << "稍后升级";
        QTest::newRow("prompt, mandatory") << true << 0 << false << true << true << "立即升级" << "退出应用";
        QTest::newRow("downloading") << false << 1 << true << false << true << "立即升级" << "取消下载";
        // A mandatory download hides the cancel button as well, leaving only the wait.
        QTest::newRow("downloading, mandatory") << true << 1 << true << false << false << "立即升级" << "取消下载";
        // Installing hides both buttons and turns the bar busy (maximum 0), as checked at the end.
        QTest::newRow("installing") << false << 2 << true << false << false << "立即升级" << "稍后升级";
        QTest::newRow("failed") << false << 3 << false << true << true << "重试" << "稍后升级";
        QTest::newRow("failed, mandatory") << true << 3 << false << true << true << "重试" << "退出应用";
    }

    // Title, modality and close button depend only on force and are checked before the mode is
    // set.
    void modes()
    {
        QFETCH(bool, force);
        QFETCH(int, mode);
        QFETCH(bool, barShown);
        QFETCH(bool, primaryShown);
        QFETCH(bool, secondaryShown);
        QFETCH(QString, primaryText);
        QFETCH(QString, secondaryText);
        UpdateCheckService service;
        UpdateDialog dialog(&service);
        UpdateDialogTestAccess access(dialog);
        dialog.present(offer(force));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.windowTitle(), force ? QStringLiteral("必须更新") : QStringLiteral("发现新版本"));
        QCOMPARE(dialog.windowModality(), force ? Qt::ApplicationModal : Qt::WindowModal);
        // A mandatory dialog has no close button in its title bar.
        QCOMPARE(bool(dialog.windowFlags() & Qt::WindowCloseButtonHint), !force);
        dialog.setMode(static_cast<UpdateDialog::Mode>(mode));
        QCOMPARE(access.progress()->isVisible(), barShown);
        QCOMPARE(access.primary()->isVisible(), primaryShown);
        // A shown primary button is enabled, a hidden one disabled.
        QCOMPARE(access.primary()->isEnabled(), primaryShown);
        QCOMPARE(access.secondary()->isVisible(), secondaryShown);
        QCOMPARE(access.primary()->text(), primaryText);
        QCOMPARE(access.secondary()->text(), secondaryText);
        if (mode == 2)
            QCOMPARE(access.progress()->maximum(), 0);
    }

    // The version and the notes come from the manifest and must reach the rich-text body escaped:
    // "<i>", "<b>" and "&" appear as entities while the dialog's own <br/>, <ul> and <li> stay
    // markup. The plain-text title shows the version as given.
    void bodyEscapesEveryOutsideText()
    {
        UpdateCheckService service;
        UpdateDialog dialog(&service);
        UpdateDialogTestAccess access(dialog);
        AppUpdateInfo info = offer(true);
        info.latestVersion = QStringLiteral("1.1.0-<i>x</i>");
        dialog.setQuitHandler([] {});
        dialog.present(info);
        QCOMPARE(access.title()->text(), QStringLiteral("TovalySoft 1.1.0-<i>x</i>"));
        const QString body = access.body()->text();
        QVERIFY(body.startsWith(QStringLiteral("当前版本 1.0.0，发现新版本 1.1.0-&lt;i&gt;x&lt;/i&gt;。<br/><br/>此版本必须立即升级后才能继续使用。<ul")));
        QVERIFY(body.contains(QStringLiteral("<li style='margin:4px 0; padding:0;'>&lt;b&gt;粗体&lt;/b&gt; &amp; 更多</li>")));
        QVERIFY(body.endsWith(QStringLiteral("</ul>")));
        QCOMPARE(access.body()->textFormat(), Qt::RichText);
    }

    void progressTexts()
    {
        UpdateCheckService service;
        UpdateDialog dialog(&service);
        UpdateDialogTestAccess access(dialog);
        dialog.present(offer(false));
        // Progress outside a download is ignored.
        emit service.downloadProgress(1, 2);
        QVERIFY(access.status()->text().isEmpty());
        dialog.setMode(UpdateDialog::Mode::Downloading);
        // 5 MiB of 20 MiB shows one decimal per MB; the bar has 1000 steps, so 5/20 gives 250.
        emit service.downloadProgress(5 * 1048576, 20 * 1048576);
        QCOMPARE(access.status()->text(), QStringLiteral("正在下载 5.0 / 20.0 MB"));
        QCOMPARE(access.progress()->maximum(), 1000);
        QCOMPARE(access.progress()->value(), 250);
        // A total of 0 makes the bar busy and shows the amount alone: 3670016 / 1048576 = 3.5 MB.
        emit service.downloadProgress(3670016, 0); // a manifest without a size
        QCOMPARE(access.status()->text(), QStringLiteral("正在下载… 3.5 MB"));
        QCOMPARE(access.progress()->maximum(), 0);
        // Installation texts and the retry notice keep the download mode.
        emit service.installStatus(QStringLiteral("正在校验更新包…"));
        QCOMPARE(dialog.mode(), UpdateDialog::Mode::Downloading);
        QCOMPARE(access.status()->text(), QStringLiteral("正在校验更新包…"));
        // A download failure switches to Failed and shows the message; a later install status
        // moves to Installing, as a retry would.
        emit service.downloadFailed(QStringLiteral("下载失败：x"));
        QCOMPARE(dialog.mode(), UpdateDialog::Mode::Failed);
        QCOMPARE(access.status()->text(), QStringLiteral("下载失败：x"));
        emit service.installStatus(QStringLiteral("正在解压更新包…"));
        QCOMPARE(dialog.mode(), UpdateDialog::Mode::Installing);
        // applyStarted accepts the dialog, which hides it.
        emit service.applyStarted();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // The digest is cut to 63 digits, so clicking the primary button fails at once with the
    // service's incomplete-offer message and offers a retry.
    void updateNowWithIncompleteOfferFails()
    {
        UpdateCheckService service;
        UpdateDialog dialog(&service);
        UpdateDialogTestAccess access(dialog);
        AppUpdateInfo info = offer(false);
        info.sha256.chop(1);
        dialog.present(info);
        QTest::mouseClick(access.primary(), Qt::LeftButton);
        QCOMPARE(dialog.mode(), UpdateDialog::Mode::Failed);
        QCOMPARE(access.status()->text(), QStringLiteral("更新信息不完整。"));
        QCOMPARE(access.primary()->text(), QStringLiteral("重试"));
    }

    // In downloading and installing, Escape and close do nothing; at the prompt and after a
    // failure, close calls the quit handler once but the dialog stays shown; the secondary button
    // then calls it a third time.
    void mandatoryUpdateLeavesOnlyUpdateOrQuit()
    {
        UpdateCheckService service;
        UpdateDialog dialog(&service);
        int quits = 0;
        dialog.setQuitHandler([&quits] { ++quits; });
        dialog.present(offer(true));
        for (const UpdateDialog::Mode mode : {UpdateDialog::Mode::Downloading, UpdateDialog::Mode::Installing}) {
            dialog.setMode(mode);
            QTest::keyClick(&dialog, Qt::Key_Escape);
            dialog.close();
            QVERIFY(dialog.isVisible());
            QCOMPARE(quits, 0);
        }
        for (const UpdateDialog::Mode mode : {UpdateDialog::Mode::Prompt, UpdateDialog::Mode::Failed}) {
            dialog.setMode(mode);
            const int before = quits;
            dialog.close();
            QCOMPARE(quits, before + 1);
            QVERIFY(dialog.isVisible());
        }
        UpdateDialogTestAccess(dialog).secondary()->click();
        QCOMPARE(quits, 3);
    }

    // An optional dialog closes by Escape or the close button at the prompt, while downloading and
    // after a failure, without calling the quit handler.
    void optionalUpdateCloses_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("escape");
        QTest::newRow("prompt, escape") << 0 << true;
        QTest::newRow("downloading, escape") << 1 << true;
        QTest::newRow("downloading, close button") << 1 << false;
        QTest::newRow("failed, close button") << 3 << false;
    }

    void optionalUpdateCloses()
    {
        QFETCH(int, mode);
        QFETCH(bool, escape);
        UpdateCheckService service;
        UpdateDialog dialog(&service);
        int quits = 0;
        dialog.setQuitHandler([&quits] { ++quits; });
        dialog.present(offer(false));
        dialog.setMode(static_cast<UpdateDialog::Mode>(mode));
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(quits, 0);
        // The next offer opens it again, at the prompt.
        dialog.present(offer(false));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.mode(), UpdateDialog::Mode::Prompt);
    }

    // QTRY_COMPARE polls, so the re-render may arrive later through the event loop.
    void languageSwitchRerenders()
    {
        UpdateCheckService service;
        UpdateDialog dialog(&service);
        UpdateDialogTestAccess access(dialog);
        dialog.present(offer(false));
        QVERIFY(access.body()->text().contains(QStringLiteral("<ul")));
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("en")));
        QTRY_COMPARE(dialog.windowTitle(), QStringLiteral("Update Available"));
        QCOMPARE(access.primary()->text(), QStringLiteral("Update Now"));
        QCOMPARE(access.secondary()->text(), QStringLiteral("Later"));
        // No English notes: none shown, the Chinese ones are no fallback.
        QCOMPARE(access.body()->text(), QStringLiteral("You have version 1.0.0. Version 1.1.0 is available."));
        // The progress text is rendered in the new language too.
        dialog.setMode(UpdateDialog::Mode::Downloading);
        emit service.downloadProgress(1048576, 2097152);
        QCOMPARE(access.status()->text(), QStringLiteral("Downloading 1.0 / 2.0 MB"));

        // This offer brings English notes, so they appear as list items, and force gives the
        // mandatory title and quit button.
        AppUpdateInfo english = offer(true);
        english.notesEn = {QStringLiteral("Faster export")};
        dialog.setQuitHandler([] {});
        dialog.present(english);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Update Required"));
        QCOMPARE(access.secondary()->text(), QStringLiteral("Quit"));
        QVERIFY(access.body()->text().contains(QStringLiteral("You must update now to continue using Tovaly.")));
        QVERIFY(access.body()->text().contains(QStringLiteral(">Faster export</li>")));

        // Switching back restores the Chinese texts, including the Chinese notes of the latest
        // offer.
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("zh")));
        QTRY_COMPARE(dialog.windowTitle(), QStringLiteral("必须更新"));
        QCOMPARE(access.secondary()->text(), QStringLiteral("退出应用"));
        QVERIFY(access.body()->text().contains(QStringLiteral("更快的导出")));
    }
};

// QTEST_MAIN creates a QApplication, which the dialog's widgets need.
QTEST_MAIN(tst_UpdateDialog)
#include "tst_updatedialog.moc"
