#include "cloud/AuthService.h"

#include <algorithm>
#include <cmath>

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include "app/AppSettings.h"
#include "cloud/AuthConfig.h"
#include "cloud/LocalStandIn.h"
#include "cloud/NetworkManager.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/CrashReporting.h"

// The retry ladder in milliseconds: 15 s, 1 min, 3 min and 15 min.
const QList<int> AuthService::kDelaysMs{15000, 60000, 180000, 900000};
const QString AuthService::kProviderId = QStringLiteral("google.com");

namespace {

const QString kCategory = QStringLiteral("Auth");
// Marks a reply this service aborted itself, so its cancellation is not read as a time-out.
const char kAbortedByUs[] = "tovalyAbortedByUs";

// This answer carries no Content-Length. The socket is disconnected right after it is written,
// which ends the body.
const QByteArray kSuccessPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><body style='font-family:sans-serif;text-align:center;padding-top:80px;'>"
    "<h1>&#10004; Login Successful</h1><p>You can close this tab and return to Tovaly.</p>"
    "</body></html>";
// Sent for every request that is not the awaited callback, including callbacks that carry another
// attempt's state.
const QByteArray kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

void logInfo(const QString &message)
{
    AppLogger::instance()->info(kCategory, message);
}

void logWarn(const QString &message)
{
    AppLogger::instance()->warn(kCategory, message);
}

// Draws each byte from the global generator and encodes the result as base64url without padding,
// so the text can go into a URL query unescaped: 64 bytes give 86 characters and 32 give 43.
QString randomBase64Url(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::global();
    for (char &c : raw)
        c = static_cast<char>(random->bounded(256));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Seconds as the service sends them ("3600"); 0 for anything that is not a 32-bit number.
qint64 secondsFromText(const QJsonValue &value)
{
    bool ok = false;
    const int seconds = value.toString().toInt(&ok);
    return ok ? seconds : 0;
}

} // namespace

AuthService::AuthService(QObject *parent)
    : QObject(parent)
    , m_refreshTimer(new QTimer(this))
    , m_browserWaitTimer(new QTimer(this))
{
    // Its single-shot mode is set again before every start: repeating for the regular cycle,
    // single-shot for an early renewal or a retry.
    m_refreshTimer->setSingleShot(false);
    connect(m_refreshTimer, &QTimer::timeout, this, &AuthService::refreshFirebaseToken);
    m_browserWaitTimer->setSingleShot(true);
    m_browserWaitTimer->setInterval(m_browserWaitMs);
    connect(m_browserWaitTimer, &QTimer::timeout, this, &AuthService::onBrowserLoginTimedOut);
    // A sign-in that fails or is canceled hands control back to the refresh retry that
    // startGoogleLogin paused.
    connect(this, &AuthService::loginFailed, this,
            &AuthService::resumeRefreshRetryAfterAbandonedLogin);
    connect(this, &AuthService::loginCanceled, this,
            &AuthService::resumeRefreshRetryAfterAbandonedLogin);
}

AuthService::~AuthService()
{
    // Replies outlive nothing here: their handlers must not run on a half-destroyed service.
    for (QNetworkReply *reply : {m_exchangeReply.data(), m_refreshReply.data()}) {
        if (reply) {
            // The reply is disconnected before the abort, so a finished signal raised by the abort
            // cannot call onExchangeFinished or onRefreshFinished on the object being destroyed.
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
    }
}

void AuthService::setBrowserWaitMs(int ms)
{
    m_browserWaitMs = ms;
    m_browserWaitTimer->setInterval(ms);
}

// ---- helpers ----------------------------------------------------------------------------------

QString AuthService::generateCodeVerifier()
{
    return randomBase64Url(64);
}

// Builds the S256 code challenge that authorizationUrl declares: the SHA-256 of the verifier's
// characters, in base64url without padding. The verifier itself is sent only to the backend, in
// exchangeCodeViaBackend.
QString AuthService::generateCodeChallenge(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString AuthService::generateState()
{
    return randomBase64Url(32);
}

// The exchange must send exactly this text again, so exchangeCodeViaBackend rebuilds it from the
// same port.
QString AuthService::redirectUriFor(quint16 port)
{
    return QStringLiteral("http://127.0.0.1:%1/callback").arg(port);
}

// access_type offline together with prompt consent asks Google for a refresh token on every
// sign-in, which the refresh cycle depends on.
QUrl AuthService::authorizationUrl(const QString &authUrl, const QString &clientId,
                                   const QString &redirectUri, const QString &state,
                                   const QString &challenge)
{
    QUrl url(authUrl);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("scope"), AuthConfig::oauthScopes());
    query.addQueryItem(QStringLiteral("state"), state);
    query.addQueryItem(QStringLiteral("code_challenge"), challenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("access_type"), QStringLiteral("offline"));
    query.addQueryItem(QStringLiteral("prompt"), QStringLiteral("consent"));
    url.setQuery(query);
    return url;
}

// Finds the first "name=" in the raw query, takes the text up to the next '&' and percent-decodes
// it. For example, "code=4%2Fab&state=xy" with name "code" gives "4/ab". A missing name gives an
// empty string, and so does an empty value.
QString AuthService::oauthQueryParamDecoded(const QString &query, const QString &name)
{
    const QString key = name + QLatin1Char('=');
    const qsizetype start = query.indexOf(key);
    if (start < 0)
        return {};
    const qsizetype valueStart = start + key.size();
    qsizetype end = query.indexOf(QLatin1Char('&'), valueStart);
    if (end < 0)
        end = query.size();
    return QUrl::fromPercentEncoding(query.mid(valueStart, end - valueStart).toUtf8());
}

// Combines Qt's error code and text with the HTTP status and reason phrase when the server
// answered. A request that never got a status leaves out the HTTP part.
QString AuthService::authReplyErrorDetail(const QNetworkReply *reply)
{
    if (!reply)
        return {};
    QString detail = QStringLiteral("QtErr=%1 (%2)")
                         .arg(QString::number(static_cast<int>(reply->error())), reply->errorString());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status > 0) {
        detail += QStringLiteral(", HTTP=%1 %2")
                      .arg(QString::number(status),
                           reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    }
    return detail;
}

// Masks the value of each listed JSON key, so {"code":"abc"} becomes {"code":"***"}. The optional
// closing quote in the pattern also masks a value that is cut off at the end of the body. The
// masked text is then cut to kBodyExcerptBytes bytes of UTF-8.
QString AuthService::bodyExcerptForLog(const QByteArray &body)
{
    // Token and code values never reach a log line, even from an error answer that echoes them.
    static const QRegularExpression secretValue(
        QString::fromLatin1(R"re(("(?:idToken|refreshToken|accessToken|id_token|refresh_token|)re"
                            R"re(access_token|code|code_verifier|token)"\s*:\s*")(?:[^"\\]|\\.)*("?))re"));
    QString text = QString::fromUtf8(body);
    text.replace(secretValue, QStringLiteral("\\1***\\2"));
    return QString::fromUtf8(text.toUtf8().left(kBodyExcerptBytes));
}

// Example: an expiry 3599.2 s away counts as 3600 s, then the renewal margin is subtracted and the
// result is clamped to between 0 and cycleMs. An expired token (negative time left) therefore
// gives 0, a refresh at once, and an invalid expiry gives a full cycle.
qint64 AuthService::firstRefreshDelayMs(const QDateTime &expiry, const QDateTime &now, qint64 cycleMs)
{
    if (!expiry.isValid())
        return cycleMs;
    // Whole seconds left, rounded up, so a token issued "now" for an hour keeps the full cycle.
    const qint64 leftMs = now.msecsTo(expiry);
    const qint64 leftWholeMs = static_cast<qint64>(std::ceil(static_cast<double>(leftMs) / 1000.0)) * 1000;
    return std::clamp<qint64>(leftWholeMs - kRenewBeforeExpiryMs, 0, cycleMs);
}

// Example for a token life of 300 s: half of it, 150000 ms, is raised to kMinRefreshGapMs if that
// is larger and capped at cycleMs. Even when expiry minus the margin has already passed, the next
// refresh waits at least that floor instead of running back to back. A life of 0 or less skips the
// floor.
qint64 AuthService::refreshDelayMs(const QDateTime &expiry, const QDateTime &now, qint64 cycleMs,
                                   qint64 tokenLifeSecs)
{
    const qint64 delay = firstRefreshDelayMs(expiry, now, cycleMs);
    if (tokenLifeSecs <= 0)
        return delay;
    // The floor never pushes past the cycle itself, so a normal token keeps the usual rhythm.
    const qint64 floor = std::min(std::max(kMinRefreshGapMs, tokenLifeSecs * 1000 / 2), cycleMs);
    return std::max(delay, floor);
}

// Accepts "localhost" in any case or an IP literal in a loopback range. Other host names are not
// resolved, so they count as remote.
bool AuthService::isLoopbackUrl(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// m_reachability, when set, replaces the system's answer. Otherwise the default backend is loaded
// on first use, and with no backend the answer is Unknown, which startGoogleLogin lets through.
QNetworkInformation::Reachability AuthService::currentReachability() const
{
    if (m_reachability)
        return m_reachability();
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadDefaultBackend();
    const QNetworkInformation *info = QNetworkInformation::instance();
    return info ? info->reachability() : QNetworkInformation::Reachability::Unknown;
}

// The tag is set before abort, so a finished signal raised from inside abort already sees it.
void AuthService::abortOwnReply(QNetworkReply *reply)
{
    if (!reply || reply->isFinished())
        return;
    reply->setProperty(kAbortedByUs, true);
    reply->abort();
}

bool AuthService::wasAbortedByUs(const QNetworkReply *reply)
{
    return reply && reply->property(kAbortedByUs).toBool();
}

// ---- sign-in ----------------------------------------------------------------------------------

void AuthService::startGoogleLogin()
{
    // A second click while an attempt is open keeps the first attempt, with its state, verifier
    // and listener.
    if (m_loginInProgress) {
        logInfo(QStringLiteral("Login already in progress; ignore duplicate click"));
        return;
    }
    // Any refresh in flight or scheduled is stopped for the length of the attempt. The
    // constructor's connections resume it if the attempt fails or is canceled, and a success
    // schedules a new cycle.
    pauseRefreshRetryForLogin();
    // Cancels an exchange left from an earlier attempt; its tag makes onExchangeFinished ignore
    // it.
    abortOwnReply(m_exchangeReply);
    logInfo(QStringLiteral("Starting Google Sign-In..."));

    const QString clientId = AuthConfig::googleClientId();
    if (clientId.isEmpty()) {
        emit loginFailed(QStringLiteral("Google login is not configured (missing TOVALY_GOOGLE_OAUTH_CLIENT_ID)."));
        return;
    }

    // A consent page on this machine needs no internet, so the reachability verdict is moot.
    const QString authUrl = AuthConfig::googleAuthUrl();
    if (!isLoopbackUrl(QUrl(authUrl))) {
        const QNetworkInformation::Reachability reachability = currentReachability();
        // Unknown is let through, so a platform without a reachability backend can still try to
        // sign in.
        if (reachability != QNetworkInformation::Reachability::Unknown
            && reachability != QNetworkInformation::Reachability::Online) {
            logWarn(QStringLiteral("Google sign-in blocked: no internet (reachability=%1)")
                        .arg(static_cast<int>(reachability)));
            emit loginFailed(tr("网络不可用，请检查网络后重试。"));
            return;
        }
    }

    // A new verifier and state for every attempt, so a callback or exchange of an earlier attempt
    // cannot match this one.
    m_codeVerifier = generateCodeVerifier();
    m_oauthState = generateState();
    m_callbackTaken = false;

    startLocalServer();
    // A port of 0 is how startLocalServer reports that the listen failed.
    if (m_loopbackPort == 0) {
        emit loginFailed(QStringLiteral("Failed to start local HTTP listener"));
        return;
    }
    // Set only once the listener is up, so the failures above leave no attempt open.
    m_loginInProgress = true;

    // The redirect names the port just bound. exchangeCodeViaBackend later rebuilds the same text
    // from m_loopbackPort, which must still hold this port at that time.
    const QUrl url = authorizationUrl(authUrl, clientId, redirectUriFor(m_loopbackPort), m_oauthState,
                                      generateCodeChallenge(m_codeVerifier));
    m_signInUrl = url.toString(QUrl::FullyEncoded);
    if (openConsentPage(url)) {
        logInfo(QStringLiteral("Opened browser for Google auth (port %1)").arg(m_loopbackPort));
        // m_browserWait means the wait timer or a consent-follower failure may still end this
        // attempt; cancelBrowserLoginWait clears it.
        m_browserWait = true;
        m_browserWaitTimer->start(m_browserWaitMs);
    } else {
        m_loginInProgress = false;
        m_signInUrl.clear();
        stopLocalServer();
        emit loginFailed(QStringLiteral("Failed to open system browser for Google login"));
    }
}

bool AuthService::openConsentPage(const QUrl &url)
{
    // The stand-in's consent page needs no user and no browser: the program loads it and follows
    // its redirect to the loopback callback, as a browser would after "Allow".
    const QString base = LocalStandIn::baseUrl();
    if (base.isEmpty() || !url.toString(QUrl::FullyEncoded).startsWith(base + QLatin1Char('/')))
        return QDesktopServices::openUrl(url);
    if (!m_consentFollower) {
        m_consentFollower = new QNetworkAccessManager(this);
        m_consentFollower->setProxy(QNetworkProxy::NoProxy);
        // NoLessSafe follows the consent page's http redirect to the http loopback callback, but
        // would refuse one from https down to http.
        m_consentFollower->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    QNetworkReply *reply = m_consentFollower->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // A failure that arrives after the wait has already ended (callback taken, time-out or
        // cancel) is not reported again.
        if (reply->error() == QNetworkReply::NoError || !m_browserWait)
            return;
        logWarn(QStringLiteral("Local consent page failed: %1").arg(reply->errorString()));
        cancelBrowserLoginWait();
        stopLocalServer();
        failLogin(tr("登录未完成：本机的登录服务没有应答（%1）。").arg(reply->errorString()));
    });
    // True means only that the request was sent. Its failure arrives later, through the lambda
    // above.
    return true;
}

void AuthService::startLocalServer()
{
    // Any earlier listener and its waiting connections are closed first, so each attempt has a
    // single listener.
    stopLocalServer();
    m_localServer = new QTcpServer(this);
    if (!m_localServer->listen(QHostAddress::LocalHost, m_listenPort)) {
        logWarn(QStringLiteral("QTcpServer listen failed: %1").arg(m_localServer->errorString()));
        m_localServer->deleteLater();
        m_localServer = nullptr;
        m_loopbackPort = 0;
        return;
    }
    // This is the port actually bound, which differs from m_listenPort whenever that asked for any
    // free port.
    m_loopbackPort = m_localServer->serverPort();
    connect(m_localServer, &QTcpServer::newConnection, this, &AuthService::onNewConnection);
}

void AuthService::stopLocalServer()
{
    if (m_localServer) {
        m_localServer->close();
        m_localServer->deleteLater();
        m_localServer = nullptr;
    }
    m_loopbackPort = 0;
    // Connections still waiting for their request line end with the listener: nothing sent on
    // them later can reach an attempt.
    const QList<QTcpSocket *> waiting = m_receiveBuffers.keys();
    m_receiveBuffers.clear();
    for (QTcpSocket *socket : waiting) {
        socket->abort();
        socket->deleteLater();
    }
}

void AuthService::onNewConnection()
{
    auto *server = qobject_cast<QTcpServer *>(sender());
    if (!server)
        return;
    // Drains every pending connection in one call, since a single newConnection may stand for
    // several.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // Owned by the service, so a page being sent survives the listener's shutdown.
        socket->setParent(this);
        if (m_receiveBuffers.size() >= kMaxOpenConnections) {
            // Taken off the queue and closed at once, so idle connections can neither use up the
            // descriptors nor keep the listener busy.
            logWarn(QStringLiteral("Loopback listener has %1 open connections; a new one was closed")
                        .arg(kMaxOpenConnections));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A socket is in m_receiveBuffers only while it may still send its request line. Once it
        // is answered, overflows, misses its deadline or is destroyed, it is removed, and any
        // later data on it is read and dropped.
        m_receiveBuffers.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onSocketReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Removing the entry on destruction keeps dangling pointers out of the map. The deadline
        // timer below uses the socket as its context, so it never runs after the socket is gone.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_receiveBuffers.remove(socket); });
        // A connection that sends no request line in time, or does not take its answer, is closed.
        QTimer::singleShot(m_requestDeadlineMs, socket, [this, socket] {
            if (m_receiveBuffers.remove(socket) > 0)
                logWarn(QStringLiteral("Loopback connection sent no request in time; closed"));
            socket->abort();
            socket->deleteLater();
        });
    }
}

void AuthService::onSocketReadyRead(QTcpSocket *socket)
{
    const auto it = m_receiveBuffers.find(socket);
    if (it == m_receiveBuffers.end()) {
        socket->readAll(); // a request on this connection was already answered
        return;
    }
    it.value().append(socket->readAll());
    // Only the request line matters; the headers and body after it are never parsed.
    const qsizetype lineEnd = it.value().indexOf("\r\n");
    if (lineEnd < 0) {
        // Nothing a browser sends has a request line this long.
        if (it.value().size() > kMaxRequestLineBytes) {
            logWarn(QStringLiteral("Loopback request line over %1 bytes; connection closed")
                        .arg(kMaxRequestLineBytes));
            m_receiveBuffers.erase(it);
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    const QString requestLine = QString::fromUtf8(it.value().left(lineEnd));
    // The socket is removed from the buffers before the answer is written, so the stopLocalServer
    // call below does not abort it while the page is still being sent.
    m_receiveBuffers.erase(it);

    // One callback per attempt: once one was taken (or no attempt waits for one), every later
    // request, on any connection still open, is just not found. So is a callback that carries
    // another attempt's state (or none): a page that forges one cannot end the sign-in, and the
    // attempt waits on for the browser's own.
    const bool awaitingCallback = m_loginInProgress && !m_callbackTaken;
    // "GET /callback?…" and the bare "GET /callback HTTP/1.1" both match, but "GET /callbacks"
    // matches neither.
    const bool callbackPath = requestLine.startsWith(QLatin1String("GET /callback?"))
                              || requestLine.startsWith(QLatin1String("GET /callback "));
    if (awaitingCallback && callbackPath && !callbackStateMatches(requestLine)) {
        logWarn(QStringLiteral("Loopback callback without this attempt's state; not found, still waiting"));
    } else if (awaitingCallback && callbackPath) {
        // Set before the callback is handled, because handleOAuthCallback may run a nested event
        // loop and a second request must already find the callback taken.
        m_callbackTaken = true;
        socket->write(kSuccessPage);
        socket->flush();
        socket->disconnectFromHost();
        // No second callback while this one is examined (a failure box may spin an event loop).
        if (m_localServer)
            m_localServer->pauseAccepting();
        // Must run before stopLocalServer: the exchange it starts builds redirect_uri from
        // m_loopbackPort, which stopLocalServer resets to 0.
        handleOAuthCallback(requestLine);
        stopLocalServer();
        return;
    }
    socket->write(kNotFound);
    socket->flush();
    socket->disconnectFromHost();
}

// For "GET /callback?state=s&code=c HTTP/1.1" the query is "state=s&code=c"; without a later
// blank, the rest of the line is taken. An empty m_oauthState matches nothing.
bool AuthService::callbackStateMatches(const QString &requestLine) const
{
    const qsizetype questionMark = requestLine.indexOf(QLatin1Char('?'));
    if (questionMark < 0)
        return false;
    const qsizetype blank = requestLine.indexOf(QLatin1Char(' '), questionMark + 1);
    const QString query = requestLine.mid(questionMark + 1, blank < 0 ? -1 : blank - questionMark - 1);
    return !m_oauthState.isEmpty()
           && oauthQueryParamDecoded(query, QStringLiteral("state")) == m_oauthState;
}

// Resets the attempt without touching the listener, the wait timer or any session already held;
// callers stop the first two themselves where needed.
void AuthService::failLogin(const QString &message)
{
    m_loginInProgress = false;
    m_codeVerifier.clear();
    m_oauthState.clear();
    m_signInUrl.clear();
    emit loginFailed(message);
}

QUrl AuthService::signInUrl() const
{
    // Empty unless an attempt is open. Strict parsing turns a malformed stored text into an
    // invalid URL.
    return m_loginInProgress ? QUrl(m_signInUrl, QUrl::StrictMode) : QUrl();
}

// The same reset as failLogin, plus the wait and the listener, but with no signal;
// cancelGoogleLogin emits its own.
void AuthService::endBrowserAttempt()
{
    cancelBrowserLoginWait();
    stopLocalServer();
    m_loginInProgress = false;
    m_codeVerifier.clear();
    m_oauthState.clear();
    m_signInUrl.clear();
}

void AuthService::cancelGoogleLogin()
{
    if (!isWaitingForBrowser())
        return;
    logInfo(QStringLiteral("Google sign-in canceled by the user while waiting for the browser"));
    endBrowserAttempt();
    emit loginCanceled();
}

void AuthService::handleOAuthCallback(const QString &requestLine)
{
    // The wait ends here whatever the outcome, so the time-out cannot fail an attempt whose code
    // is already being exchanged.
    cancelBrowserLoginWait();
    const qsizetype questionMark = requestLine.indexOf(QLatin1Char('?'));
    const qsizetype blank = questionMark < 0 ? -1 : requestLine.indexOf(QLatin1Char(' '), questionMark + 1);
    // A line without the blank before the HTTP version is rejected as malformed here, although
    // callbackStateMatches accepts one.
    if (questionMark < 0 || blank < 0) {
        failLogin(QStringLiteral("Invalid OAuth callback"));
        return;
    }
    const QString query = requestLine.mid(questionMark + 1, blank - questionMark - 1);
    const QString state = oauthQueryParamDecoded(query, QStringLiteral("state"));
    // The state is checked before error or code, so nothing from another attempt's callback is
    // acted on.
    if (m_oauthState.isEmpty() || state != m_oauthState) {
        failLogin(QStringLiteral("CSRF state mismatch"));
        return;
    }
    const QString error = oauthQueryParamDecoded(query, QStringLiteral("error"));
    if (!error.isEmpty()) {
        failLogin(QStringLiteral("Google auth error: %1").arg(error));
        return;
    }
    const QString code = oauthQueryParamDecoded(query, QStringLiteral("code"));
    if (code.isEmpty()) {
        failLogin(QStringLiteral("No authorization code received"));
        return;
    }
    logInfo(QStringLiteral("Received auth code, exchanging via backend..."));
    exchangeCodeViaBackend(code);
}

void AuthService::exchangeCodeViaBackend(const QString &code)
{
    const QString base = AuthConfig::normalizeApiBaseUrl();
    if (base.isEmpty()) {
        failLogin(tr("未配置 TOVALY_API_BASE_URL，无法登录。"));
        return;
    }
    const QUrl url(AuthConfig::joinApiPath(base, QStringLiteral("api/auth/google/exchange")));
    // The same text the consent page was given: the service compares them.
    const QString redirectUri = redirectUriFor(m_loopbackPort);
    const QJsonObject body{{QStringLiteral("code"), code},
                           {QStringLiteral("code_verifier"), m_codeVerifier},
                           {QStringLiteral("redirect_uri"), redirectUri}};
    // Any exchange still running is tagged and aborted, so only the reply stored next counts as
    // current.
    abortOwnReply(m_exchangeReply);
    m_exchangeStartMs = nowMs();
    logInfo(QStringLiteral("Backend exchange request: timeoutMs=%1, redirect=%2")
                .arg(QString::number(m_exchangeTimeoutMs), redirectUri));
    // The request's own time-out is passed to NetworkManager. "Connection: close" asks for the
    // connection to be closed after the answer instead of kept for reuse.
    QNetworkReply *reply = NetworkManager::instance()->post(
        url, body, {{QStringLiteral("Connection"), QStringLiteral("close")}}, m_exchangeTimeoutMs);
    m_exchangeReply = reply;
    connect(reply, &QNetworkReply::errorOccurred, this, [reply] {
        logWarn(QStringLiteral("Backend exchange errorOccurred: %1").arg(authReplyErrorDetail(reply)));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onExchangeFinished(reply); });
}

void AuthService::onExchangeFinished(QNetworkReply *reply)
{
    // m_exchangeReply is cleared only for the stored reply, so a late stale reply cannot drop the
    // pointer to a newer one.
    const bool current = reply == m_exchangeReply;
    if (current)
        m_exchangeReply = nullptr;
    reply->deleteLater();
    const qint64 elapsed = nowMs() - m_exchangeStartMs;
    // The body is read only while the reply is open; a closed one gives an empty body.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();

    // A cancel is ignored when this service caused it or when no attempt is open. An untagged
    // cancel while an attempt is open falls through and fails it as a time-out or cancel.
    if (reply->error() == QNetworkReply::OperationCanceledError
        && (!m_loginInProgress || wasAbortedByUs(reply))) {
        logInfo(QStringLiteral("Backend auth exchange canceled (stale/logout); ignored"));
        return;
    }
    // An answer for an attempt that is over (or was replaced) must not sign anyone in or out.
    if (!current || !m_loginInProgress) {
        // A reply that is not the stored one, or that arrives after the attempt ended, leaves both
        // the attempt and the session alone.
        logInfo(QStringLiteral("Backend auth exchange answer without a sign-in attempt; ignored"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const QString detail = authReplyErrorDetail(reply);
        logWarn(QStringLiteral("Backend auth exchange failed: %1, elapsedMs=%2, body=%3")
                    .arg(detail, QString::number(elapsed), bodyExcerptForLog(body)));
        // Qt reports its transfer time-out as a cancelled operation.
        if (reply->error() == QNetworkReply::TimeoutError
            || reply->error() == QNetworkReply::OperationCanceledError)
            failLogin(tr("登录失败：认证请求超时或被取消（耗时 %1 ms）").arg(elapsed));
        else
            failLogin(tr("登录失败：%1").arg(detail));
        return;
    }

    logInfo(QStringLiteral("Backend auth exchange succeeded, elapsedMs=%1, bodyBytes=%2")
                .arg(elapsed)
                .arg(body.size()));
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const QJsonValue okValue = answer.value(QStringLiteral("ok"));
    // A missing or non-boolean "ok" counts as success; only an explicit false fails. A body that
    // is not a JSON object gives an empty object, which the uid check below then rejects.
    if (!(okValue.isBool() ? okValue.toBool() : true)) {
        failLogin(tr("登录失败：后端返回错误"));
        return;
    }
    // Read into locals: a failed attempt leaves the session held before it untouched.
    const QString uid = answer.value(QStringLiteral("localId")).toString();
    // All of these are checked before any member changes, so a rejected answer keeps the previous
    // session intact.
    const QString idToken = answer.value(QStringLiteral("idToken")).toString();
    if (uid.isEmpty() || idToken.isEmpty()) {
        failLogin(QStringLiteral("Firebase response missing uid or idToken"));
        return;
    }
    m_uid = uid;
    m_email = answer.value(QStringLiteral("email")).toString();
    m_displayName = answer.value(QStringLiteral("displayName")).toString();
    m_photoUrl = answer.value(QStringLiteral("photoUrl")).toString();
    m_idToken = idToken;
    m_refreshToken = answer.value(QStringLiteral("refreshToken")).toString();
    // expiresIn arrives as text. A missing, zero or non-numeric value falls back to
    // kDefaultTokenLifeSecs, for both the expiry and the refresh schedule.
    const qint64 expiresIn = secondsFromText(answer.value(QStringLiteral("expiresIn")));
    m_tokenExpiry = QDateTime::currentDateTimeUtc().addSecs(expiresIn > 0 ? expiresIn : kDefaultTokenLifeSecs);

    m_loggedIn = true;
    m_loginInProgress = false;
    m_codeVerifier.clear();
    m_oauthState.clear();
    m_signInUrl.clear();
    // The session is saved before the signals, so listeners that read AppSettings already see it.
    persistSession();
    scheduleTokenRefresh(expiresIn > 0 ? expiresIn : kDefaultTokenLifeSecs);
    logInfo(QStringLiteral("Login successful: %1 (%2)").arg(m_email, m_displayName));
    CrashReporting::setUser(m_uid, m_email, m_displayName);
    emit authStateChanged(true);
    emit loginSucceeded(m_uid, m_email, m_displayName);
}

void AuthService::onBrowserLoginTimedOut()
{
    // Guards against a time-out that was queued just before the wait ended another way.
    if (!m_browserWait)
        return;
    m_browserWait = false;
    stopLocalServer();
    logWarn(QStringLiteral("Browser sign-in timed out waiting for OAuth callback"));
    failLogin(tr("登录未完成。请确认浏览器能打开 Google 登录页，检查网络后重试。"));
}

void AuthService::cancelBrowserLoginWait()
{
    m_browserWait = false;
    m_browserWaitTimer->stop();
}

// sync writes everything out at once, so a crash right after sign-in still leaves a session for
// tryAutoLogin.
void AuthService::persistSession()
{
    AppSettings::setLoggedIn(true);
    AppSettings::setAuthUid(m_uid);
    AppSettings::setAuthEmail(m_email);
    AppSettings::setAuthDisplayName(m_displayName);
    AppSettings::setAuthPhotoUrl(m_photoUrl);
    AppSettings::setAuthProvider(kProviderId);
    AppSettings::setAuthIdToken(m_idToken);
    AppSettings::setAuthRefreshToken(m_refreshToken);
    AppSettings::setAuthTokenExpiry(m_tokenExpiry);
    AppSettings::sync();
}

// Clears memory and settings but not m_loggedIn; callers set that flag and emit the signals
// themselves.
void AuthService::clearSession()
{
    m_uid.clear();
    m_email.clear();
    m_displayName.clear();
    m_photoUrl.clear();
    m_idToken.clear();
    m_refreshToken.clear();
    m_tokenExpiry = QDateTime();
    AppSettings::clearAuthSession();
    AppSettings::sync();
}

// ---- session ----------------------------------------------------------------------------------

void AuthService::tryAutoLogin()
{
    // A session without a refresh token cannot be renewed, so it is not restored at all.
    if (!AppSettings::isLoggedIn() || AppSettings::authRefreshToken().isEmpty()) {
        logInfo(QStringLiteral("No persisted session — skipping auto-login"));
        return;
    }
    const UserInfo user = AppSettings::loadUserInfo();
    m_uid = user.uid;
    m_email = user.email;
    m_displayName = user.displayName;
    m_photoUrl = user.photoUrl;
    m_idToken = AppSettings::authIdToken();
    m_refreshToken = AppSettings::authRefreshToken();
    m_tokenExpiry = AppSettings::authTokenExpiry();

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A stored token with more than kRestoreMarginSecs left is used as it is. Otherwise nothing is
    // emitted until the refresh answers, and a successful refresh then emits authStateChanged and
    // loginSucceeded if m_loggedIn was false.
    if (m_tokenExpiry.isValid() && now < m_tokenExpiry.addSecs(-kRestoreMarginSecs)) {
        m_loggedIn = true;
        scheduleTokenRefresh();
        emit authStateChanged(true);
        syncCrashReportingSession();
        logInfo(QStringLiteral("Auto-login restored: %1").arg(m_email));
        return;
    }
    logInfo(QStringLiteral("Token expired — refreshing..."));
    refreshFirebaseToken();
}

// True means m_idToken has more than kFreshnessMarginSecs left. False means a refresh was
// requested (or one was already running), and its outcome arrives later as tokenRefreshed,
// tokenRefreshPostponed or tokenRefreshFailed.
bool AuthService::ensureFreshIdToken()
{
    if (!m_idToken.isEmpty() && m_tokenExpiry.isValid()
        && QDateTime::currentDateTimeUtc() < m_tokenExpiry.addSecs(-kFreshnessMarginSecs))
        return true;
    logInfo(QStringLiteral("ensureFreshIdToken: refreshing (expired or near expiry)"));
    refreshFirebaseToken();
    return false;
}

void AuthService::refreshFirebaseToken()
{
    // At most one refresh runs at a time. A timer tick or an ensureFreshIdToken call during it is
    // dropped, and the running refresh reschedules when it ends.
    if (m_refreshReply) {
        logInfo(QStringLiteral("Refresh already in progress; skip duplicate request"));
        return;
    }
    // Without a refresh token the session cannot be renewed, so it is ended rather than retried.
    if (m_refreshToken.isEmpty()) {
        logWarn(QStringLiteral("No refresh token available"));
        failTokenRefresh();
        return;
    }
    const QString base = AuthConfig::normalizeApiBaseUrl();
    // A missing base is treated as temporary: the session is kept and the refresh is retried along
    // the ladder.
    if (base.isEmpty()) {
        logWarn(QStringLiteral("Missing TOVALY_API_BASE_URL for token refresh"));
        postponeTokenRefresh();
        return;
    }
    // The timer stays stopped while the request runs. onRefreshFinished starts it again on every
    // outcome except a self-abort or a rejected token.
    m_refreshTimer->stop();
    logInfo(QStringLiteral("Refreshing Firebase token via backend..."));
    const QUrl url(AuthConfig::joinApiPath(base, QStringLiteral("api/auth/refresh")));
    m_refreshStartMs = nowMs();
    logInfo(QStringLiteral("Token refresh request: timeoutMs=%1").arg(m_refreshTimeoutMs));
    QNetworkReply *reply = NetworkManager::instance()->post(
        url, QJsonObject{{QStringLiteral("refresh_token"), m_refreshToken}},
        {{QStringLiteral("Connection"), QStringLiteral("close")}}, m_refreshTimeoutMs);
    m_refreshReply = reply;
    connect(reply, &QNetworkReply::errorOccurred, this, [reply] {
        logWarn(QStringLiteral("Token refresh errorOccurred: %1").arg(authReplyErrorDetail(reply)));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onRefreshFinished(reply); });
}

void AuthService::onRefreshFinished(QNetworkReply *reply)
{
    if (reply == m_refreshReply)
        m_refreshReply = nullptr;
    reply->deleteLater();
    const qint64 elapsed = nowMs() - m_refreshStartMs;
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();

    // Only our own aborts (logout, a sign-in) are ignored; Qt's transfer time-out reports the same
    // error code and climbs the ladder like any other failure.
    if (reply->error() == QNetworkReply::OperationCanceledError && wasAbortedByUs(reply)) {
        logInfo(QStringLiteral("Token refresh canceled; ignored"));
        return;
    }
    // Checked before the network error, so a rejection that comes with an HTTP error status still
    // ends the session instead of being retried.
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    if (answer.value(QStringLiteral("error")).toString() == QLatin1String("invalid_refresh_token")) {
        logWarn(QStringLiteral("Token refresh rejected: invalid_refresh_token, elapsedMs=%1").arg(elapsed));
        failTokenRefresh();
        return;
    }
    // Any other failure, Qt's transfer time-out included, keeps the session and retries along the
    // ladder.
    if (reply->error() != QNetworkReply::NoError) {
        logWarn(QStringLiteral("Token refresh postponed: %1, elapsedMs=%2, body=%3")
                    .arg(authReplyErrorDetail(reply), QString::number(elapsed), bodyExcerptForLog(body)));
        postponeTokenRefresh();
        return;
    }
    logInfo(QStringLiteral("Token refresh succeeded, elapsedMs=%1, bodyBytes=%2").arg(elapsed).arg(body.size()));
    const QJsonValue okValue = answer.value(QStringLiteral("ok"));
    if (!(okValue.isBool() ? okValue.toBool() : true)) {
        logWarn(QStringLiteral("Token refresh postponed: backend returned not ok"));
        postponeTokenRefresh();
        return;
    }
    const QString idToken = answer.value(QStringLiteral("id_token")).toString();
    const QString refreshToken = answer.value(QStringLiteral("refresh_token")).toString();
    const QString uid = answer.value(QStringLiteral("user_id")).toString();
    // An answer without a usable session would leave nothing to refresh with next time.
    if (idToken.isEmpty() || refreshToken.isEmpty() || uid.isEmpty()) {
        logWarn(QStringLiteral("Token refresh postponed: answer lacks id_token, refresh_token or user_id"));
        postponeTokenRefresh();
        return;
    }
    m_idToken = idToken;
    m_refreshToken = refreshToken;
    m_uid = uid;
    const qint64 expiresIn = secondsFromText(answer.value(QStringLiteral("expires_in")));
    m_tokenExpiry = QDateTime::currentDateTimeUtc().addSecs(expiresIn > 0 ? expiresIn : kDefaultTokenLifeSecs);
    // A refresh that succeeds while not logged in, as after tryAutoLogin found the token stale,
    // counts as a sign-in for the signals below.
    const bool wasLoggedIn = m_loggedIn;
    m_loggedIn = true;
    persistSession();
    scheduleTokenRefresh(expiresIn > 0 ? expiresIn : kDefaultTokenLifeSecs);
    logInfo(QStringLiteral("Token refreshed successfully"));
    syncCrashReportingSession();
    if (!wasLoggedIn) {
        emit authStateChanged(true);
        emit loginSucceeded(m_uid, m_email, m_displayName);
    }
    emit tokenRefreshed();
}

void AuthService::scheduleTokenRefresh(qint64 tokenLifeSecs)
{
    // Every success resets the retry ladder to its first step.
    m_refreshStep = 0;
    // A token that runs out before the cycle ends is renewed first, ten minutes early, but a
    // fresh short-lived one is not renewed again at once.
    const qint64 delay = refreshDelayMs(m_tokenExpiry, QDateTime::currentDateTimeUtc(), m_refreshIntervalMs,
                                        tokenLifeSecs);
    // When the delay reaches the full cycle, the timer repeats at that interval. A shorter delay
    // fires once, and the success that follows schedules again.
    m_refreshTimer->setSingleShot(delay < m_refreshIntervalMs);
    m_refreshTimer->start(static_cast<int>(delay));
}

void AuthService::postponeTokenRefresh()
{
    // With four delays d0 to d3, failures at steps 0, 1 and 2 wait d0, d1 and d2 and move up one
    // step. From step 3 on, every retry waits d3 and the step stays there.
    const int last = static_cast<int>(m_retryDelaysMs.size()) - 1;
    const int step = m_refreshStep;
    int delay = 0;
    if (step < last) {
        delay = m_retryDelaysMs.value(step);
        ++m_refreshStep;
    } else {
        delay = m_retryDelaysMs.value(last);
        m_refreshStep = last;
    }
    logInfo(QStringLiteral("Token refresh will retry in %1 ms (step %2)").arg(delay).arg(step));
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->start(delay);
    emit tokenRefreshPostponed();
}

void AuthService::pauseRefreshRetryForLogin()
{
    // A refresh in flight is aborted with the tag, so onRefreshFinished ignores it and does not
    // restart the timer.
    if (m_refreshReply) {
        m_refreshTimer->stop();
        abortOwnReply(m_refreshReply);
        logInfo(QStringLiteral("Paused token refresh retry for Google sign-in"));
        return;
    }
    const bool wasActive = m_refreshTimer->isActive();
    m_refreshTimer->stop();
    if (wasActive)
        logInfo(QStringLiteral("Paused token refresh retry for Google sign-in"));
}

void AuthService::resumeRefreshRetryAfterAbandonedLogin()
{
    // Nothing is resumed when a session exists, when there is no refresh token, or when a refresh
    // is already running or scheduled.
    if (m_loggedIn || m_refreshToken.isEmpty() || m_refreshReply || m_refreshTimer->isActive())
        return;
    logInfo(QStringLiteral("Google sign-in ended without a session; resume token refresh retry"));
    // Resumes at the current ladder step rather than from the start.
    postponeTokenRefresh();
}

void AuthService::failTokenRefresh()
{
    m_refreshStep = 0;
    m_refreshTimer->stop();
    const bool wasLoggedIn = m_loggedIn;
    m_loggedIn = false;
    clearSession();
    syncCrashReportingSession();
    // authStateChanged(false) is emitted only on an actual change; tokenRefreshFailed is emitted
    // every time.
    if (wasLoggedIn)
        emit authStateChanged(false);
    emit tokenRefreshFailed();
}

void AuthService::syncCrashReportingSession()
{
    if (m_loggedIn && !m_uid.isEmpty())
        CrashReporting::setUser(m_uid, m_email, m_displayName);
    else
        CrashReporting::clearUser();
}

void AuthService::logout()
{
    logInfo(QStringLiteral("Logging out..."));
    cancelBrowserLoginWait();
    m_loginInProgress = false;
    m_codeVerifier.clear();
    m_oauthState.clear();
    m_signInUrl.clear();
    m_refreshStep = 0;
    stopLocalServer();
    // Both replies are tagged before the abort, so their handlers ignore them instead of failing a
    // login or climbing the retry ladder.
    abortOwnReply(m_exchangeReply);
    abortOwnReply(m_refreshReply);
    m_refreshTimer->stop();
    clearSession();
    m_loggedIn = false;
    CrashReporting::clearUser();
    emit authStateChanged(false);
    emit logoutCompleted();
}

void AuthService::deleteAccount()
{
    // Without an id token no request is sent, and the session is left as it is.
    if (m_idToken.isEmpty())
        return;
    const QString base = AuthConfig::normalizeApiBaseUrl();
    if (base.isEmpty()) {
        logWarn(QStringLiteral("Delete account skipped: missing TOVALY_API_BASE_URL"));
        // Without a base the account is not deleted on the server, but the local session is still
        // ended.
        logout();
        return;
    }
    // Sends the id token as currently held; no freshness check is made first.
    QNetworkReply *reply = NetworkManager::instance()->post(
        QUrl(AuthConfig::joinApiPath(base, QStringLiteral("api/auth/delete"))), QJsonObject(),
        {{QStringLiteral("Authorization"), QStringLiteral("Bearer %1").arg(m_idToken)}});
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            logWarn(QStringLiteral("Delete account error: %1").arg(reply->errorString()));
        else
            logInfo(QStringLiteral("Account deleted"));
        // Logout follows whether the deletion succeeded or failed.
        logout();
    });
}
