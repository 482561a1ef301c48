#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

namespace tovaly::test {

// Takes the place of the system browser for http and https URLs opened through
// QDesktopServices while it exists. Following, it loads the consent page the way a browser does
// and then the callback the page redirects to; closed, it only notes the URL, like a browser the
// user shut. A rewrite lets a test forge the callback (another state, an error, another path).
class BrowserStandIn final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BrowserStandIn)

public:
    enum class Mode { Follow, Closed };
    using Rewrite = std::function<QUrl(const QUrl &callback)>;

    explicit BrowserStandIn(QObject *parent = nullptr);
    ~BrowserStandIn() override;

    void setMode(Mode mode) { m_mode = mode; }
    void setCallbackRewrite(Rewrite rewrite) { m_rewrite = std::move(rewrite); }

    QList<QUrl> openedUrls() const { return m_opened; }
    // The callback as the consent page named it, before any rewrite.
    QUrl consentRedirect() const { return m_consentRedirect; }
    int consentStatus() const { return m_consentStatus; }
    // What the application's listener answered on the (possibly rewritten) callback.
    int callbackStatus() const { return m_callbackStatus; }
    QByteArray callbackBody() const { return m_callbackBody; }
    int visitsFinished() const { return m_visitsFinished; }

public slots:
    void openUrl(const QUrl &url);

signals:
    void visitFinished();

private:
    void loadCallback(const QUrl &url);
    void finishVisit();

    QNetworkAccessManager m_manager;
    Mode m_mode = Mode::Follow;
    Rewrite m_rewrite;
    QList<QUrl> m_opened;
    QUrl m_consentRedirect;
    int m_consentStatus = 0;
    int m_callbackStatus = 0;
    QByteArray m_callbackBody;
    int m_visitsFinished = 0;
};

} // namespace tovaly::test
