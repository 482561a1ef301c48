// The feedback entry of the window: the form for a signed-in user, else the way to sign in.
#include "mainwindow/MainWindow.h"

#include "cloud/AuthService.h"
#include "diagnostics/AppLogger.h"
#include "feedback/FeedbackDialog.h"
#include "widgets/MessageBoxRequest.h"

// A signed-in user gets a modal FeedbackDialog that routes its message boxes through this window
// and can itself ask for sign-in. Anyone else is offered sign-in, which only the first button
// starts.
void MainWindow::openUserFeedback()
{
    if (m_authService && m_authService->isLoggedIn()) {
        AppLogger::instance()->event(QStringLiteral("feedback_dialog_opened"));
        FeedbackDialog dialog(this);
        dialog.setAuthService(m_authService);
        dialog.setMessageBox([this](const MessageBoxRequest &request) { return showMessageBox(request); });
        connect(&dialog, &FeedbackDialog::loginRequested, this, &MainWindow::onLoginClicked);
        // exec blocks until the dialog closes, and the stack dialog and its connection end when
        // this branch returns.
        dialog.exec();
        return;
    }
    MessageBoxRequest request;
    request.icon = QMessageBox::Information;
    request.title = tr("需要登录");
    request.text = tr("请先使用 Google 账号登录后再发送反馈，以便我们关联您的用户 ID 并回复您。");
    request.buttons = {{tr("去登录"), QMessageBox::AcceptRole}, {tr("取消"), QMessageBox::RejectRole}};
    request.defaultButton = 0;
    if (showMessageBox(request) == 0)
        onLoginClicked();
}
