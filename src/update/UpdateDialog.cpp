/*
 * The modal dialog that offers one update and follows it through download, installation and
 * failure. present() stores the offer, sets modality and the close button from its forced flag and
 * shows the prompt. The primary button hands the offer to the service, whose signals then drive
 * the dialog: progress fills the bar, a status text shows the installation, either failure signal
 * leads to Failed with a retry, and applyStarted closes it. Escape and the close button both go
 * through handleCloseRequest. Deliberate closes first set m_closeAllowed so that guard lets them
 * through.
 */
#include "update/UpdateDialog.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/LanguageManager.h"
#include "diagnostics/AppLogger.h"
#include "update/UpdateCheckService.h"

namespace {

// Category tag for every log line this dialog writes.
const QString kCategory = QStringLiteral("Update");

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Bytes to mebibytes with one decimal, dividing by 1024 × 1024: 5242880 gives "5.0" and 1572864
// gives "1.5".
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1);
}

} // namespace

// The default quit handler ends the event loop; setQuitHandler replaces it. A null service leaves
// the buttons working but connects no signals and starts no download.
UpdateDialog::UpdateDialog(UpdateCheckService *service, QWidget *parent)
    : QDialog(parent)
    , m_service(service)
    , m_quit([] { QCoreApplication::quit(); })
{
    setObjectName(QStringLiteral("updateDialog"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumWidth(420);
    // The QDialog#updateDialog selector matches the object name set above, so the dark background
    // applies to this dialog only and not to other dialogs.
    setStyleSheet(QStringLiteral(
        "QDialog#updateDialog { background-color: #1a1a2e; }"
        "QLabel { background: transparent; color: #e8e8ef; }"
        "QProgressBar { background: #16213e; border: 1px solid #0f3460; border-radius: 4px;  "
        "text-align: center; color: #ddd; min-height: 16px; }"
        "QProgressBar::chunk { background-color: #7c3aed; border-radius: 3px; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_titleLabel->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: #ffffff;"));
    layout->addWidget(m_titleLabel);

    m_bodyLabel = new QLabel(this);
    m_bodyLabel->setWordWrap(true);
    // Rich text so the release notes can render as a list; retranslate therefore HTML-escapes
    // every value it puts into this label.
    m_bodyLabel->setTextFormat(Qt::RichText);
    m_bodyLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_bodyLabel->setStyleSheet(QStringLiteral("font-size: 13px; color: #d0d4de;"));
    layout->addWidget(m_bodyLabel);

    m_statusLabel = new QLabel(this);
    m_statusLabel->setWordWrap(true);
    // Plain text, so the service's status and error messages appear exactly as sent.
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_statusLabel->setStyleSheet(QStringLiteral("font-size: 12px; color: #aaa;"));
    layout->addWidget(m_statusLabel);

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(true);
    layout->addWidget(m_progress);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_secondaryButton = new QPushButton(this);
    m_secondaryButton->setMinimumHeight(34);
    m_primaryButton = new QPushButton(this);
    m_primaryButton->setObjectName(QStringLiteral("primaryBtn"));
    m_primaryButton->setMinimumHeight(34);
    buttons->addWidget(m_secondaryButton);
    buttons->addWidget(m_primaryButton);
    layout->addLayout(buttons);

    connect(m_primaryButton, &QPushButton::clicked, this, &UpdateDialog::onPrimary);
    connect(m_secondaryButton, &QPushButton::clicked, this, &UpdateDialog::onSecondary);
    // downloadFailed and applyFailed share one handler, so a failure at either stage ends in
    // Failed mode with a retry button.
    if (m_service) {
        connect(m_service, &UpdateCheckService::downloadProgress, this, &UpdateDialog::onDownloadProgress);
        connect(m_service, &UpdateCheckService::installStatus, this, &UpdateDialog::onInstallStatus);
        connect(m_service, &UpdateCheckService::downloadFailed, this, &UpdateDialog::handleDownloadFailed);
        connect(m_service, &UpdateCheckService::applyFailed, this, &UpdateDialog::handleDownloadFailed);
        connect(m_service, &UpdateCheckService::applyStarted, this, &UpdateDialog::onApplyStarted);
    }
    // This comes last because setMode and retranslate touch every label and button created above.
    setMode(Mode::Prompt);
}

void UpdateDialog::present(const AppUpdateInfo &info)
{
    m_update = info;
    // Reset for each showing, so a deliberate close from an earlier offer does not let this one
    // close past the guard.
    m_closeAllowed = false;
    AppLogger::instance()->info(kCategory, QStringLiteral("dialog present version=%1 force=%2 current=%3")
                                               .arg(info.latestVersion, flag(info.forceUpdate),
                                                    QCoreApplication::applicationVersion()));
    const bool visible = isVisible();
    if (visible)
        hide(); // modality and window flags take effect on the next show
    // A forced offer blocks every window of the application and loses its close button. Otherwise
    // only the parent window is blocked.
    setWindowModality(info.forceUpdate ? Qt::ApplicationModal : Qt::WindowModal);
    setWindowFlag(Qt::WindowCloseButtonHint, !info.forceUpdate);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    retranslate();
    // Each presentation starts from the prompt, even when the previous one ended in Failed.
    setMode(Mode::Prompt);
    show();
    raise();
    activateWindow();
}

void UpdateDialog::retranslate()
{
    const bool force = m_update.forceUpdate;
    setWindowTitle(force ? tr("必须更新") : tr("发现新版本"));
    m_titleLabel->setText(QStringLiteral("TovalySoft %1").arg(m_update.latestVersion));
    QString body = tr("当前版本 %1，发现新版本 %2。")
                       .arg(QCoreApplication::applicationVersion().toHtmlEscaped(),
                            m_update.latestVersion.toHtmlEscaped());
    if (force)
        body += QStringLiteral("<br/><br/>") + tr("此版本必须立即升级后才能继续使用。");
    body += notesText();
    m_bodyLabel->setText(body);

    // Only Prompt clears the status line. In the other modes the caller sets the status after
    // setMode, so the text shown there survives.
    switch (m_mode) {
    case Mode::Prompt:
        m_primaryButton->setText(tr("立即升级"));
        m_secondaryButton->setText(force ? tr("退出应用") : tr("稍后升级"));
        m_statusLabel->clear();
        break;
    case Mode::Downloading:
        m_primaryButton->setText(tr("立即升级"));
        m_secondaryButton->setText(tr("取消下载"));
        break;
    case Mode::Installing:
        m_primaryButton->setText(tr("立即升级"));
        m_secondaryButton->setText(tr("稍后升级"));
        break;
    case Mode::Failed:
        m_primaryButton->setText(tr("重试"));
        m_secondaryButton->setText(force ? tr("退出应用") : tr("稍后升级"));
        break;
    }
}

// The list is in English only when the current language is exactly "en"; any other language gets
// the Chinese notes. Each note is HTML-escaped into one list item. With no notes the result is
// empty, so the body gets no list.
QString UpdateDialog::notesText() const
{
    const bool english = LanguageManager::instance()->currentLanguage() == QLatin1String("en");
    const QStringList &notes = english ? m_update.notesEn : m_update.notesZh;
    if (notes.isEmpty())
        return QString();
    QString html = QStringLiteral(
        "<ul style='margin:8px 0 0 0; padding-left:1.2em; list-style-position:outside;'>");
    for (const QString &line : notes)
        html += QStringLiteral("<li style='margin:4px 0; padding:0;'>%1</li>").arg(line.toHtmlEscaped());
    html += QStringLiteral("</ul>");
    return html;
}

// Prompt and Failed hide and reset the bar and enable both buttons. Downloading shows the bar and
// hides the primary button. The cancel button stays only for an optional update, so a forced
// download cannot be canceled. Installing shows a busy bar and hides both buttons. Every mode ends
// in retranslate so the button labels match.
void UpdateDialog::setMode(Mode mode)
{
    m_mode = mode;
    const bool force = m_update.forceUpdate;
    switch (mode) {
    case Mode::Prompt:
    case Mode::Failed:
        m_progress->setVisible(false);
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
        m_primaryButton->setVisible(true);
        m_primaryButton->setEnabled(true);
        m_secondaryButton->setVisible(true);
        m_secondaryButton->setEnabled(true);
        break;
    case Mode::Downloading:
        m_progress->setVisible(true);
        m_primaryButton->setVisible(false);
        m_primaryButton->setEnabled(false);
        m_secondaryButton->setVisible(!force);
        m_secondaryButton->setEnabled(!force);
        break;
    case Mode::Installing:
        m_progress->setVisible(true);
        m_progress->setRange(0, 0);
        m_primaryButton->setVisible(false);
        m_primaryButton->setEnabled(false);
        m_secondaryButton->setVisible(false);
        break;
    }
    retranslate();
}

void UpdateDialog::onPrimary()
{
    // A stray click while a download or installation is under way does nothing, so neither can be
    // started twice.
    if (m_mode != Mode::Prompt && m_mode != Mode::Failed)
        return;
    AppLogger::instance()->info(kCategory, QStringLiteral("user chose update now version=%1 mode=%2")
                                               .arg(m_update.latestVersion,
                                                    m_mode == Mode::Prompt ? QStringLiteral("prompt")
                                                                           : QStringLiteral("retry")));
    setMode(Mode::Downloading);
    m_statusLabel->setText(tr("正在准备下载…"));
    // A busy bar until the first progress report with a known total sets a real range.
    m_progress->setRange(0, 0);
    if (m_service)
        m_service->startDownload(m_update);
}

void UpdateDialog::onSecondary()
{
    // In Downloading this is the cancel button. It stops the service and closes through the base
    // reject, past the guard in the override.
    if (m_mode == Mode::Downloading) {
        AppLogger::instance()->info(kCategory, QStringLiteral("user canceled download version=%1")
                                                   .arg(m_update.latestVersion));
        if (m_service)
            m_service->cancelDownload();
        m_closeAllowed = true;
        QDialog::reject();
        return;
    }
    // The secondary button of a forced prompt or failure quits the whole application, because the
    // dialog cannot simply go away.
    if (m_update.forceUpdate) {
        AppLogger::instance()->info(kCategory, QStringLiteral("user quit due to force update version=%1")
                                                   .arg(m_update.latestVersion));
        m_closeAllowed = true;
        quitApplication();
        return;
    }
    AppLogger::instance()->info(kCategory, QStringLiteral("user deferred update version=%1")
                                               .arg(m_update.latestVersion));
    m_closeAllowed = true;
    QDialog::reject();
}

// Progress is ignored outside Downloading, so a late report after a cancel or failure does not
// redraw the bar. A total of zero or less means the size is unknown: the bar is busy and only the
// received amount is shown.
void UpdateDialog::onDownloadProgress(qint64 received, qint64 total)
{
    if (m_mode != Mode::Downloading)
        return;
    if (total <= 0) {
        m_progress->setRange(0, 0);
        m_statusLabel->setText(tr("正在下载… %1 MB").arg(megabytes(received)));
        return;
    }
    m_progress->setRange(0, 1000);
    // Per-mille in qint64 before the division. For example, 3145728 of 10485760 bytes gives 300, a
    // bar at 30%, and "3.0 / 10.0 MB". std::min stops the bar going past full when more bytes
    // arrive than announced.
    m_progress->setValue(int(std::min(received, total) * 1000 / total));
    m_statusLabel->setText(tr("正在下载 %1 / %2 MB").arg(megabytes(received), megabytes(total)));
}

void UpdateDialog::onInstallStatus(const QString &text)
{
    if (m_mode != Mode::Downloading)
        setMode(Mode::Installing);
    m_statusLabel->setText(text);
}

// Logged as an error. The message is set after setMode so it stays in the status line under the
// retry button.
void UpdateDialog::handleDownloadFailed(const QString &message)
{
    AppLogger::instance()->error(kCategory, QStringLiteral("dialog show failure version=%1 message=%2")
                                                .arg(m_update.latestVersion, message));
    setMode(Mode::Failed);
    m_statusLabel->setText(message);
}

// The install script has started. The dialog closes with accept even for a forced offer, since the
// guard is bypassed.
void UpdateDialog::onApplyStarted()
{
    m_closeAllowed = true;
    accept();
}

void UpdateDialog::quitApplication()
{
    // A handler set to an empty function leaves quitting to the caller.
    if (m_quit)
        m_quit();
}

// Installing never closes. A download closes only for an optional offer, and the download is
// canceled first. A forced prompt or failure quits the application and keeps the dialog open until
// it goes; an optional one simply closes. fromCloseEvent only decides whether the quit is logged.
bool UpdateDialog::handleCloseRequest(bool fromCloseEvent)
{
    if (m_closeAllowed)
        return true;
    const bool force = m_update.forceUpdate;
    switch (m_mode) {
    case Mode::Installing:
        return false;
    case Mode::Downloading:
        if (force)
            return false;
        if (m_service)
            m_service->cancelDownload();
        return true;
    case Mode::Prompt:
    case Mode::Failed:
        if (force) {
            if (fromCloseEvent) {
                AppLogger::instance()->info(kCategory, QStringLiteral("force update close -> quit version=%1")
                                                           .arg(m_update.latestVersion));
            }
            quitApplication();
            return false;
        }
        return true;
    }
    // Reached only for a value outside the four modes.
    return true;
}

// Escape and any call to reject pass the same guard as the close button.
void UpdateDialog::reject()
{
    if (handleCloseRequest(false))
        QDialog::reject();
}

void UpdateDialog::closeEvent(QCloseEvent *event)
{
    // An already allowed close skips the guard. Otherwise a refused request keeps the window open.
    if (!m_closeAllowed && !handleCloseRequest(true)) {
        event->ignore();
        return;
    }
    // QDialog closes through reject(); the request is already decided.
    m_closeAllowed = true;
    QDialog::closeEvent(event);
}

void UpdateDialog::changeEvent(QEvent *event)
{
    // A language switch rebuilds every text for the current mode and offer.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}
