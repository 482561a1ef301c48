#pragma once

#include <functional>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QNetworkInformation>
#include <QObject>
#include <QPointer>
#include <QString>

#include "app/UserInfo.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QUrl;

// The Google sign-in and the session it yields. A sign-in opens the system browser on the consent
// page, takes the authorization code on a one-shot loopback listener and has the service's own API
// exchange it (PKCE) for a session. The session is stored through AppSettings, restored at start,
// renewed on a fixed cycle and retried on a ladder of delays when renewal fails.
class AuthService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AuthService)

public:
    static constexpr int kBrowserWaitMs = 180000;
    static constexpr int kExchangeTimeoutMs = 120000;
    static constexpr int kRefreshIntervalMs = 3000000;
    static constexpr int kRefreshTimeoutMs = 60000;
    static constexpr int kBodyExcerptBytes = 600;
    // A token is renewed this long before it runs out, even when the cycle would wait longer.
    static constexpr qint64 kRenewBeforeExpiryMs = 600000;
    static constexpr qint64 kFreshnessMarginSecs = 300;
    static constexpr qint64 kRestoreMarginSecs = 60;
    static constexpr qint64 kDefaultTokenLifeSecs = 3600;
    static constexpr qint64 kMinRefreshGapMs = 60000;
    // What a loopback connection may send before its request line ends.
    static constexpr qsizetype kMaxRequestLineBytes = 8192;
    // Loopback connections open at once while a sign-in waits; more are closed as they arrive.
    static constexpr int kMaxOpenConnections = 16;
    // How long a loopback connection may take to send its request line (and to take its answer).
    static constexpr int kDefaultRequestDeadlineMs = 5000;
    static const QList<int> kDelaysMs;
    static const QString kProviderId;

    using ReachabilitySource = std::function<QNetworkInformation::Reachability()>;

    explicit AuthService(QObject *parent = nullptr);
    ~AuthService() override;

    void startGoogleLogin();
    bool isLoggedIn() const { return m_loggedIn; }
    QString currentIdToken() const { return m_idToken; }
    QString currentUid() const { return m_uid; }
    UserInfo currentUser() const { return {m_uid, m_email, m_displayName, m_photoUrl}; }

    void tryAutoLogin();
    void refreshFirebaseToken();
    bool ensureFreshIdToken();
    void logout();
    void deleteAccount();

    bool isLoginInProgress() const { return m_loginInProgress; }
    // The browser is open on the consent page and no callback has come yet.
    bool isWaitingForBrowser() const { return m_loginInProgress && m_browserWait; }
    // The consent page address of the attempt under way (to be opened by hand); empty otherwise.
    QUrl signInUrl() const;
    // Gives up the attempt while the browser is out, as the time-out would, but as the user's
    // choice: emits loginCanceled instead of loginFailed.
    void cancelGoogleLogin();

    // PKCE and anti-forgery values: Base64URL without padding.
    static QString generateCodeVerifier();
    static QString generateCodeChallenge(const QString &verifier);
    static QString generateState();
    static QString redirectUriFor(quint16 port);
    static QUrl authorizationUrl(const QString &authUrl, const QString &clientId,
                                 const QString &redirectUri, const QString &state,
                                 const QString &challenge);
    // The value of one query parameter, percent-decoded; "+" stays "+". Empty when absent.
    static QString oauthQueryParamDecoded(const QString &query, const QString &name);
    static QString authReplyErrorDetail(const QNetworkReply *reply);
    // The start of a reply body for a log line, with token and code values masked.
    static QString bodyExcerptForLog(const QByteArray &body);
    // How long the refresh cycle first waits for a token that expires at the given time.
    static qint64 firstRefreshDelayMs(const QDateTime &expiry, const QDateTime &now,
                                      qint64 cycleMs);
    // How long to wait after a successful sign-in or refresh before renewing again: the cycle,
    // or earlier for a token that runs out sooner, but never sooner than 60 s, or half the life
    // of the token just received when that is longer (a short-lived token would otherwise be
    // renewed back to back). 'tokenLifeSecs' ≤ 0: no fresh token, no floor.
    static qint64 refreshDelayMs(const QDateTime &expiry, const QDateTime &now, qint64 cycleMs,
                                 qint64 tokenLifeSecs);
    // Whether the consent page lives on this machine (no internet needed to reach it).
    static bool isLoopbackUrl(const QUrl &url);

    // Seams; the defaults are the product's values.
    void setBrowserWaitMs(int ms);
    void setRefreshIntervalMs(int ms) { m_refreshIntervalMs = ms; }
    void setRetryDelaysMs(const QList<int> &delays) { m_retryDelaysMs = delays; }
    void setExchangeTimeoutMs(int ms) { m_exchangeTimeoutMs = ms; }
    void setRefreshTimeoutMs(int ms) { m_refreshTimeoutMs = ms; }
    void setListenPort(quint16 port) { m_listenPort = port; }
    void setRequestDeadlineMs(int ms) { m_requestDeadlineMs = ms; }
    void setReachabilitySource(ReachabilitySource source) { m_reachability = std::move(source); }

signals:
    void authStateChanged(bool loggedIn);
    void loginSucceeded(const QString &uid, const QString &email, const QString &displayName);
    void loginFailed(const QString &message);
    void logoutCompleted();
    void tokenRefreshed();
    void tokenRefreshFailed();
    void tokenRefreshPostponed();
    void loginCanceled();

private:
    friend class AuthServiceTestAccess;

    void startLocalServer();
    void stopLocalServer();
    void onNewConnection();
    void onSocketReadyRead(QTcpSocket *socket);
    void handleOAuthCallback(const QString &requestLine);
    bool callbackStateMatches(const QString &requestLine) const;
    void exchangeCodeViaBackend(const QString &code);
    void onExchangeFinished(QNetworkReply *reply);
    void onBrowserLoginTimedOut();
    void cancelBrowserLoginWait();
    void failLogin(const QString &message);
    // Opens the consent page: in the browser, or here when it is the local stand-in's.
    bool openConsentPage(const QUrl &url);
    void persistSession();
    void clearSession();

    void onRefreshFinished(QNetworkReply *reply);
    void scheduleTokenRefresh(qint64 tokenLifeSecs = 0);
    void endBrowserAttempt();
    void postponeTokenRefresh();
    void pauseRefreshRetryForLogin();
    void resumeRefreshRetryAfterAbandonedLogin();
    void failTokenRefresh();
    void syncCrashReportingSession();

    QNetworkInformation::Reachability currentReachability() const;
    static void abortOwnReply(QNetworkReply *reply);
    static bool wasAbortedByUs(const QNetworkReply *reply);

    QTcpServer *m_localServer = nullptr;
    QHash<QTcpSocket *, QByteArray> m_receiveBuffers;
    QTimer *m_refreshTimer = nullptr;
    QTimer *m_browserWaitTimer = nullptr;
    QNetworkAccessManager *m_consentFollower = nullptr;
    bool m_browserWait = false;
    QString m_codeVerifier;
    QString m_oauthState;
    QString m_signInUrl;
    // The attempt took its callback: later requests on any connection change nothing.
    bool m_callbackTaken = false;
    quint16 m_loopbackPort = 0;

    QString m_uid;
    QString m_email;
    QString m_displayName;
    QString m_photoUrl;
    QString m_idToken;
    QString m_refreshToken;
    QDateTime m_tokenExpiry;
    bool m_loggedIn = false;
    bool m_loginInProgress = false;
    int m_refreshStep = 0;

    QPointer<QNetworkReply> m_exchangeReply;
    QPointer<QNetworkReply> m_refreshReply;
    qint64 m_exchangeStartMs = 0;
    qint64 m_refreshStartMs = 0;

    int m_browserWaitMs = kBrowserWaitMs;
    int m_refreshIntervalMs = kRefreshIntervalMs;
    QList<int> m_retryDelaysMs = kDelaysMs;
    int m_exchangeTimeoutMs = kExchangeTimeoutMs;
    int m_refreshTimeoutMs = kRefreshTimeoutMs;
    quint16 m_listenPort = 0;
    int m_requestDeadlineMs = kDefaultRequestDeadlineMs;
    ReachabilitySource m_reachability;
};
