/*
 * A modal dialog collects an optional description and reproduction steps and submits them with a
 * log archive. submitFeedback checks sign-in and the configured API base URL, builds the archive
 * through LogBundleExporter, and hands it to submitViaApi. When the service call fails and the
 * user agrees, submitViaMailto opens a prefilled mail instead. The archive is deleted after a
 * successful submission or a declined fallback, and kept for the mail path, where the user
 * attaches it. Message boxes and URL opening go through the stored callables m_messageBox and
 * m_openUrl.
 */
#include "FeedbackDialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSysInfo>
#include <QUrl>
#include <QVBoxLayout>

#include "cloud/AuthConfig.h"
#include "cloud/AuthService.h"
#include "diagnostics/AppLogger.h"
#include "feedback/FeedbackService.h"
#include "diagnostics/LogBundleExporter.h"
#include "feedback/SupportContact.h"
#include "widgets/MessageBoxRequest.h"

namespace {

QPlainTextEdit *makeEdit(QWidget *parent)
{
    auto *edit = new QPlainTextEdit(parent);
    // Caps each edit at 120 pixels high so the dialog keeps its size; longer text scrolls.
    edit->setMaximumHeight(120);
    edit->verticalScrollBar()->setSingleStep(16);
    edit->verticalScrollBar()->setPageStep(96);
    return edit;
}

// Gives JSON literals for the event payload.
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

FeedbackDialog::FeedbackDialog(QWidget *parent)
    : QDialog(parent)
    , m_messageBox([this](const MessageBoxRequest &request) { return MessageBoxRequest::exec(this, request); })
    , m_openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setModal(true);
    resize(520, 420);
    setMinimumWidth(480);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto *hint = new QLabel(this);
    hint->setObjectName(QStringLiteral("feedbackHint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto *form = new QFormLayout;
    auto *descLabel = new QLabel(this);
    descLabel->setObjectName(QStringLiteral("descLabel"));
    m_descriptionEdit = makeEdit(this);
    form->addRow(descLabel, m_descriptionEdit);
    auto *stepsLabel = new QLabel(this);
    stepsLabel->setObjectName(QStringLiteral("stepsLabel"));
    m_stepsEdit = makeEdit(this);
    form->addRow(stepsLabel, m_stepsEdit);
    layout->addLayout(form);

    auto *attachHint = new QLabel(this);
    attachHint->setObjectName(QStringLiteral("feedbackAttachHint"));
    attachHint->setWordWrap(true);
    attachHint->setStyleSheet(QStringLiteral("color: #888; font-size: 11px;"));
    layout->addWidget(attachHint);

    // Accepted runs submitFeedback instead of closing; the dialog closes only through the accept
    // or reject calls made there.
    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &FeedbackDialog::submitFeedback);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &FeedbackDialog::reject);
    layout->addWidget(m_buttonBox);

    retranslateUi();
}

FeedbackDialog::~FeedbackDialog() = default;

QPushButton *FeedbackDialog::okButton() const
{
    return m_buttonBox->button(QDialogButtonBox::Ok);
}

// Labels are found by the object names set in the constructor; this also restores OK's label after
// submitFeedback changed it.
void FeedbackDialog::retranslateUi()
{
    setWindowTitle(tr("发送反馈"));
    findChild<QLabel *>(QStringLiteral("feedbackHint"))
        ->setText(tr("请描述您遇到的问题（可选）。提交后我们会自动将诊断日志发送至支持团队，并关联您的账号以便回复。"));
    findChild<QLabel *>(QStringLiteral("descLabel"))->setText(tr("问题描述："));
    m_descriptionEdit->setPlaceholderText(tr("简要说明遇到的问题（可选）"));
    findChild<QLabel *>(QStringLiteral("stepsLabel"))->setText(tr("复现步骤："));
    m_stepsEdit->setPlaceholderText(tr("如何操作后出现该问题（可选）"));
    findChild<QLabel *>(QStringLiteral("feedbackAttachHint"))
        ->setText(tr("支持邮箱：%1（需登录后提交）").arg(supportEmailAddress()));
    okButton()->setText(tr("提交反馈"));
    m_buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
}

void FeedbackDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

QString FeedbackDialog::percentEncodeMail(const QString &text)
{
    // toPercentEncoding encodes the UTF-8 bytes and leaves only unreserved ASCII, so Latin-1
    // decoding loses nothing; a space becomes %20 and a line feed %0A.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

void FeedbackDialog::submitFeedback()
{
    // A missing auth service counts as signed out.
    if (!m_authService || !m_authService->isLoggedIn()) {
        MessageBoxRequest request;
        request.icon = QMessageBox::Information;
        request.title = tr("需要登录");
        request.text = tr("请先使用 Google 账号登录后再发送反馈，以便我们关联您的用户 ID 并回复您。");
        request.buttons = {{tr("去登录"), QMessageBox::AcceptRole}, {tr("取消"), QMessageBox::RejectRole}};
        request.defaultButton = 0;
        // The first listed button is the sign-in choice; the dialog closes before loginRequested
        // is emitted.
        if (m_messageBox(request) == 0) {
            reject();
            emit loginRequested();
        }
        return;
    }
    // Without a base URL nothing is sent and the dialog stays open.
    if (AuthConfig::apiBaseUrl().trimmed().isEmpty()) {
        MessageBoxRequest request;
        request.icon = QMessageBox::Warning;
        request.title = tr("无法提交");
        request.text = tr("未配置服务端地址（TOVALY_API_BASE_URL），无法自动发送反馈。");
        m_messageBox(request);
        return;
    }

    okButton()->setEnabled(false);
    okButton()->setText(tr("提交中…"));
    // Archive creation and submission below run synchronously on this thread, so pending events
    // are processed once to paint the disabled button and its new text first.
    QCoreApplication::processEvents();

    QString archiveError;
    // A failed archive gives an empty path and a message; submission still goes ahead without
    // logs.
    const QString archivePath = LogBundleExporter::createFeedbackArchive(&archiveError);
    submitViaApi(archivePath, archiveError);

    okButton()->setEnabled(true);
    // Restores OK's label along with all other texts.
    retranslateUi();
}

void FeedbackDialog::submitViaApi(const QString &archivePath, const QString &archiveError)
{
    const QString description = m_descriptionEdit->toPlainText().trimmed();
    const QString steps = m_stepsEdit->toPlainText().trimmed();
    // Only whether the fields are filled is logged, never their text.
    AppLogger::instance()->event(
        QStringLiteral("feedback_submitted"),
        QStringLiteral("{\"delivery\":\"api\",\"has_description\":%1,\"has_steps\":%2}")
            .arg(boolText(!description.isEmpty()), boolText(!steps.isEmpty())));

    const FeedbackService::SubmitResult result =
        FeedbackService::submit(m_authService->currentIdToken(), description, steps, archivePath);
    if (result.ok) {
        // The report carries the logs now; the private copy has no further use.
        LogBundleExporter::removeFeedbackArchive(archivePath);
        // The event payload carries the request id only when the server returned one.
        AppLogger::instance()->event(
            QStringLiteral("feedback_api_success"),
            result.requestId.isEmpty()
                ? QString()
                : AppLogger::jsonPayload({{QStringLiteral("request_id"), result.requestId}}));
        MessageBoxRequest request;
        request.icon = QMessageBox::Information;
        request.title = tr("感谢反馈");
        request.text = tr("您的反馈已提交。我们会尽快通过您账号关联的邮箱与您联系。");
        m_messageBox(request);
        accept();
        return;
    }

    AppLogger::instance()->warn(QStringLiteral("FeedbackDialog"),
                                QStringLiteral("API feedback failed: %1 %2").arg(result.error, result.detail));
    MessageBoxRequest request;
    request.icon = QMessageBox::Question;
    request.title = tr("提交失败");
    request.text = tr("自动提交失败（%1）。\n%2\n\n常见原因：\n• Functions 未部署最新版本\n• FEEDBACK_FROM_EMAIL 未在 Resend 验证\n• 日志附件过大（已限制为最近 3 个日志文件）\n\n是否改用邮件客户端手动发送？")
                    .arg(result.error.isEmpty() ? tr("未知错误") : result.error,
                         result.detail.isEmpty() ? tr("请检查 Cloud Functions 日志与 /healthz。")
                                                 : result.detail);
    // The server's words are shown as they are, never as markup.
    request.textFormat = Qt::PlainText;
    request.buttons = {{tr("是"), QMessageBox::YesRole}, {tr("否"), QMessageBox::NoRole}};
    request.defaultButton = 0;
    // The first listed button, Yes, falls back to mail and keeps the archive so the user can
    // attach it.
    if (m_messageBox(request) == 0) {
        AppLogger::instance()->event(QStringLiteral("feedback_fallback_mailto"));
        submitViaMailto(archivePath, archiveError);
    } else {
        // Nobody attaches this copy; a new attempt makes a new one.
        LogBundleExporter::removeFeedbackArchive(archivePath);
    }
}

void FeedbackDialog::submitViaMailto(const QString &archivePath, const QString &archiveError)
{
    const QString description = m_descriptionEdit->toPlainText().trimmed();
    const QString steps = m_stepsEdit->toPlainText().trimmed();
    // Without an auth service, the user id and email are empty and show as placeholders in the
    // body.
    const QString uid = m_authService ? m_authService->currentUid() : QString();
    const QString email = m_authService ? m_authService->currentUser().email : QString();
    const QString version = QCoreApplication::applicationVersion();

    QString body = QStringLiteral("Tovaly user feedback\n------------------------\nUser ID: %1\nEmail: %2\n"
                                  "App version: %3\nOS: %4 %5\nLogs directory: %6\n")
                       .arg(uid.isEmpty() ? QStringLiteral("(not logged in)") : uid,
                            email.isEmpty() ? QStringLiteral("(none)") : email, version,
                            QSysInfo::productType(), QSysInfo::productVersion(),
                            AppLogger::instance()->logsDirectory());
    // The body names the archive path for manual attaching, or else the reason there is none.
    if (!archivePath.isEmpty())
        body += QStringLiteral("\nDiagnostic archive (please attach this file):\n") + archivePath
                + QLatin1Char('\n');
    else if (!archiveError.isEmpty())
        body += QStringLiteral("\nNote: could not create log archive: ") + archiveError + QLatin1Char('\n');
    if (!description.isEmpty())
        body += QStringLiteral("\n--- Description ---\n") + description + QLatin1Char('\n');
    if (!steps.isEmpty())
        body += QStringLiteral("\n--- Steps to reproduce ---\n") + steps + QLatin1Char('\n');
    // An empty user id leaves empty brackets in the subject.
    const QString subject = QStringLiteral("Tovaly Feedback v") + version + QStringLiteral(" [") + uid
                            + QLatin1Char(']');

    // Subject and body are fully percent-encoded, so their ampersands and question marks cannot
    // end a query field early.
    const QUrl url(QStringLiteral("mailto:") + supportEmailAddress() + QStringLiteral("?subject=")
                       + percentEncodeMail(subject) + QStringLiteral("&body=") + percentEncodeMail(body),
                   QUrl::TolerantMode);
    MessageBoxRequest request;
    // The opener's result picks the success or the failure message.
    if (m_openUrl(url)) {
        request.icon = QMessageBox::Information;
        request.title = tr("反馈");
        request.text = tr("已打开系统邮件客户端。请附上诊断 zip（若有）后发送。");
    } else {
        request.icon = QMessageBox::Warning;
        request.title = tr("无法打开邮件");
        request.text = tr("未能启动系统邮件客户端。请手动发送邮件至 %1。").arg(supportEmailAddress());
        // Shown as plain text so the address is never read as markup.
        request.textFormat = Qt::PlainText;
    }
    m_messageBox(request);
}
