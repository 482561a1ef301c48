/*
 * Imports the command's first file on a local VideoRoad and prints its probe report as indented
 * JSON. Any import failure ends the run with that code and message.
 */
#include "ProbeRunner.h"

#include <QJsonDocument>

#include "cli/CliJson.h"
#include "cli/VideoRoad.h"

void ProbeRunner::start()
{
    VideoRoad road;
    QString message;
    const CliExitCode code = road.importVideo(m_context.command.files.constFirst(), &message);
    if (code != CliExitCode::Done) {
        finish(code, message);
        return;
    }
    printOut(QString::fromUtf8(QJsonDocument(CliJson::probe(*road.project())).toJson(QJsonDocument::Indented)));
    finish(CliExitCode::Done);
}
