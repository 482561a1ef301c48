#pragma once

#include <functional>

#include <QDialog>
#include <QString>

class AuthService;
class QDialogButtonBox;
class QPlainTextEdit;
class QPushButton;
class QUrl;
struct MessageBoxRequest;

// The feedback form: an optional description and steps, sent with the newest log text to the
// service under the user's account; when that fails, the user may fall back to the mail client.
class FeedbackDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FeedbackDialog)

public:
    using MessageBox = std::function<int(const MessageBoxRequest &request)>;
    using UrlOpener = std::function<bool(const QUrl &url)>;

    explicit FeedbackDialog(QWidget *parent = nullptr);
    ~FeedbackDialog() override;

    void setAuthService(AuthService *authService) { m_authService = authService; }
    void retranslateUi();

    // Boxes and the mail client go through these (tests answer them).
    void setMessageBox(MessageBox box) { m_messageBox = std::move(box); }
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    static QString percentEncodeMail(const QString &text);

signals:
    void loginRequested();

public slots:
    void submitFeedback();

protected:
    void changeEvent(QEvent *event) override;

private:
    friend class FeedbackDialogTestAccess;

    void submitViaApi(const QString &archivePath, const QString &archiveError);
    void submitViaMailto(const QString &archivePath, const QString &archiveError);
    QPushButton *okButton() const;

    AuthService *m_authService = nullptr;
    QPlainTextEdit *m_descriptionEdit = nullptr;
    QPlainTextEdit *m_stepsEdit = nullptr;
    QDialogButtonBox *m_buttonBox = nullptr;
    MessageBox m_messageBox;
    UrlOpener m_openUrl;
};
