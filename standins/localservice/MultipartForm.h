#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A multipart/form-data body split into its parts.
struct MultipartPart
{
    QString name;
    QString fileName;
    QByteArray contentType;
    QByteArray data;
};

class MultipartForm final
{
public:
    // False with a reason when the content type has no boundary or the body is malformed.
    static bool parse(const QByteArray &contentType, const QByteArray &body,
                      QList<MultipartPart> *parts, QString *error);
    static QByteArray boundaryOf(const QByteArray &contentType);
};
