/*
 * Drives MainWindow through a real sign-in against LocalService and checks the profile lookup that
 * follows it. LocalService's consent page is answered by a BrowserStandIn. A new user gets the
 * OnboardingDialog, and its answers become one PATCHed user document; a returning user is not
 * asked. Faults set on the service's "firestore" route make the lookup or the write fail, stall or
 * answer late. init gives each test a fresh window and clears the session, faults, request log and
 * captured log lines, while cleanup destroys the window before resetting the language. The checks
 * read what the window logged through AppLogger and what the service recorded.
 */
#include <QtTest>

#include "BrowserStandIn.h"
#include "LocalService.h"
#include "MainWindowTestAccess.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "cloud/AuthService.h"
#include "cloud/FirestoreService.h"
#include "cloud/OnboardingDialog.h"
#include "diagnostics/AppLogger.h"
#include "mainwindow/MainWindow.h"

using tovaly::test::BrowserStandIn;
using tovaly::test::LocalService;

namespace {

// The questionnaire showing over the window, if any.
OnboardingDialog *openQuestionnaire(const MainWindow &window)
{
    // findChildren also returns hidden dialogs, so only a visible one counts; a dialog that has
    // closed but still exists is not reported.
    for (OnboardingDialog *dialog : window.findChildren<OnboardingDialog *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    // Null while the lookup is still running or after the dialog has gone, which lets QTRY_VERIFY
    // wait on this result.
    return nullptr;
}

// Presses the first button whose dynamic property of that name equals id, for example property
// roleId with value "educator".
void click(OnboardingDialog *dialog, const char *property, const QString &id)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->property(property).toString() == id) {
            button->click();
            return;
        }
    }
    // QFAIL records the failure and returns from this helper only; the calling test keeps running.
    QFAIL(qPrintable(QStringLiteral("no button %1").arg(id)));
}

void clickNext(OnboardingDialog *dialog)
{
    // Requires a child QPushButton named primaryBtn. The same button advances each page and, on
    // the greeting page, submits the answers.
    dialog->findChild<QPushButton *>(QStringLiteral("primaryBtn"))->click();
}

} // namespace

// The profile check after a real sign-in through the stand-in's consent page: the questionnaire,
// the document it writes, and what happens when the lookup or the write fails or comes too late.
class TestMainWindowProfile : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests. The home is isolated first, before any setting is touched, and
    // the language manager is initialized before any window builds its texts.
    void initTestCase()
    {
        tovaly::test::isolateHome();
        LanguageManager::instance()->initialize();
        // If the service cannot start, the whole run stops and reports the service's own error
        // text.
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        AppLogger::instance()->setEnabled(true);
        // Turns logging on and keeps a connection that lives as long as this object, so lines from
        // every test arrive in m_logLines. init clears them and hasLog searches them.
        connect(AppLogger::instance(), &AppLogger::messageLogged, this,
                [this](const QString &line) { m_logLines << line; });
    }

    // The order matters here. The address is exported and the old session, faults and requests are
    // cleared before the window is created.
    void init()
    {
        // Exported before the window exists, so nothing the window builds can start without it.
        m_service.exportEnvironment();
        // Each test starts signed out, with no session left from the previous test's sign-in.
        AppSettings::clearAuthSession();
        // Verified because a leftover fault, such as one whose times count was not used up, would
        // carry over into the next test.
        QVERIFY(m_service.clearFaults());
        m_service.clearRequests();
        // Captured lines are cleared here, so hasLog only ever sees this test's lines.
        m_logLines.clear();
        m_window = std::make_unique<MainWindow>();
        // Only the consent box is expected; go on with the sign-in.
        MainWindowTestAccess(*m_window).answerBoxes(&m_boxes, [](const MessageBoxRequest &request) {
            // Picks the index of the first button with AcceptRole, or -1 when no button has that
            // role; the boxes are collected in m_boxes.
            for (int i = 0; i < request.buttons.size(); ++i) {
                if (request.buttons.at(i).role == QMessageBox::AcceptRole)
                    return i;
            }
            return -1;
        });
    }

    void cleanup()
    {
        // The window is destroyed while the test's language is still active, and only then is the
        // language reset.
        m_window.reset();
        m_boxes.clear();
        // Undoes the switch made by newUserIsAskedOnce, since the other tests compare English
        // texts.
        LanguageManager::instance()->switchLanguage(QStringLiteral("en"));
    }

    // One row per language. The email includes the language, so each row signs in as a user with
    // no stored profile.
    void newUserIsAskedOnce_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Chinese") << QStringLiteral("zh");
    }

    void newUserIsAskedOnce()
    {
        QFETCH(QString, language);
        // Switched before the sign-in, so the questionnaire is built in that language.
        LanguageManager::instance()->switchLanguage(language);
        const QString email = QStringLiteral("new-%1@example.com").arg(language);
        signIn(email, QStringLiteral("Nia"));
        // QTRY polls for up to five seconds while the sign-in's lookup answers and the dialog
        // shows.
        QTRY_VERIFY(openQuestionnaire(*m_window));
        OnboardingDialog *dialog = openQuestionnaire(*m_window);
        // The questionnaire must belong to the window and block it while open.
        QCOMPARE(dialog->parentWidget(), m_window.get());
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Welcome to TovalySoft"));
        QVERIFY(hasLog(QStringLiteral("[MainWindow] No user profile — starting onboarding")));

        // Pages are answered in order: one role, then next.
        click(dialog, "roleId", QStringLiteral("educator"));
        clickNext(dialog);
        // Two platforms are picked, youtube first. The stored array is checked below as tiktok,
        // youtube, so click order is not what gets stored.
        click(dialog, "platformId", QStringLiteral("youtube"));
        click(dialog, "platformId", QStringLiteral("tiktok"));
        clickNext(dialog);
        // The greeting page must use the display name passed at sign-in. Only a visible label
        // counts, since findChildren also returns hidden ones.
        QVERIFY(!dialog->findChildren<QLabel *>().isEmpty());
        bool greeted = false;
        for (const QLabel *label : dialog->findChildren<QLabel *>())
            greeted = greeted || (label->isVisible() && label->text() == QLatin1String("Welcome, Nia!"));
        QVERIFY(greeted);
        // On the greeting page this press submits the answers.
        clickNext(dialog);
        QTRY_VERIFY(hasLog(QStringLiteral("[MainWindow] User profile created in Firestore")));
        // The dialog must be gone from the window's children, not merely hidden.
        QTRY_VERIFY(m_window->findChildren<OnboardingDialog *>().isEmpty());

        // The stand-in holds exactly the five fields, both times the same UTC second.
        const QJsonObject fields = FirestoreService::documentTopFields(storedDocument());
        // QJsonObject::keys is sorted, so this alphabetical list proves the document has these
        // five fields and no others.
        QCOMPARE(fields.keys(), QStringList({"created_at", "onboarding_completed", "primary_platforms",
                                             "role", "updated_at"}));
        QCOMPARE(FirestoreService::readStringInFields(fields, QStringLiteral("role")), QStringLiteral("educator"));
        QCOMPARE(fields.value(QStringLiteral("primary_platforms")).toObject(),
                 FirestoreService::arrayOfStrings({QStringLiteral("tiktok"), QStringLiteral("youtube")}));
        QCOMPARE(FirestoreService::readBooleanInFields(fields, QStringLiteral("onboarding_completed")), true);
        const QString created = fields.value(QStringLiteral("created_at")).toObject()
                                    .value(QStringLiteral("timestampValue")).toString();
        // The timestamp must be in whole seconds, UTC, ending in Z, with no fraction of a second.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                     .match(created).hasMatch(), qPrintable(created));
        // The timestamp must be within a minute of now, so a fixed or wrongly zoned time fails.
        QVERIFY(qAbs(QDateTime::fromString(created, Qt::ISODate).secsTo(QDateTime::currentDateTimeUtc())) < 60);
        // updated_at must equal created_at exactly, in the same timestampValue form.
        QCOMPARE(fields.value(QStringLiteral("updated_at")).toObject(), FirestoreService::timestampValue(created));

        // Returning: the profile is found and nothing is asked.
        m_window->authService()->logout();
        // Only the second sign-in's lines are searched from here on.
        m_logLines.clear();
        signIn(email, QStringLiteral("Nia"));
        QTRY_VERIFY(hasLog(QStringLiteral("[MainWindow] User profile loaded from Firestore")));
        QVERIFY(m_window->findChildren<OnboardingDialog *>().isEmpty());
        // The request log is cleared only in init, so this 1 is the first sign-in's write. The
        // returning user's sign-in wrote nothing.
        QCOMPARE(patchCount(), 1);
    }

    // Three ways of leaving the questionnaire: Esc, the close button, and a write that fails.
    void unfinishedQuestionnaireReturns_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << QStringLiteral("esc");
        QTest::newRow("close button") << QStringLiteral("close");
        QTest::newRow("write fails") << QStringLiteral("fault");
    }

    void unfinishedQuestionnaireReturns()
    {
        QFETCH(QString, how);
        const QString email = QStringLiteral("unfinished-%1@example.com").arg(how);
        // An empty display name, since these rows never reach a check of the greeting.
        signIn(email, QString());
        QTRY_VERIFY(openQuestionnaire(*m_window));
        OnboardingDialog *dialog = openQuestionnaire(*m_window);
        click(dialog, "roleId", QStringLiteral("podcaster"));
        clickNext(dialog);
        if (how == QLatin1String("esc")) {
            // Esc must end the questionnaire after one page, just as closing does.
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else if (how == QLatin1String("close")) {
            dialog->close();
        } else {
            // One 500 on the firestore route. times 1 limits it to the next request, and because
            // the lookup already happened, that request is the PATCH.
            QVERIFY(m_service.setFault(QStringLiteral("firestore"),
                                       {{QStringLiteral("status"), 500}, {QStringLiteral("times"), 1}}));
            // Passes the platform page with nothing chosen, then submits from the greeting page.
            clickNext(dialog);
            clickNext(dialog);
            QTRY_VERIFY(hasLog(QStringLiteral("[MainWindow] Failed to create profile: ")));
        }
        QTRY_VERIFY(m_window->findChildren<OnboardingDialog *>().isEmpty());
        // A PATCH reaches the service only in the failed-write row; leaving by Esc or close sends
        // none.
        QCOMPARE(patchCount(), how == QLatin1String("fault") ? 1 : 0);
        // Whichever way the questionnaire ended, nothing is stored, so reading the document gets
        // 404.
        QCOMPARE(storedDocumentStatus(), 404);
        QVERIFY(!hasLog(QStringLiteral("User profile created")));

        // Asked again at the next sign-in.
        m_window->authService()->logout();
        // With no document stored, the next lookup again finds no profile and opens the
        // questionnaire.
        signIn(email, QString());
        QTRY_VERIFY(openQuestionnaire(*m_window));
    }

    // Columns: the fault set on the service (empty for none), whether the project id variable is
    // emptied, and the log text expected.
    void lookupFailureIsOnlyLogged_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("noProject");
        QTest::addColumn<QString>("logged");
        QTest::newRow("server error") << QJsonObject{{QStringLiteral("status"), 500}} << false
                                      << QStringLiteral("[MainWindow] Firestore error: ");
        QTest::newRow("dropped connection") << QJsonObject{{QStringLiteral("drop"), true}} << false
                                            << QStringLiteral("[MainWindow] Firestore error: ");
        // A 3000 ms delay outlasts the 400 ms lookup timeout set below. The aborted reply's error
        // text is Qt's "Operation canceled".
        QTest::newRow("time-out") << QJsonObject{{QStringLiteral("delayMs"), 3000}} << false
                                  << QStringLiteral("[MainWindow] Firestore error: Operation canceled");
        // No fault is set for this row. The project id variable is emptied instead, so the lookup
        // cannot even be built.
        QTest::newRow("no project id") << QJsonObject() << true
                                       << QStringLiteral("[MainWindow] Firestore error: Firestore project id is "
                                                         "not configured (TOVALY_FIREBASE_PROJECT_ID).");
    }

    void lookupFailureIsOnlyLogged()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, noProject);
        QFETCH(QString, logged);
        if (!fault.isEmpty())
            QVERIFY(m_service.setFault(QStringLiteral("firestore"), fault));
        // A short lookup timeout keeps the time-out row well inside QTRY's wait.
        m_window->firestoreService()->setGetTimeoutMs(400);
        // One warning from the failed GET or from the missing config is expected; the pattern
        // accepts either.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Firestore\\] GET failed|AuthConfig: missing")));
        if (noProject)
            qputenv("TOVALY_FIREBASE_PROJECT_ID", "");
        signIn(QStringLiteral("lookup-fails@example.com"), QString());
        // The sign-in itself went through; the lookup starts right after it.
        QTRY_VERIFY2(hasLog(logged), qPrintable(m_logLines.join(QLatin1Char('\n'))));
        QVERIFY(m_window->findChildren<OnboardingDialog *>().isEmpty());
        // A failed lookup neither asks the user nor writes anything.
        QCOMPARE(patchCount(), 0);
        // Qt itself resends a GET once over a dropped connection.
        const qsizetype lookups = m_service.requests(QStringLiteral("firestore")).size();
        // Without a project id no request reaches the service, while every other row made at least
        // one.
        QVERIFY(noProject ? lookups == 0 : lookups >= 1);
    }

    // Columns: what happens while the first lookup is delayed, and how many questionnaires should
    // end up open.
    void staleAnswerIsDropped_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("questionnaires");
        QTest::newRow("signed out") << QStringLiteral("logout") << 0;
        QTest::newRow("signed in again") << QStringLiteral("again") << 1;
    }

    void staleAnswerIsDropped()
    {
        QFETCH(QString, meanwhile);
        QFETCH(int, questionnaires);
        const QString email = QStringLiteral("stale-%1@example.com").arg(meanwhile);
        // Only the first lookup is slow.
        QVERIFY(m_service.setFault(QStringLiteral("firestore"),
                                   {{QStringLiteral("delayMs"), 800}, {QStringLiteral("times"), 1}}));
        signIn(email, QString());
        // Waits until the slow lookup has reached the service, so the sign-out below happens while
        // it is pending.
        QTRY_COMPARE(m_service.requests(QStringLiteral("firestore")).size(), 1);
        m_window->authService()->logout();
        // A second sign-in as the same user starts a new lookup without delay, which finds no
        // profile and opens one questionnaire.
        if (meanwhile == QLatin1String("again"))
            signIn(email, QString());
        // The first lookup's late answer must be dropped, even when the same user is signed in
        // again by the time it arrives.
        QTRY_VERIFY(hasLog(QStringLiteral("[MainWindow] Ignoring a stale profile lookup")));
        // Zero after the sign-out, and one after the second sign-in, coming from the new lookup.
        // The late answer must not add a second.
        QTRY_COMPARE(m_window->findChildren<OnboardingDialog *>().size(), questionnaires);
        QCOMPARE(patchCount(), 0);
    }

    // A questionnaire whose user signs out meanwhile closes and writes nothing.
    void signingOutClosesTheQuestionnaire()
    {
        signIn(QStringLiteral("leaves@example.com"), QString());
        QTRY_VERIFY(openQuestionnaire(*m_window));
        OnboardingDialog *dialog = openQuestionnaire(*m_window);
        click(dialog, "roleId", QStringLiteral("other"));
        clickNext(dialog);
        // Stops on the greeting page, one press short of submitting.
        clickNext(dialog);
        m_window->authService()->logout();
        QTRY_VERIFY(m_window->findChildren<OnboardingDialog *>().isEmpty());
        // The sign-out closed the questionnaire without sending the answers.
        QCOMPARE(patchCount(), 0);
    }

private:
    // Sets the account that the service's consent page answers with, then presses the account
    // button and waits until that account is signed in.
    void signIn(const QString &email, const QString &displayName)
    {
        // The control call must succeed, or the sign-in below would use the wrong account.
        QCOMPARE(m_service.control("POST", QStringLiteral("/_control/consent"),
                                   {{QStringLiteral("email"), email},
                                    {QStringLiteral("displayName"), displayName}})
                     .status,
                 200);
        BrowserStandIn browser;
        // The consent box on the way is accepted by the answerer installed in init.
        MainWindowTestAccess(*m_window).accountButton()->click();
        QTRY_VERIFY(m_window->authService()->isLoggedIn());
        QCOMPARE(m_window->authService()->currentUser().email, email);
    }

    // QStringList::filter matches substrings, so a prefix such as "Failed to create profile: " is
    // enough.
    bool hasLog(const QString &text) const { return !m_logLines.filter(text).isEmpty(); }

    // Counts only PATCH entries in the service's firestore request log, ignoring GET lookups; each
    // matching comparison adds 1.
    int patchCount() const
    {
        int n = 0;
        for (const QJsonValue &entry : m_service.requests(QStringLiteral("firestore")))
            n += entry.toObject().value(QStringLiteral("method")).toString() == QLatin1String("PATCH");
        return n;
    }

    // Reads the signed-in user's document straight from the service, with that user's id token.
    // Only the path of the built URL is kept, so the request goes to the local service.
    LocalService::Reply readStored() const
    {
        const QString path = QUrl(FirestoreService::buildDocumentUrl(
                                      QStringLiteral("users"), m_window->authService()->currentUid()))
                                 .path();
        return m_service.request("GET", path, {},
                                 {{"Authorization", "Bearer " + m_window->authService()->currentIdToken().toUtf8()}});
    }

    // Each call sends a fresh GET, so it reflects what is stored at that moment.
    QJsonObject storedDocument() const { return readStored().json(); }
    int storedDocumentStatus() const { return readStored().status; }

    // Started once in initTestCase and shared by all tests; its faults and request log are reset
    // in init.
    LocalService m_service;
    // Recreated in each init and destroyed in cleanup.
    std::unique_ptr<MainWindow> m_window;
    // The message boxes the window asked for in the current test.
    QList<MessageBoxRequest> m_boxes;
    QStringList m_logLines;
};

QTEST_MAIN(TestMainWindowProfile)
#include "tst_mainwindow_profile.moc"
