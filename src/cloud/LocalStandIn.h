#pragma once

#include <QString>

// The embedded default of a program that has no endpoints: the loopback stand-in service that
// ships with it answers for every remote service. One such service serves all of a user's
// programs at once (the window, tovaly, the scripts), so a sign-in made by one holds for the
// others; it is started by whichever program needs it first and ends by itself once none of
// them is running. Where the environment or the build names any endpoint, nothing of this is used.
class LocalStandIn final
{
public:
    LocalStandIn() = delete;

    struct Layout
    {
        QString program;      // tovaly-localservice
        QString whisperCli;   // speech to text for the cloud transcription route (optional)
        QString whisperModel;
        QString stateDir;     // users, sessions, documents; the address and the client list
    };

    // Whether any endpoint is set in the environment or was built in: then that is used as is.
    static bool endpointsConfigured();
    // Where the stand-in and its speech engine are: the TOVALY_STANDIN_* variables when set, else
    // the kit installed beside the program (<bin>/../lib/tovalysoft/tools, .../models).
    static Layout layoutFor(const QString &applicationDir);
    // The TOVALY_* endpoint variables that point every service at the stand-in at base.
    static QList<QPair<QByteArray, QByteArray>> endpointVariables(const QString &base);

    // With no endpoints configured and a stand-in installed: joins the running shared stand-in or
    // starts it, and points this process's endpoints at it. Nothing happens (true) when endpoints
    // are configured, TOVALY_USE_STANDIN=0, or no stand-in is installed; false with error when one
    // is installed but does not come up.
    static bool startIfUnconfigured(QString *error);
    // Whether this process runs on the stand-in it joined: the local consent page is then
    // followed by the program itself, as no browser is needed for it.
    static bool isActive();
    static QString baseUrl();

    // The address published by the live service of stateDir, or empty: it must be healthy.
    static QString runningService(const QString &stateDir, int timeoutMs = 2000);
    // Lists this process among the stand-in's users (removed again at a normal exit; the service
    // itself drops programs that have ended).
    static void registerClient(const QString &stateDir, qint64 pid);
    // Joins or starts the shared stand-in of layout; its base URL, or empty with error.
    static QString join(const Layout &layout, int timeoutMs, QString *error);
};
