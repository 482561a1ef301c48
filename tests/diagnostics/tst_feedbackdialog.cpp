/*
 * Tests FeedbackDialog and the main window's feedback action in English and Chinese against a
 * LocalService that records feedback and can be told to fail. Every message box the dialog would
 * show goes through a Boxes handler, which answers by button text and records the request. mailto
 * URLs are routed to MailCatcher, so no mail client starts. signIn creates a session on the
 * service, writes it to AppSettings and lets AuthService log in automatically. init resets the
 * service's faults, caught URLs and the stored session, and cleanup returns to English. Tests call
 * submitFeedback directly after open and then inspect the recorded boxes, the service's feedback
 * list and any leftover tovaly-feedback-* temporary directories.
 */
#include <QtTest>

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "../shell/MainWindowTestAccess.h"
#include "LocalService.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "cloud/AuthService.h"
#include "diagnostics/AppLogger.h"
#include "feedback/FeedbackDialog.h"
#include "feedback/SupportContact.h"
#include "mainwindow/MainWindow.h"
#include "widgets/MessageBoxRequest.h"

using tovaly::test::LocalService;

// Stands in for the mail client: takes the mailto: URL.
class MailCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to the mailto handler, in order; cleared in init.
    QList<QUrl> urls;
public slots:
    // Reached by name: the slot must stay called "open" to match the string passed to
    // setUrlHandler.
    void open(const QUrl &url) { urls << url; }
};

namespace {

// Texts in the running language: English first, Chinese second.
QString pick(const QString &language, const char *english, const QString &chinese)
{
    // Any language other than "en" gets the Chinese text.
    return language == QLatin1String("en") ? QString::fromUtf8(english) : chinese;
}

// Answers boxes in turn by button text (empty: the first button) and remembers them.
struct Boxes
{
    // Every box request shown, in order, for checking titles, texts and buttons.
    QList<MessageBoxRequest> seen;
    // Queued answers, one consumed per box.
    QStringList answers;
    // The returned function captures this, so the Boxes object must outlive every box the dialog
    // raises.
    FeedbackDialog::MessageBox handler()
    {
        return [this](const MessageBoxRequest &request) {
            seen << request;
            // With no answer left, the empty string selects button 0. An answer that matches no
            // button gives -1. For example, answers {"No"} against buttons Yes and No returns 1.
            const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
            for (int i = 0; i < request.buttons.size(); ++i) {
                if (request.buttons.at(i).text == answer)
                    return i;
            }
            return answer.isEmpty() ? 0 : -1;
        };
    }
};

// Button texts in display order, for comparing a box's buttons as one list.
QStringList buttonTexts(const MessageBoxRequest &request)
{
    QStringList texts;
    for (const MessageBoxRequest::Button &button : request.buttons)
        texts << button.text;
    return texts;
}

// Names of the dialog's temporary directories under the temp location. An empty list means the
// dialog removed its copy of the logs.
QStringList feedbackDirectories()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
        .entryList({QStringLiteral("tovaly-feedback-*")}, QDir::Dirs);
}

} // namespace

// The feedback form and the window's entry to it, signed in against the stand-in, in English and
// Chinese: the texts, the sign-in box, the report, the failure question and the mail fallback.
class TestFeedbackDialog : public QObject
{
    Q_OBJECT

private slots:
    // TMPDIR is created because the temp location is derived from it on Unix. Version 1.2.3 is
    // what the mail subject and body are checked for. mailto is redirected to m_mail for the whole
    // run.
    void initTestCase()
    {
        tovaly::test::isolateHome();
        QVERIFY(QDir().mkpath(QString::fromLocal8Bit(qgetenv("TMPDIR"))));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
        LanguageManager::instance()->initialize();
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &m_mail, "open");
    }

    // Undoes the mailto redirect from initTestCase.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("mailto")); }

    // Each test starts signed out, with the service's environment exported again, no faults set
    // and no caught URLs.
    void init()
    {
        m_service.exportEnvironment();
        QVERIFY(m_service.clearFaults());
        m_mail.urls.clear();
        AppSettings::clearAuthSession();
    }

    // Tests without a language column expect English texts, so every test ends by switching back.
    void cleanup() { LanguageManager::instance()->switchLanguage(QStringLiteral("en")); }

    // Column shared by every _data function in this class.
    void languages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Chinese") << QStringLiteral("zh");
    }

    void texts_data() { languages_data(); }
    // The labels are found by object name, and the second plain-text edit is the optional steps
    // field.
    void texts()
    {
        QFETCH(QString, language);
        LanguageManager::instance()->switchLanguage(language);
        FeedbackDialog dialog;
        QCOMPARE(dialog.windowTitle(), pick(language, "Send Feedback", QStringLiteral("发送反馈")));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("descLabel"))->text(),
                 pick(language, "Description:", QStringLiteral("问题描述：")));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("feedbackAttachHint"))->text(),
                 pick(language, "Support: %1 (sign in required to submit)", QStringLiteral("支持邮箱：%1（需登录后提交）"))
                     .arg(supportEmailAddress()));
        const auto edits = dialog.findChildren<QPlainTextEdit *>();
        QCOMPARE(edits.size(), 2);
        QCOMPARE(edits.at(1)->placeholderText(),
                 pick(language, "What you did before the issue appeared (optional)",
                      QStringLiteral("如何操作后出现该问题（可选）")));
        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        QCOMPARE(buttons->button(QDialogButtonBox::Ok)->text(), pick(language, "Submit Feedback", QStringLiteral("提交反馈")));
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), pick(language, "Cancel", QStringLiteral("取消")));

        // A language switch while open retranslates it.
        LanguageManager::instance()->switchLanguage(language == QLatin1String("en") ? QStringLiteral("zh")
                                                                                     : QStringLiteral("en"));
        // The expected title is now the other language, so pick's arguments are swapped. QTRY
        // allows the retranslation to arrive through events.
        QTRY_COMPARE(dialog.windowTitle(), pick(language, "发送反馈", QStringLiteral("Send Feedback")));
    }

    void notSignedIn_data() { languages_data(); }
    // Nobody is signed in after init. Answering "Sign In" must emit loginRequested once, reject
    // the dialog and send nothing to the service.
    void notSignedIn()
    {
        QFETCH(QString, language);
        LanguageManager::instance()->switchLanguage(language);
        AuthService auth;
        FeedbackDialog dialog;
        dialog.setAuthService(&auth);
        Boxes boxes;
        dialog.setMessageBox(boxes.handler());
        QSignalSpy login(&dialog, &FeedbackDialog::loginRequested);
        dialog.open();
        boxes.answers << pick(language, "Sign In", QStringLiteral("去登录"));
        dialog.submitFeedback();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.at(0).title, pick(language, "Sign In Required", QStringLiteral("需要登录")));
        QCOMPARE(buttonTexts(boxes.seen.at(0)),
                 QStringList({pick(language, "Sign In", QStringLiteral("去登录")), pick(language, "Cancel", QStringLiteral("取消"))}));
        QCOMPARE(login.size(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(m_service.requests(QStringLiteral("api/feedback")).size(), 0);
    }

    void submitted_data() { languages_data(); }
    // The description is sent trimmed of its surrounding spaces, and a positive logs_size shows
    // the logs were attached. Afterwards the temporary log copy is gone and the Ok button reads
    // "Submit Feedback" again.
    void submitted()
    {
        QFETCH(QString, language);
        LanguageManager::instance()->switchLanguage(language);
        AuthService auth;
        signIn(auth, QStringLiteral("dlg@example.com"));
        FeedbackDialog dialog;
        dialog.setAuthService(&auth);
        Boxes boxes;
        dialog.setMessageBox(boxes.handler());
        dialog.findChildren<QPlainTextEdit *>().at(0)->setPlainText(QStringLiteral("  the preview froze  "));
        dialog.open();
        dialog.submitFeedback();

        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.at(0).title, pick(language, "Thank You", QStringLiteral("感谢反馈")));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const QJsonArray feedback = m_service.control("GET", QStringLiteral("/_control/feedback")).json()
                                        .value(QStringLiteral("feedback")).toArray();
        QCOMPARE(feedback.last().toObject().value(QStringLiteral("description")).toString(),
                 QStringLiteral("the preview froze"));
        QVERIFY(feedback.last().toObject().value(QStringLiteral("logs_size")).toInt() > 0);
        // Sent: the private copy of the logs is gone.
        QCOMPARE(feedbackDirectories(), QStringList());
        QCOMPARE(dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->text(),
                 pick(language, "Submit Feedback", QStringLiteral("提交反馈")));
    }

    // The server's request id is text from outside: it reaches the event as a JSON string.
    void requestIdIsEscapedInTheEvent()
    {
        // The id holds a quote, a backslash and a newline, so any unescaped copy would break the
        // JSON or split the log line.
        const QString requestId = QStringLiteral("r\"1\\\nnext line");
        QVERIFY(m_service.setFault(QStringLiteral("api/feedback"),
                                   {{QStringLiteral("status"), 200},
                                    {QStringLiteral("body"), QJsonObject{{QStringLiteral("ok"), true},
                                                                         {QStringLiteral("requestId"), requestId}}}}));
        AuthService auth;
        signIn(auth, QStringLiteral("esc@example.com"));
        FeedbackDialog dialog;
        dialog.setAuthService(&auth);
        Boxes boxes;
        dialog.setMessageBox(boxes.handler());
        dialog.findChildren<QPlainTextEdit *>().at(0)->setPlainText(QStringLiteral("it froze"));
        // Logging is switched on, and its lines are gathered only while the submit runs. The
        // connection is undone before the captured local list goes out of scope.
        AppLogger::instance()->setEnabled(true);
        QStringList lines;
        const QMetaObject::Connection watch = connect(AppLogger::instance(), &AppLogger::messageLogged, this,
                                                      [&lines](const QString &line) { lines << line; });
        dialog.open();
        dialog.submitFeedback();
        disconnect(watch);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const QString prefix = QStringLiteral("[EVENT] feedback_api_success ");
        const QStringList events = lines.filter(prefix);
        QCOMPARE(events.size(), 1);
        // The payload is everything after the prefix. It must stay on one line, parse without
        // error and give back the exact id.
        const QString payload = events.first().mid(events.first().indexOf(prefix) + prefix.size());
        QVERIFY2(!payload.contains(QLatin1Char('\n')), qPrintable(payload));
        QJsonParseError parseError;
        const QJsonObject object = QJsonDocument::fromJson(payload.toUtf8(), &parseError).object();
        QCOMPARE(parseError.error, QJsonParseError::NoError);
        QCOMPARE(object.value(QStringLiteral("request_id")).toString(), requestId);
    }

    void failureOffersMail_data() { languages_data(); }
    // The account has no e-mail, and the service answers 500 with an error code and HTML in its
    // detail. Answering "Yes" must open one mailto URL that carries the description, steps and
    // archive name, while the dialog stays open with its text intact.
    void failureOffersMail()
    {
        QFETCH(QString, language);
        LanguageManager::instance()->switchLanguage(language);
        AuthService auth;
        // The session itself uses a placeholder address, but the stored user info gets the empty
        // e-mail, which the body shows as "(none)".
        const QString uid = signIn(auth, QString()); // an account without an e-mail
        QVERIFY(m_service.setFault(QStringLiteral("api/feedback"),
                                   {{QStringLiteral("status"), 500},
                                    {QStringLiteral("body"), QStringLiteral("{\"error\":\"mail_failed\",\"detail\":\"<b>relay</b>\"}")}}));
        FeedbackDialog dialog;
        dialog.setAuthService(&auth);
        Boxes boxes;
        dialog.setMessageBox(boxes.handler());
        // The ampersand, question mark, equals sign, percent sign and newline must all survive URL
        // encoding of the mail body.
        const QString description = QStringLiteral("a & b?\nsecond line = 100%");
        dialog.findChildren<QPlainTextEdit *>().at(0)->setPlainText(description);
        dialog.findChildren<QPlainTextEdit *>().at(1)->setPlainText(QStringLiteral("step+1"));
        dialog.open();
        boxes.answers << pick(language, "Yes", QStringLiteral("是"));
        dialog.submitFeedback();

        QCOMPARE(boxes.seen.size(), 2);
        const MessageBoxRequest &failed = boxes.seen.at(0);
        QCOMPARE(failed.title, pick(language, "Submission Failed", QStringLiteral("提交失败")));
        QVERIFY(failed.text.startsWith(pick(language, "Automatic submission failed (mail_failed).\n<b>relay</b>\n",
                                            QStringLiteral("自动提交失败（mail_failed）。\n<b>relay</b>\n"))));
        // Plain text is required so the detail's markup is shown literally rather than rendered.
        QCOMPARE(failed.textFormat, Qt::PlainText);
        QCOMPARE(boxes.seen.at(1).title, pick(language, "Feedback", QStringLiteral("反馈")));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.findChildren<QPlainTextEdit *>().at(0)->toPlainText(), description);

        QCOMPARE(m_mail.urls.size(), 1);
        const QUrl url = m_mail.urls.first();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        QCOMPARE(url.path(), supportEmailAddress());
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                 QStringLiteral("Tovaly Feedback v1.2.3 [%1]").arg(uid));
        const QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
        QVERIFY2(body.startsWith(QStringLiteral("Tovaly user feedback\n------------------------\nUser ID: %1\n"
                                                "Email: (none)\nApp version: 1.2.3\n").arg(uid)),
                 qPrintable(body));
        QVERIFY(body.contains(QStringLiteral("\n--- Description ---\n") + description + QStringLiteral("\n")));
        QVERIFY(body.endsWith(QStringLiteral("\n--- Steps to reproduce ---\nstep+1\n")));
        // The archive stays for the user to attach, and the body names it.
        const QStringList kept = feedbackDirectories();
        QCOMPARE(kept.size(), 1);
        QVERIFY(body.contains(QStringLiteral("\nDiagnostic archive (please attach this file):\n")));
        QVERIFY(body.contains(kept.first()));
        // The kept archive is removed here so later feedbackDirectories checks start empty.
        QDir(QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(kept.first()))
            .removeRecursively();
    }

    // A dropped connection is reported as network_error. Answering "No" leaves the dialog open and
    // submittable, opens no mail, and removes the archive.
    void failureAnsweredNo()
    {
        AuthService auth;
        signIn(auth, QStringLiteral("no@example.com"));
        QVERIFY(m_service.setFault(QStringLiteral("api/feedback"), {{QStringLiteral("drop"), true}}));
        FeedbackDialog dialog;
        dialog.setAuthService(&auth);
        Boxes boxes;
        boxes.answers << QStringLiteral("No");
        dialog.setMessageBox(boxes.handler());
        dialog.open();
        dialog.submitFeedback();
        QCOMPARE(boxes.seen.size(), 1);
        QVERIFY(boxes.seen.at(0).text.startsWith(QStringLiteral("Automatic submission failed (network_error).")));
        QVERIFY(dialog.isVisible());
        QVERIFY(m_mail.urls.isEmpty());
        QVERIFY(dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled());
        QCOMPARE(feedbackDirectories(), QStringList());
    }

    // An opener that returns false stands for a mail client that cannot start. The dialog must
    // then show the support address to write to by hand.
    void mailClientFails()
    {
        AuthService auth;
        signIn(auth, QStringLiteral("m@example.com"));
        QVERIFY(m_service.setFault(QStringLiteral("api/feedback"), {{QStringLiteral("status"), 503}}));
        FeedbackDialog dialog;
        dialog.setAuthService(&auth);
        dialog.setUrlOpener([](const QUrl &) { return false; });
        Boxes boxes;
        boxes.answers << QStringLiteral("Yes");
        dialog.setMessageBox(boxes.handler());
        dialog.open();
        dialog.submitFeedback();
        QCOMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen.at(1).title, QStringLiteral("Cannot Open Email"));
        QCOMPARE(boxes.seen.at(1).text, QStringLiteral("Could not launch the system mail client. Please email %1 manually.")
                                            .arg(supportEmailAddress()));
        QVERIFY(dialog.isVisible());
        // The archive kept for mailing is deleted so it does not show up in later tests.
        for (const QString &dir : feedbackDirectories())
            QDir(QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(dir)).removeRecursively();
    }

    // With an empty service address, submitting must stop at a "Cannot Submit" box while the
    // dialog stays open.
    void noServiceAddress()
    {
        AuthService auth;
        signIn(auth, QStringLiteral("n@example.com"));
        qputenv("TOVALY_API_BASE_URL", "");
        FeedbackDialog dialog;
        dialog.setAuthService(&auth);
        Boxes boxes;
        dialog.setMessageBox(boxes.handler());
        dialog.open();
        dialog.submitFeedback();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.at(0).title, QStringLiteral("Cannot Submit"));
        QVERIFY(dialog.isVisible());
    }

    void windowEntry_data() { languages_data(); }
    // The feedback action, used while signed out, must show the sign-in box first. Choosing "Sign
    // In" there leads to the window's own sign-in box.
    void windowEntry()
    {
        QFETCH(QString, language);
        LanguageManager::instance()->switchLanguage(language);
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> seen;
        const QString signInText = pick(language, "Sign In", QStringLiteral("去登录"));
        // Index 0 picks "Sign In" on the box whose first button says so. Index 1, meaning cancel,
        // is given to every other box, and also to boxes with no buttons.
        access.answerBoxes(&seen, [&](const MessageBoxRequest &request) {
            // "Sign In" on the feedback box; cancel whatever comes after it.
            return request.buttons.isEmpty() || request.buttons.at(0).text != signInText ? 1 : 0;
        });
        access.action("feedback")->trigger();
        QVERIFY(seen.size() >= 2);
        QCOMPARE(seen.at(0).title, pick(language, "Sign In Required", QStringLiteral("需要登录")));
        QCOMPARE(seen.at(0).text, pick(language, "Please sign in with Google before sending feedback so we can link "
                                                 "your user ID and reply to you.",
                                       QStringLiteral("请先使用 Google 账号登录后再发送反馈，以便我们关联您的用户 ID 并回复您。")));
        // "Sign In" starts the window's own sign-in: its consent box follows.
        QCOMPARE(seen.at(1).title, pick(language, "Sign in with Google", QStringLiteral("Google 登录")));
    }

    // The session is stored before the window is built, so its AuthService is already logged in
    // and the action opens the form without any box.
    void windowOpensTheFormWhenSignedIn()
    {
        const LocalService::Session session = m_service.createSession(QStringLiteral("w@example.com"));
        storeSession(session, QStringLiteral("w@example.com"));
        MainWindow window;
        QVERIFY(window.authService()->isLoggedIn());
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> seen;
        access.answerBoxes(&seen);
        bool opened = false;
        // The zero-delay timer can only fire while trigger() is still running an event loop, such
        // as the modal form's. It records the form and rejects it, so trigger() returns.
        QTimer::singleShot(0, this, [&opened] {
            auto *dialog = qobject_cast<FeedbackDialog *>(QApplication::activeModalWidget());
            opened = dialog != nullptr;
            if (dialog)
                dialog->reject();
        });
        access.action("feedback")->trigger();
        QVERIFY(opened);
        QVERIFY(seen.isEmpty());
    }

private:
    // Marks the user as logged in and stores the tokens with an expiry one hour ahead. The user
    // name is fixed as "Dee".
    void storeSession(const LocalService::Session &session, const QString &email)
    {
        AppSettings::setLoggedIn(true);
        AppSettings::saveUserInfo({session.uid, email, QStringLiteral("Dee"), QString()});
        AppSettings::setAuthIdToken(session.idToken);
        AppSettings::setAuthRefreshToken(session.refreshToken);
        AppSettings::setAuthTokenExpiry(QDateTime::currentDateTimeUtc().addSecs(3600));
    }

    // Signs 'auth' in with a fresh stand-in session; returns the user id.
    QString signIn(AuthService &auth, const QString &email)
    {
        // An empty e-mail still needs an address for the service session, but the settings receive
        // the empty one. An empty return means auto-login failed, which makes later uid
        // comparisons fail.
        const LocalService::Session session =
            m_service.createSession(email.isEmpty() ? QStringLiteral("anon@example.com") : email);
        storeSession(session, email);
        auth.tryAutoLogin();
        return auth.isLoggedIn() ? session.uid : QString();
    }

    // A separate service instance for this test class, started once in initTestCase.
    LocalService m_service;
    // Receives mailto URLs through the handler registered in initTestCase.
    MailCatcher m_mail;
};

// The full application object is needed because the dialog and main window are real widgets.
QTEST_MAIN(TestFeedbackDialog)
#include "tst_feedbackdialog.moc"
