/*
 * Intercepts the http and https URLs that QDesktopServices opens. Unless set to Closed, it replays
 * a browser visit: a GET of the opened page, then, if that page redirects, a GET of the resolved
 * target after an optional rewrite. Each visit first clears the previous visit's statuses,
 * redirect and body. It ends in finishVisit, which counts the visit and emits visitFinished, so
 * tests wait on that signal and then read the recorded results.
 */
#include "BrowserStandIn.h"

#include <QDesktopServices>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tovaly::test {

namespace {

QNetworkRequest manualRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // Manual redirects let openUrl read the consent page's Location itself. The 20 s transfer
    // timeout turns a hung server into a finished reply with status 0, which still ends the visit.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(20000);
    return request;
}

} // namespace

BrowserStandIn::BrowserStandIn(QObject *parent)
    : QObject(parent)
{
    // The handler is registered by slot name, so openUrl must stay a slot; the destructor
    // unregisters both schemes.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
}

BrowserStandIn::~BrowserStandIn()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void BrowserStandIn::openUrl(const QUrl &url)
{
    m_opened.append(url);
    // These are cleared before the Closed check, so a Closed visit leaves every result at zero or
    // empty and emits nothing.
    m_consentRedirect = QUrl();
    m_consentStatus = 0;
    m_callbackStatus = 0;
    m_callbackBody.clear();
    if (m_mode == Mode::Closed)
        return;
    // A browser loads the page after the application has gone back to its event loop.
    QNetworkReply *reply = m_manager.get(manualRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // deleteLater, not delete, because the reply is still emitting finished.
        reply->deleteLater();
        m_consentStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        // Only a 3xx with a Location goes on to the callback; status 0 from a transport failure
        // also ends the visit here.
        if (m_consentStatus < 300 || m_consentStatus >= 400 || location.isEmpty()) {
            finishVisit();
            return;
        }
        // A relative Location such as "/callback?code=x" is resolved against the page's URL into a
        // full address on the same host.
        m_consentRedirect = reply->url().resolved(location);
        loadCallback(m_rewrite ? m_rewrite(m_consentRedirect) : m_consentRedirect);
    });
}

void BrowserStandIn::loadCallback(const QUrl &url)
{
    QNetworkReply *reply = m_manager.get(manualRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_callbackStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        m_callbackBody = reply->readAll();
        finishVisit();
    });
}

void BrowserStandIn::finishVisit()
{
    // The count goes up before the signal, so a slot connected to visitFinished already sees it.
    ++m_visitsFinished;
    emit visitFinished();
}

} // namespace tovaly::test
