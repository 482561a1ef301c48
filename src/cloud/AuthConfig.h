#pragma once

#include <QString>

// Where each remote service lives. Every value comes from a TOVALY_* environment variable when it
// is set and not blank, else from a built-in default. The environment is read afresh on every
// call, so nothing is cached.
class AuthConfig final
{
public:
    AuthConfig() = delete;

    static QString apiBaseUrl();
    static QString normalizeApiBaseUrl();
    static QString joinApiPath(const QString &base, const QString &path);

    static QString sentryDsn();
    static QString firebaseProjectId();
    static QString googleClientId();
    static QString googleAuthUrl();
    static QString oauthScopes();
    static QString websiteUrl();
    static QString privacyPolicyUrl();
    static QString termsOfServiceUrl();

    // Fixed hosts of third-party services; the variables let a run point them at a stand-in.
    static QString openAiTranscriptionsUrl();
    static QString deepSeekChatCompletionsUrl();
    static QString firestoreBaseUrl();

    // The trimmed value of the named variable, or the trimmed default when that is blank.
    static QString envOptional(const char *name, const QString &defaultValue = QString());
};
