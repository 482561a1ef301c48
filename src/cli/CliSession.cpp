/*
 * Restores or creates a sign-in for a command-line run on top of one AuthService. Each
 * asynchronous step uses a temporary QObject as its connection context. The first signal to arrive
 * deletes that object, which cuts all of its connections, and nulls the shared pointer so the
 * callback runs once. ensureSignedIn runs restore first, then either reports the session, refuses,
 * or starts login.
 */
#include "CliSession.h"

#include <memory>

#include "app/AppSettings.h"
#include "cloud/AuthService.h"
#include "cloud/LocalStandIn.h"

CliSession::CliSession(QObject *parent)
    : QObject(parent)
    , m_auth(new AuthService(this))
{
}

bool CliSession::isSignedIn() const
{
    return m_auth->isLoggedIn();
}

QString CliSession::idToken() const
{
    return m_auth->currentIdToken();
}

bool CliSession::autoSignInAllowed()
{
    // The stand-in's consent needs nobody, so its sign-in is as good as a saved one.
    if (LocalStandIn::isActive())
        return true;
    // Only the value "auto" allows it, ignoring case and surrounding spaces. Any other value, or
    // no value, means no automatic sign-in.
    return qEnvironmentVariable("TOVALY_CLI_SIGN_IN").trimmed().compare(QLatin1String("auto"), Qt::CaseInsensitive)
           == 0;
}

void CliSession::restore(const std::function<void()> &done)
{
    // Without a saved login and a refresh token there is nothing to restore, so done runs at once.
    if (!AppSettings::isLoggedIn() || AppSettings::authRefreshToken().isEmpty()) {
        done();
        return;
    }
    // A token that ran out is renewed first; the answer comes as one of three signals.
    auto context = std::make_shared<QObject *>(new QObject(this));
    auto finish = [context, done] {
        if (!*context)
            return;
        (*context)->deleteLater();
        *context = nullptr;
        done();
    };
    connect(m_auth, &AuthService::tokenRefreshed, *context, finish);
    connect(m_auth, &AuthService::tokenRefreshFailed, *context, finish);
    connect(m_auth, &AuthService::tokenRefreshPostponed, *context, finish);
    m_auth->tryAutoLogin();
    // tryAutoLogin can leave the session valid straight away, with no refresh signal to wait for,
    // so finish is called directly. Its null check then stops a later signal from calling done a
    // second time.
    if (m_auth->isLoggedIn())
        finish();
}

void CliSession::login(const Done &done)
{
    // Uses the same one-shot pattern as restore: success maps to Done, and failure maps to Service
    // with the service's message.
    auto context = std::make_shared<QObject *>(new QObject(this));
    auto finish = [context, done](CliExitCode code, const QString &message) {
        if (!*context)
            return;
        (*context)->deleteLater();
        *context = nullptr;
        done(code, message);
    };
    connect(m_auth, &AuthService::loginSucceeded, *context,
            [finish] { finish(CliExitCode::Done, QString()); });
    connect(m_auth, &AuthService::loginFailed, *context,
            [finish](const QString &message) { finish(CliExitCode::Service, message); });
    m_auth->startGoogleLogin();
}

void CliSession::ensureSignedIn(bool signInIfNeeded, const Done &done)
{
    restore([this, signInIfNeeded, done] {
        if (isSignedIn()) {
            done(CliExitCode::Done, QString());
            return;
        }
        if (!signInIfNeeded) {
            done(CliExitCode::Service, tr("需要登录：请先运行 tovaly login"));
            return;
        }
        login(done);
    });
}
