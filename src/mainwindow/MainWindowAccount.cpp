// The account button and the session's dialogs: sign-in with its consent box, sign-out,
// failures and an expired session.

#include "MainWindow.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "cloud/AuthConfig.h"
#include "cloud/AuthService.h"
#include "diagnostics/AppLogger.h"

namespace {

constexpr int kAccountNameMaxPixels = 240;
constexpr int kAccountButtonMinWidth = 140;
constexpr int kAccountButtonMaxWidth = 320;

void openLinksExternally(QMessageBox &box)
{
    const QList<QLabel *> labels = box.findChildren<QLabel *>();
    for (QLabel *label : labels) {
        label->setOpenExternalLinks(true);
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    }
}

// The first character, kept whole when it lies outside the basic plane.
QString initialOf(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
    const int length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(length).toUpper();
}

} // namespace

void MainWindow::setupAccountConnections()
{
    connect(m_accountButton, &QPushButton::clicked, this, &MainWindow::onLoginClicked);
    connect(m_authService, &AuthService::authStateChanged, this, &MainWindow::onAuthStateChanged);
    connect(m_authService, &AuthService::loginSucceeded, this, &MainWindow::onLoginSucceeded);
    connect(m_authService, &AuthService::loginFailed, this, &MainWindow::onLoginFailed);
    connect(m_authService, &AuthService::tokenRefreshFailed, this, &MainWindow::onTokenRefreshFailed);
}

QString MainWindow::loginConsentHtml(const QString &termsUrl, const QString &privacyUrl)
{
    return tr("继续即表示你同意 <a href=\"%1\">服务条款</a> 与 <a href=\"%2\">隐私政策</a>。<br>"
              "Google 账号仅用于登录；你的视频始终保留在本机，不会上传。")
        .arg(termsUrl.toHtmlEscaped(), privacyUrl.toHtmlEscaped());
}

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

void MainWindow::onLoginClicked()
{
    if (m_authService->isLoggedIn()) {
        onLogoutClicked();
        return;
    }
    QMessageBox box(this);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(tr("Google 登录"));
    box.setTextFormat(Qt::RichText);
    box.setText(tr("将打开浏览器完成 Google 登录。"));
    box.setInformativeText(loginConsentHtml(AuthConfig::termsOfServiceUrl(), AuthConfig::privacyPolicyUrl()));
    QPushButton *proceed = box.addButton(QMessageBox::Ok);
    proceed->setText(tr("继续登录"));
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    cancel->setText(tr("取消"));
    box.setDefaultButton(proceed);
    openLinksExternally(box);
    m_runAccountBox(box);
    if (box.clickedButton() != proceed)
        return;
    m_accountButton->setEnabled(false);
    m_accountButton->setText(tr("登录中…"));
    m_authService->startGoogleLogin();
}

void MainWindow::onLogoutClicked()
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(tr("退出登录"));
    box.setText(tr("确定要退出登录吗？"));
    QPushButton *signOut = box.addButton(tr("退出登录"), QMessageBox::YesRole);
    box.addButton(tr("取消"), QMessageBox::NoRole);
    m_runAccountBox(box);
    if (box.clickedButton() == signOut)
        m_authService->logout();
}

void MainWindow::onLoginSucceeded(const QString &uid, const QString &email, const QString &displayName)
{
    Q_UNUSED(uid)
    AppLogger::instance()->info(QStringLiteral("MainWindow"),
                                QStringLiteral("Login succeeded: %1 (%2)").arg(email, displayName));
    AppLogger::instance()->event(QStringLiteral("auth_login_success"));
    checkUserProfileAndOnboard();
}

void MainWindow::onLoginFailed(const QString &message)
{
    updateLoginButton();
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Login Failed"));
    // The message carries text from outside (the callback's error, the server's reason phrase).
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setStandardButtons(QMessageBox::Ok);
    m_runAccountBox(box);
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
    showSessionExpiredDialog();
}

void MainWindow::showSessionExpiredDialog()
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("登录已过期"));
    box.setText(tr("登录状态已过期，请重新登录后再试。"));
    QPushButton *signIn = box.addButton(tr("去登录"), QMessageBox::AcceptRole);
    box.addButton(tr("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(signIn);
    m_runAccountBox(box);
    updateLoginButton();
    if (box.clickedButton() == signIn)
        onLoginClicked();
}
