#pragma once

#include <QJsonObject>

class StandInService;

// The update manifest ("api/app/update") and the package host, which honours single Range
// requests with 206 and answers 416 past the end.
class UpdateRoutes final
{
public:
    UpdateRoutes() = delete;
    static void install(StandInService &service);

    // Replaces the offered update from a control request; false with a reason when unusable.
    static bool configure(StandInService &service, const QJsonObject &request, QString *error);
};
