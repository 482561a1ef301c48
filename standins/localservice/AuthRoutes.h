#pragma once

#include <QString>

class StandInService;

// Sign-in: the consent page (redirects to the app's loopback callback with a code and the
// state), the code exchange with its PKCE check, token refresh and account deletion.
class AuthRoutes final
{
public:
    AuthRoutes() = delete;
    static void install(StandInService &service);

    // Base64URL (no padding) of the SHA-256 of the verifier: the S256 challenge.
    static QString challengeFor(const QString &verifier);
    // A loopback http address with a port: the only redirect target the consent page accepts.
    static bool isLoopbackRedirect(const QString &redirectUri);
};
