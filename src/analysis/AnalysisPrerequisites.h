#pragma once

#include <QCoreApplication>
#include <QString>

// What an analysis needs before it is sent: the service's address and the signed-in session's
// ID token (the analysis goes through the service with the session, never with a local key).
// The window and the command line check the same here.
class AnalysisPrerequisites final
{
    Q_DECLARE_TR_FUNCTIONS(AnalysisPrerequisites)

public:
    AnalysisPrerequisites() = delete;

    // False with the reason in *error when something is missing.
    static bool check(const QString &idToken, QString *error);
};
