#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

class StandInService;

// Firestore's document REST routes (get, create, whole or masked patch). A signed-in user reads
// and writes only documents named by their own uid; everything else is 401 or 403.
class FirestoreRoutes final
{
public:
    FirestoreRoutes() = delete;
    static void install(StandInService &service);

    // "a.b", "a.`b.c`" -> segments; false for an empty or malformed path.
    static bool splitFieldPath(const QString &path, QStringList *segments);
    // A typed Firestore value ({"stringValue": ...} and so on), checked recursively.
    static bool isValidValue(const QJsonValue &value, QString *error, int depth = 0);
    // Applies a masked update: masked paths present in `update` are set, absent ones removed.
    static QJsonObject applyMask(QJsonObject fields, const QJsonObject &update,
                                 const QList<QStringList> &mask);
};
