/*
 * Exercises the real MainWindow's account button and its session dialogs: sign-in, sign-out,
 * giving up while waiting for the browser, declining consent, failures and a revoked session. Each
 * test builds a fresh window and installs BoxAnswers. BoxAnswers answers each box the window
 * raises with the next queued button text and records what the box showed. One LocalService runs
 * for the whole process, and init resets its faults and the saved session before every test.
 * Expected texts come from pick, so the same checks serve both the English and the Chinese rows.
 */
#include <QtTest>

#include "BrowserStandIn.h"
#include "LocalService.h"
#include "MainWindowTestAccess.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "cloud/AuthConfig.h"
#include "cloud/AuthService.h"
#include "diagnostics/AppLogger.h"
#include "mainwindow/MainWindow.h"

using tovaly::test::BrowserStandIn;
using tovaly::test::LocalService;

namespace {

// One account box as the window describes it.
struct BoxRecord
{
    QString title;
    QString text;
    QString informativeText;
    QString detailedText;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    // Text of the default button, looked up by the request's index; QStringList::value yields an
    // empty string when that index is outside the list.
    QString defaultButton;
    bool linksOpenExternally = false;
};

// Answers the window's boxes in turn by button text, and remembers each box.
class BoxAnswers
{
public:
    // The callback captures this, so the object must stay alive for as long as the window can
    // raise boxes; every test declares it right after its window.
    explicit BoxAnswers(MainWindow &window)
    {
        MainWindowTestAccess(window).answerBoxes(&m_requests, [this](const MessageBoxRequest &request) {
            BoxRecord record;
            record.title = request.title;
            record.text = request.text;
            record.informativeText = request.informativeText;
            record.detailedText = request.detailedText;
            record.format = request.textFormat;
            record.icon = request.icon;
            for (const MessageBoxRequest::Button &button : request.buttons)
                record.buttons << button.text;
            // A box that lists no buttons is recorded with a single OK, so the queued answer "OK"
            // selects index 0 for it.
            if (record.buttons.isEmpty())
                record.buttons << QStringLiteral("OK");
            record.defaultButton = record.buttons.value(request.defaultButton);
            record.linksOpenExternally = request.openLinksExternally;
            boxes << record;
            // Answers are used up in order, one per box, and an empty queue gives an empty answer;
            // an answer that matches no button text makes indexOf return -1, and that is what the
            // window receives.
            const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
            // indexOf's result is narrowed to the int index that the callback returns.
            return int(record.buttons.indexOf(answer));
        });
    }
    QStringList answers;
    QList<BoxRecord> boxes;

private:
    // Storage handed to answerBoxes by pointer; the tests read the records in boxes instead.
    QList<MessageBoxRequest> m_requests;
};

// Switches the process-wide LanguageManager, so a window built afterwards in the same test shows
// its labels in that language.
void setLanguage(const QString &code)
{
    LanguageManager::instance()->switchLanguage(code);
}

// Texts in the running language: English rows first, Chinese second.
QString pick(const QString &language, const char *english, const QString &chinese)
{
    // Any code other than "en" takes the Chinese text. For example, pick("zh", "Cancel", ...)
    // returns the third argument.
    return language == QLatin1String("en") ? QString::fromUtf8(english) : chinese;
}

} // namespace

// The account button and the session dialogs of the real window, signing in through the stand-in
// service's consent page with a browser stand-in, in English and Chinese.
class TestMainWindowAccount : public QObject
{
    Q_OBJECT

private slots:
    // isolateHome runs before anything touches settings. The service starts once for all tests.
    // Every logged line is appended to m_logLines, which is never cleared, so each log check
    // searches everything logged so far in the run.
    void initTestCase()
    {
        tovaly::test::isolateHome();
        LanguageManager::instance()->initialize();
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        AppLogger::instance()->setEnabled(true);
        connect(AppLogger::instance(), &AppLogger::messageLogged, this,
                [this](const QString &line) { m_logLines << line; });
    }

    // Runs before each test. It exports the service's address into the environment before any
    // window exists, removes a saved session so every window starts signed out, and drops faults
    // left by earlier tests, such as signedInText's exchange reply.
    void init()
    {
        m_service.exportEnvironment();
        AppSettings::clearAuthSession();
        QVERIFY(m_service.clearFaults());
    }

    // Puts English back after every test, so consentDeclinedStartsNothing and signedInText, which
    // set no language, compare against English labels.
    void cleanup() { setLanguage(QStringLiteral("en")); }

    // Shared rows for each test that runs once per language; those tests' _data slots forward
    // here.
    void languages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Chinese") << QStringLiteral("zh");
    }

    void signInAndOut_data() { languages_data(); }
    void signInAndOut()
    {
        QFETCH(QString, language);
        setLanguage(language);
        // Tells the consent page which identity to return. The button later shows it as "A  ada
        // Lovelace": an upper-case initial, two spaces, then the display name.
        QVERIFY(m_service.control("POST", QStringLiteral("/_control/consent"),
                                  {{QStringLiteral("email"), QStringLiteral("ada@example.com")},
                                   {QStringLiteral("displayName"), QStringLiteral("ada Lovelace")}})
                    .status == 200);
        // Created before the window and kept for the whole test, so the sign-in address the window
        // opens is recorded in openedUrls.
        BrowserStandIn browser;
        MainWindow window;
        MainWindowTestAccess access(window);
        BoxAnswers answers(window);
        QPushButton *button = access.accountButton();
        QCOMPARE(button->text(), pick(language, "Sign in with Google", QStringLiteral("Google 登录")));
        QCOMPARE(button->toolTip(), pick(language, "Sign in with Google", QStringLiteral("使用 Google 账号登录")));
        QVERIFY(button->isEnabled());

        // The consent box; going on disables the button while the browser is out.
        const QString proceed = pick(language, "Continue", QStringLiteral("继续登录"));
        const QString cancel = pick(language, "Cancel", QStringLiteral("取消"));
        // The answer is queued before the click because the consent box is answered inside
        // click(); one record exists as soon as click() returns.
        answers.answers << proceed;
        button->click();
        QCOMPARE(answers.boxes.size(), 1);
        const BoxRecord consent = answers.boxes.first();
        QCOMPARE(consent.title, pick(language, "Sign in with Google", QStringLiteral("Google 登录")));
        QCOMPARE(consent.text, pick(language, "This will open your browser to finish Google sign-in.",
                                    QStringLiteral("将打开浏览器完成 Google 登录。")));
        QCOMPARE(consent.format, Qt::RichText);
        QCOMPARE(consent.icon, QMessageBox::Information);
        // Must equal the static helper's output for the configured links, so the escaping checked
        // in consentLinksAreEscaped covers the box that is really shown.
        QCOMPARE(consent.informativeText,
                 MainWindow::loginConsentHtml(AuthConfig::termsOfServiceUrl(), AuthConfig::privacyPolicyUrl()));
        QVERIFY(consent.informativeText.contains(pick(language, "Terms of Service", QStringLiteral("服务条款"))));
        QCOMPARE(consent.buttons, QStringList({proceed, cancel}));
        QCOMPARE(consent.defaultButton, proceed);
        QVERIFY(consent.linksOpenExternally);
        // The button stays clickable while the browser is out (a click offers to give up).
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), pick(language, "Signing in…", QStringLiteral("登录中…")));
        QCOMPARE(browser.openedUrls().size(), 1);

        // The browser comes back: the user's initial and name, the tip, the widths.
        QTRY_COMPARE(button->text(), QStringLiteral("A  ada Lovelace"));
        QVERIFY(button->isEnabled());
        QCOMPARE(button->toolTip(), pick(language, "Username: ada Lovelace\nEmail: ada@example.com",
                                         QStringLiteral("用户名：ada Lovelace\n邮箱：ada@example.com")));
        // Width bounds of the signed-in button; signedInText shows the name is cut to 240 pixels,
        // which lies inside them.
        QCOMPARE(button->minimumWidth(), 140);
        QCOMPARE(button->maximumWidth(), 320);
        // The status text is the same English sentence in both language rows.
        QCOMPARE(access.statusLabel()->text(), QStringLiteral("Signed in as ada@example.com"));
        QVERIFY(!m_logLines.filter(QStringLiteral("[MainWindow] Login succeeded: ada@example.com (ada Lovelace)")).isEmpty());
        QVERIFY(!m_logLines.filter(QStringLiteral("[EVENT] auth_login_success")).isEmpty());
        // Still one record: a successful sign-in raises no box of its own.
        QCOMPARE(answers.boxes.size(), 1);

        // Sign-out asks first; only its own button signs out.
        const QString signOut = pick(language, "Sign Out", QStringLiteral("退出登录"));
        // Cancel is answered first, so the question appears while the session is kept, as the
        // isLoggedIn check below shows.
        answers.answers << cancel;
        button->click();
        QCOMPARE(answers.boxes.size(), 2);
        const BoxRecord question = answers.boxes.last();
        QCOMPARE(question.title, signOut);
        QCOMPARE(question.text, pick(language, "Are you sure you want to sign out?", QStringLiteral("确定要退出登录吗？")));
        QCOMPARE(question.buttons, QStringList({signOut, cancel}));
        QCOMPARE(question.icon, QMessageBox::Question);
        QVERIFY(window.authService()->isLoggedIn());
        answers.answers << signOut;
        button->click();
        QVERIFY(!window.authService()->isLoggedIn());
        QCOMPARE(button->text(), pick(language, "Sign in with Google", QStringLiteral("Google 登录")));
        // Signed out, the minimum width drops back to 0.
        QCOMPARE(button->minimumWidth(), 0);
        QCOMPARE(access.statusLabel()->text(), QStringLiteral("Signed out"));
        QVERIFY(!AppSettings::isLoggedIn());
    }

    // While the browser is out a click offers to give up, showing the address to open by hand;
    // giving up ends the attempt without a failure box.
    void cancelWhileWaitingForBrowser_data() { languages_data(); }
    void cancelWhileWaitingForBrowser()
    {
        QFETCH(QString, language);
        setLanguage(language);
        BrowserStandIn browser;
        // In Closed mode no callback arrives, so the attempt stays waiting for the browser until
        // it is given up.
        browser.setMode(BrowserStandIn::Mode::Closed);
        MainWindow window;
        MainWindowTestAccess access(window);
        BoxAnswers answers(window);
        QPushButton *button = access.accountButton();
        const QString keepWaiting = pick(language, "Keep Waiting", QStringLiteral("继续等待"));
        const QString giveUp = pick(language, "Cancel Sign-in", QStringLiteral("取消登录"));
        // Two answers are queued: Continue for the consent box, then Keep Waiting for the first
        // give-up offer.
        answers.answers << pick(language, "Continue", QStringLiteral("继续登录")) << keepWaiting;
        button->click();
        QVERIFY(window.authService()->isWaitingForBrowser());
        QVERIFY(button->isEnabled());
        button->click();
        QCOMPARE(answers.boxes.size(), 2);
        const BoxRecord offer = answers.boxes.last();
        QCOMPARE(offer.title, pick(language, "Sign in with Google", QStringLiteral("Google 登录")));
        QCOMPARE(offer.text, pick(language, "Waiting for the browser to finish sign-in. Cancel this sign-in?",
                                  QStringLiteral("正在等待浏览器完成登录。要取消这次登录吗？")));
        QCOMPARE(offer.buttons, QStringList({keepWaiting, giveUp}));
        QCOMPARE(offer.defaultButton, keepWaiting);
        // The detailed text is the full encoded address that was opened, including redirect_uri,
        // so it can be pasted into a browser by hand.
        QCOMPARE(offer.detailedText, browser.openedUrls().value(0).toString(QUrl::FullyEncoded));
        QVERIFY(offer.detailedText.contains(QLatin1String("redirect_uri=")));
        // Waiting on changes nothing.
        QVERIFY(window.authService()->isWaitingForBrowser());
        QCOMPARE(button->text(), pick(language, "Signing in…", QStringLiteral("登录中…")));

        answers.answers << giveUp;
        button->click();
        QCOMPARE(answers.boxes.size(), 3);
        QVERIFY(!window.authService()->isWaitingForBrowser());
        QCOMPARE(button->text(), pick(language, "Sign in with Google", QStringLiteral("Google 登录")));
        QVERIFY(button->isEnabled());
        QCOMPARE(access.statusLabel()->text(), pick(language, "Sign-in canceled", QStringLiteral("已取消登录")));
        // qWait lets queued events run; a failure box raised late would appear as a fourth record.
        QTest::qWait(50);
        QCOMPARE(answers.boxes.size(), 3); // no failure box
    }

    // Has no data rows and runs in English after cleanup. Declining consent must open nothing and
    // leave the button as it was.
    void consentDeclinedStartsNothing()
    {
        BrowserStandIn browser;
        MainWindow window;
        BoxAnswers answers(window);
        answers.answers << QStringLiteral("Cancel");
        QPushButton *button = MainWindowTestAccess(window).accountButton();
        button->click();
        QCOMPARE(answers.boxes.size(), 1);
        QVERIFY(browser.openedUrls().isEmpty());
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Sign in with Google"));
    }

    void consentLinksAreEscaped()
    {
        // The & in the query becomes &amp;, and the quote and angle brackets of the second link
        // become entities, so neither link can close its href attribute or add markup.
        QCOMPARE(MainWindow::loginConsentHtml(QStringLiteral("https://t.example/terms?a=1&b=2"),
                                              QStringLiteral("https://p.example/\"><script>x</script>")),
                 QStringLiteral("By continuing you agree to the <a href=\"https://t.example/terms?a=1&amp;b=2\">"
                                "Terms of Service</a> and <a href=\"https://p.example/&quot;&gt;&lt;script&gt;x"
                                "&lt;/script&gt;\">Privacy Policy</a>.<br>Your Google account is used only to "
                                "sign in; your videos stay on this computer and are never uploaded."));
    }

    void signedInText_data()
    {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tipEmail");
        QTest::newRow("display name") << "émile Zola" << "ez@example.com" << "É" << "émile Zola" << "ez@example.com";
        QTest::newRow("e-mail only") << "" << "grace.hopper@example.com" << "G" << "grace.hopper"
                                     << "grace.hopper@example.com";
        QTest::newRow("nothing") << "" << "" << "?" << "" << "-";
        QTest::newRow("long name") << QString(80, QLatin1Char('w')) << "w@example.com" << "W"
                                   << QString(80, QLatin1Char('w')) << "w@example.com";
    }

    void signedInText()
    {
        QFETCH(QString, displayName);
        QFETCH(QString, email);
        QFETCH(QString, initial);
        QFETCH(QString, name);
        QFETCH(QString, tipEmail);
        // The exchange endpoint returns exactly this body, so the window receives these fields
        // whatever the consent page holds; init clears the fault before the next row.
        QVERIFY(m_service.setFault(QStringLiteral("api/auth/google/exchange"),
                                   {{QStringLiteral("status"), 200},
                                    {QStringLiteral("body"),
                                     QJsonObject{{QStringLiteral("localId"), QStringLiteral("u-1")},
                                                 {QStringLiteral("idToken"), QStringLiteral("id-token-1")},
                                                 {QStringLiteral("refreshToken"), QStringLiteral("rt-1")},
                                                 {QStringLiteral("email"), email},
                                                 {QStringLiteral("displayName"), displayName}}}}));
        BrowserStandIn browser;
        MainWindow window;
        BoxAnswers answers(window);
        answers.answers << QStringLiteral("Continue");
        QPushButton *button = MainWindowTestAccess(window).accountButton();
        button->click();
        QTRY_VERIFY(window.authService()->isLoggedIn());
        // The expected name is cut with the button's own font metrics at 240 pixels, so the
        // comparison holds whatever font is installed; the 80 w's come out shorter and end in
        // U+2026.
        const QString elided = button->fontMetrics().elidedText(name, Qt::ElideRight, 240);
        QCOMPARE(button->text(), initial + QStringLiteral("  ") + elided);
        QVERIFY(button->fontMetrics().horizontalAdvance(elided) <= 240);
        // Only names longer than 40 characters are checked for being cut; shorter ones may or may
        // not fit.
        if (name.size() > 40)
            QVERIFY(elided.endsWith(QChar(0x2026)) && elided.size() < name.size());
        QCOMPARE(button->toolTip(), QStringLiteral("Username: %1\nEmail: %2").arg(name, tipEmail));
        // Signs out so the session does not reach the next row.
        window.authService()->logout();
    }

    void failureBox_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("htmlInError");
        QTest::newRow("English, server error") << QStringLiteral("en") << false;
        QTest::newRow("Chinese, server error") << QStringLiteral("zh") << false;
        QTest::newRow("markup in the callback's error") << QStringLiteral("en") << true;
    }

    void failureBox()
    {
        QFETCH(QString, language);
        QFETCH(bool, htmlInError);
        setLanguage(language);
        BrowserStandIn browser;
        if (htmlInError) {
            // Keeps the real state value, copied fully encoded, but replaces the rest of the query
            // with a percent-encoded error carrying markup, so the window reports a Google error
            // without exchanging a code.
            browser.setCallbackRewrite([](const QUrl &callback) {
                QUrl url = callback;
                url.setQuery(QStringLiteral("state=%1&error=%3Cb%3Eno%3C%2Fb%3E")
                                 .arg(QUrlQuery(callback).queryItemValue(QStringLiteral("state"), QUrl::FullyEncoded)));
                return url;
            });
        } else {
            // Without the rewrite the code exchange answers 500, so the failure comes from the
            // network reply and its text starts with the QtErr prefix.
            QVERIFY(m_service.setFault(QStringLiteral("api/auth/google/exchange"), {{QStringLiteral("status"), 500}}));
        }
        MainWindow window;
        MainWindowTestAccess access(window);
        BoxAnswers answers(window);
        answers.answers << pick(language, "Continue", QStringLiteral("继续登录"));
        access.accountButton()->click();
        // Two records are expected: the consent box, then the failure.
        QTRY_COMPARE(answers.boxes.size(), 2);
        const BoxRecord failure = answers.boxes.last();
        // The failure title and the status text are English in every row.
        QCOMPARE(failure.title, QStringLiteral("Login Failed"));
        // Plain text, so the markup from the callback shows as literal characters and is not
        // rendered.
        QCOMPARE(failure.format, Qt::PlainText);
        QCOMPARE(failure.icon, QMessageBox::Warning);
        if (htmlInError)
            QCOMPARE(failure.text, QStringLiteral("Google auth error: <b>no</b>"));
        else
            QVERIFY2(failure.text.startsWith(pick(language, "Sign-in failed: QtErr=", QStringLiteral("登录失败：QtErr="))),
                     qPrintable(failure.text));
        QCOMPARE(access.statusLabel()->text(), QStringLiteral("Login failed"));
        QVERIFY(access.accountButton()->isEnabled());
        QCOMPARE(access.accountButton()->text(), pick(language, "Sign in with Google", QStringLiteral("Google 登录")));
        QVERIFY(!window.authService()->isLoggedIn());
    }

    void expiredSession_data() { languages_data(); }
    void expiredSession()
    {
        QFETCH(QString, language);
        setLanguage(language);
        // A real session on the service is written into settings as signed in with an hour before
        // expiry, so the window restores it while it is being constructed.
        const LocalService::Session session = m_service.createSession(QStringLiteral("e@example.com"));
        AppSettings::setLoggedIn(true);
        AppSettings::saveUserInfo({session.uid, session.email, QStringLiteral("Eve"), QString()});
        AppSettings::setAuthIdToken(session.idToken);
        AppSettings::setAuthRefreshToken(session.refreshToken);
        AppSettings::setAuthTokenExpiry(QDateTime::currentDateTimeUtc().addSecs(3600));

        BrowserStandIn browser;
        browser.setMode(BrowserStandIn::Mode::Closed);
        MainWindow window;
        MainWindowTestAccess access(window);
        BoxAnswers answers(window);
        // Restored at start, without a sign-in box.
        QVERIFY(window.authService()->isLoggedIn());
        QCOMPARE(access.accountButton()->text(), QStringLiteral("E  Eve"));

        // The server revokes the session: the next refresh drops it and offers sign-in.
        QCOMPARE(m_service.control("POST", QStringLiteral("/_control/expire"),
                                   {{QStringLiteral("refreshToken"), session.refreshToken}})
                     .status,
                 200);
        const QString signIn = pick(language, "Sign In", QStringLiteral("去登录"));
        const QString cancel = pick(language, "Cancel", QStringLiteral("取消"));
        // Sign In answers the expiry box, and Cancel answers the consent box that follows, so no
        // browser is opened.
        answers.answers << signIn << cancel;
        // The refresh is triggered directly rather than by waiting for a timer.
        window.authService()->refreshFirebaseToken();
        QTRY_COMPARE(answers.boxes.size(), 2);
        // The first record is the expiry box; the last one, checked below, is the consent box it
        // led to.
        const BoxRecord expired = answers.boxes.first();
        QCOMPARE(expired.title, pick(language, "Session Expired", QStringLiteral("登录已过期")));
        QCOMPARE(expired.text, pick(language, "Your session has expired. Please sign in again and try again.",
                                    QStringLiteral("登录状态已过期，请重新登录后再试。")));
        QCOMPARE(expired.buttons, QStringList({signIn, cancel}));
        QCOMPARE(expired.defaultButton, signIn);
        QCOMPARE(expired.icon, QMessageBox::Warning);
        // "Sign In" leads to the consent box of a fresh sign-in.
        QCOMPARE(answers.boxes.last().title, pick(language, "Sign in with Google", QStringLiteral("Google 登录")));
        QCOMPARE(access.statusLabel()->text(),
                 pick(language, "Session expired. Please sign in again", QStringLiteral("登录已过期，请重新登录")));
        QCOMPARE(access.accountButton()->text(), pick(language, "Sign in with Google", QStringLiteral("Google 登录")));
        QVERIFY(access.accountButton()->isEnabled());
        QVERIFY(!AppSettings::isLoggedIn());
        QVERIFY(browser.openedUrls().isEmpty());
    }

private:
    // Started once in initTestCase; each test's state is reset through exportEnvironment and
    // clearFaults in init.
    LocalService m_service;
    QStringList m_logLines;
};

// QTEST_MAIN supplies main(): it creates the application object the widgets need and runs each
// private slot in turn.
QTEST_MAIN(TestMainWindowAccount)
#include "tst_mainwindow_account.moc"
