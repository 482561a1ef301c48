// The account button and the session's dialogs: sign-in with its consent box, sign-out,
// failures and an expired session.

#include "MainWindow.h"

#include <QPushButton>
#include <QUrl>

#include "cloud/AuthConfig.h"
#include "cloud/AuthService.h"
#include "diagnostics/AppLogger.h"
#include "widgets/MessageBoxRequest.h"

namespace {

// Pixels a signed-in name may take on the account button before updateLoginButton cuts it with a
// trailing ellipsis.
constexpr int kAccountNameMaxPixels = 240;
// These width bounds apply only while signed in; signed out, updateLoginButton lifts both so the
// sign-in label sizes freely.
constexpr int kAccountButtonMinWidth = 140;
constexpr int kAccountButtonMaxWidth = 320;

// The first character, kept whole when it lies outside the basic plane.
QString initialOf(const QString &name)
{
    // An empty name gives "?". This happens when there is no display name and the email has
    // nothing before its '@'.
    if (name.isEmpty())
        return QStringLiteral("?");
    // A high surrogate starts a character outside the basic plane, so its low half is taken with
    // it. A lone high surrogate at the end is taken alone. For example, "ann" gives "A", while a
    // name starting with an emoji keeps both code units.
    const int length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(length).toUpper();
}

} // namespace

// A click on the account button always goes to onLoginClicked, which picks sign-in, offering to
// cancel or sign-out from the session's state. Each auth signal has a handler of its own.
void MainWindow::setupAccountConnections()
{
    connect(m_accountButton, &QPushButton::clicked, this, &MainWindow::onLoginClicked);
    connect(m_authService, &AuthService::authStateChanged, this, &MainWindow::onAuthStateChanged);
    connect(m_authService, &AuthService::loginSucceeded, this, &MainWindow::onLoginSucceeded);
    connect(m_authService, &AuthService::loginFailed, this, &MainWindow::onLoginFailed);
    connect(m_authService, &AuthService::loginCanceled, this, &MainWindow::onLoginCanceled);
    connect(m_authService, &AuthService::tokenRefreshFailed, this, &MainWindow::onTokenRefreshFailed);
}

// Both targets are HTML-escaped before they go into href attributes, so a quote or angle bracket
// in a configured URL stays inside the attribute.
QString MainWindow::loginConsentHtml(const QString &termsUrl, const QString &privacyUrl)
{
    return tr("继续即表示你同意 <a href=\"%1\">服务条款</a> 与 <a href=\"%2\">隐私政策</a>。<br>"
              "Google 账号仅用于登录；你的视频始终保留在本机，不会上传。")
        .arg(termsUrl.toHtmlEscaped(), privacyUrl.toHtmlEscaped());
}

// Signed out, the button shows a fixed label with no width limits. Signed in, it shows the name's
// initial, two spaces and the name elided to kAccountNameMaxPixels. Without a display name, the
// email's part before '@' stands in; a local part "ann" shows "A  ann". The tooltip shows "-" when
// there is no email.
void MainWindow::updateLoginButton()
{
    m_accountButton->setEnabled(true);
    if (!m_authService->isLoggedIn()) {
        m_accountButton->setText(tr("Google 登录"));
        m_accountButton->setToolTip(tr("使用 Google 账号登录"));
        m_accountButton->setMinimumWidth(0);
        m_accountButton->setMaximumWidth(QWIDGETSIZE_MAX);
        return;
    }
    const UserInfo user = m_authService->currentUser();
    QString name = user.displayName;
    if (name.isEmpty())
        name = user.email.section(QLatin1Char('@'), 0, 0);
    const QString elided =
        m_accountButton->fontMetrics().elidedText(name, Qt::ElideRight, kAccountNameMaxPixels);
    m_accountButton->setText(QStringLiteral("%1  %2").arg(initialOf(name), elided));
    m_accountButton->setMinimumWidth(kAccountButtonMinWidth);
    m_accountButton->setMaximumWidth(kAccountButtonMaxWidth);
    m_accountButton->setToolTip(tr("用户名：%1\n邮箱：%2")
                                    .arg(name, user.email.isEmpty() ? QStringLiteral("-") : user.email));
}

// Signed in, a click asks to sign out. While the browser is out, it offers to give the attempt up.
// While the code is being exchanged, it does nothing. Only otherwise does it ask for consent and
// start sign-in.
void MainWindow::onLoginClicked()
{
    if (m_authService->isLoggedIn()) {
        onLogoutClicked();
        return;
    }
    if (m_authService->isWaitingForBrowser()) {
        offerToCancelLogin();
        return;
    }
    if (m_authService->isLoginInProgress())
        return; // the code is being exchanged; that ends on its own within the request's time-out
    MessageBoxRequest consent;
    consent.icon = QMessageBox::Information;
    consent.title = tr("Google 登录");
    consent.textFormat = Qt::RichText;
    consent.text = tr("将打开浏览器完成 Google 登录。");
    consent.informativeText = loginConsentHtml(AuthConfig::termsOfServiceUrl(), AuthConfig::privacyPolicyUrl());
    consent.openLinksExternally = true;
    consent.buttons = {{tr("继续登录"), QMessageBox::AcceptRole}, {tr("取消"), QMessageBox::RejectRole}};
    consent.defaultButton = 0;
    // Only the first button (继续登录) goes on; any other result leaves the button's text and the
    // session as they were.
    if (showMessageBox(consent) != 0)
        return;
    // The button stays clickable while the browser is out: a click offers to give up, since a
    // browser that never opened would otherwise hold the attempt for minutes.
    m_accountButton->setText(tr("登录中…"));
    m_authService->startGoogleLogin();
}

void MainWindow::offerToCancelLogin()
{
    // The address is put into the detailed text fully encoded, so the user can copy it into a
    // browser by hand when none opened.
    const QUrl address = m_authService->signInUrl();
    MessageBoxRequest question;
    question.icon = QMessageBox::Question;
    question.title = tr("Google 登录");
    question.textFormat = Qt::PlainText;
    question.text = tr("正在等待浏览器完成登录。要取消这次登录吗？");
    question.informativeText = tr("如果浏览器没有打开，可以在详细信息中复制登录地址，手动粘贴到浏览器中打开。");
    question.detailedText = address.toString(QUrl::FullyEncoded);
    question.buttons = {{tr("继续等待"), QMessageBox::NoRole}, {tr("取消登录"), QMessageBox::YesRole}};
    question.defaultButton = 0;
    // The box may stay open past the attempt's end (the callback came meanwhile): then it is moot.
    if (showMessageBox(question) == 1 && m_authService->isWaitingForBrowser())
        m_authService->cancelGoogleLogin();
}

void MainWindow::onLoginCanceled()
{
    updateLoginButton();
    updateStatusBar(tr("已取消登录"));
}

void MainWindow::onLogoutClicked()
{
    MessageBoxRequest question;
    question.icon = QMessageBox::Question;
    question.title = tr("退出登录");
    question.text = tr("确定要退出登录吗？");
    question.buttons = {{tr("退出登录"), QMessageBox::YesRole}, {tr("取消"), QMessageBox::NoRole}};
    // Here index 0 is the sign-out button, so only that answer calls logout; cancelling changes
    // nothing.
    if (showMessageBox(question) == 0)
        m_authService->logout();
}

void MainWindow::onLoginSucceeded(const QString &uid, const QString &email, const QString &displayName)
{
    Q_UNUSED(uid)
    AppLogger::instance()->info(QStringLiteral("MainWindow"),
                                QStringLiteral("Login succeeded: %1 (%2)").arg(email, displayName));
    AppLogger::instance()->event(QStringLiteral("auth_login_success"));
    // The profile check and onboarding start only from a successful sign-in; the uid is not passed
    // on.
    checkUserProfileAndOnboard();
}

void MainWindow::onLoginFailed(const QString &message)
{
    // The button is reset before the box opens, so it no longer shows "登录中…" while the failure is
    // read.
    updateLoginButton();
    MessageBoxRequest failure;
    failure.icon = QMessageBox::Warning;
    failure.title = QStringLiteral("Login Failed");
    // The message carries text from outside (the callback's error, the server's reason phrase).
    failure.textFormat = Qt::PlainText;
    failure.text = message;
    showMessageBox(failure);
    updateStatusBar(QStringLiteral("Login failed"));
}

void MainWindow::onAuthStateChanged(bool loggedIn)
{
    updateLoginButton();
    updateStatusBar(loggedIn
                        ? QStringLiteral("Signed in as %1").arg(m_authService->currentUser().email)
                        : QStringLiteral("Signed out"));
}

void MainWindow::onTokenRefreshFailed()
{
    updateLoginButton();
    updateStatusBar(tr("登录已过期，请重新登录"));
    // The status text is set before the modal box opens, so it is already shown behind the box.
    showSessionExpiredDialog();
}

void MainWindow::showSessionExpiredDialog()
{
    MessageBoxRequest expired;
    expired.icon = QMessageBox::Warning;
    expired.title = tr("登录已过期");
    expired.text = tr("登录状态已过期，请重新登录后再试。");
    expired.buttons = {{tr("去登录"), QMessageBox::AcceptRole}, {tr("取消"), QMessageBox::RejectRole}};
    expired.defaultButton = 0;
    const int answer = showMessageBox(expired);
    // The button is refreshed after the box closes, whatever the answer. Choosing 去登录 goes through
    // onLoginClicked, so the user meets the same consent box as a click would show.
    updateLoginButton();
    if (answer == 0)
        onLoginClicked();
}
