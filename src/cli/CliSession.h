#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "cli/CliExitCode.h"

class AuthService;

// The signed-in session of a command-line run: the one the window saved (renewed first when its
// token has run out), or a new loopback sign-in in the system's browser. Holds the one
// AuthService of the process.
class CliSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CliSession)

public:
    using Done = std::function<void(CliExitCode code, const QString &message)>;

    explicit CliSession(QObject *parent = nullptr);

    AuthService *auth() const { return m_auth; }
    bool isSignedIn() const;
    QString idToken() const;

    // Restores the saved session; done is called once it is known whether there is one.
    void restore(const std::function<void()> &done);
    // Restores, and when no session is left and signInIfNeeded is set, signs in; done with Done
    // when a session is ready, otherwise with Service and the reason.
    void ensureSignedIn(bool signInIfNeeded, const Done &done);
    void login(const Done &done);

    // Whether a command may sign in by itself: TOVALY_CLI_SIGN_IN=auto, or on the local stand-in
    // (whose consent page the program follows without a browser).
    static bool autoSignInAllowed();

private:
    AuthService *m_auth;
};
