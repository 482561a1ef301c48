/*
 * Splits a multipart/form-data request body into parts. boundaryOf reads the boundary from the
 * Content-Type, and parse walks the body from one "--boundary" line to the next. For each part it
 * reads the header lines for the name, file name and content type, then keeps the bytes up to the
 * CRLF before the next delimiter. Parsing succeeds only when it reaches the closing
 * "--boundary--"; any other shape is reported as malformed.
 */
#include "MultipartForm.h"

#include <QList>

namespace {

// The value of name="..." (or name=token) in a Content-Disposition header.
QString dispositionParameter(const QByteArray &disposition, const QByteArray &name)
{
    const QList<QByteArray> items = disposition.split(';');
    for (const QByteArray &raw : items) {
        const QByteArray item = raw.trimmed();
        const qsizetype eq = item.indexOf('=');
        // Parameter names are compared whole and without case, so "name" never matches "filename".
        if (eq < 0 || item.left(eq).trimmed().toLower() != name)
            continue;
        QByteArray value = item.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            value = value.mid(1, value.size() - 2);
            value.replace("\\\"", "\"");
            value.replace("\\\\", "\\");
        }
        return QString::fromUtf8(value);
    }
    return {};
}

} // namespace

QByteArray MultipartForm::boundaryOf(const QByteArray &contentType)
{
    const QList<QByteArray> items = contentType.split(';');
    // The media type must come first, in any case; any other type gives an empty boundary, and
    // parse then fails.
    if (items.isEmpty() || items.first().trimmed().toLower() != "multipart/form-data")
        return {};
    for (qsizetype i = 1; i < items.size(); ++i) {
        const QByteArray item = items[i].trimmed();
        if (item.toLower().startsWith("boundary=")) {
            // 9 is the length of "boundary=".
            QByteArray value = item.mid(9).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

bool MultipartForm::parse(const QByteArray &contentType, const QByteArray &body,
                          QList<MultipartPart> *parts, QString *error)
{
    const QByteArray boundary = boundaryOf(contentType);
    // A boundary longer than 200 bytes is refused like a missing one.
    if (boundary.isEmpty() || boundary.size() > 200) {
        *error = QStringLiteral("expected a multipart/form-data body with a boundary");
        return false;
    }
    const QByteArray delimiter = "--" + boundary;
    // Any preamble before the first delimiter is ignored.
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0) {
        *error = QStringLiteral("the multipart body has no boundary line");
        return false;
    }
    parts->clear();
    while (true) {
        pos += delimiter.size();
        // After a delimiter, "--" closes the body and CRLF starts a part; anything else is
        // malformed. Text after the closing delimiter is ignored.
        if (body.mid(pos, 2) == "--")
            return true; // closing delimiter
        if (body.mid(pos, 2) != "\r\n")
            break;
        pos += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            break;
        MultipartPart part;
        // Splitting on '\n' and trimming each line also strips the CR.
        const QList<QByteArray> headerLines = body.mid(pos, headerEnd - pos).split('\n');
        for (const QByteArray &rawLine : headerLines) {
            const QByteArray line = rawLine.trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                // A part without Content-Disposition keeps an empty name and file name.
                part.name = dispositionParameter(value, "name");
                part.fileName = dispositionParameter(value, "filename");
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        const qsizetype dataStart = headerEnd + 4;
        // The CRLF before the next delimiter belongs to the delimiter, so "\r\n\r\nhello\r\n--B"
        // gives the data "hello".
        const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), dataStart);
        if (next < 0)
            break;
        part.data = body.mid(dataStart, next - dataStart);
        parts->append(part);
        // pos points at the next "--boundary", so the loop's step moves it just past the
        // delimiter.
        pos = next + 2;
    }
    *error = QStringLiteral("the multipart body is malformed or cut short");
    return false;
}
