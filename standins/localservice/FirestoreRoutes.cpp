#include "FirestoreRoutes.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

#include "StandInService.h"

namespace {

// isValidValue starts each top-level field at depth 0 and fails once depth passes 20, so values
// nested up to 20 maps or arrays deep are accepted and recursion stays bounded.
constexpr int kMaxDepth = 20;

ServiceResponse firestoreError(int status, const QString &statusText, const QString &message)
{
    return ServiceResponse::json(
        status, QJsonObject{{QStringLiteral("error"),
                             QJsonObject{{QStringLiteral("code"), status},
                                         {QStringLiteral("message"), message},
                                         {QStringLiteral("status"), statusText}}}});
}

QString nowTimestamp()
{
    // "zzz" prints milliseconds and the literal "000" pads them to six fractional digits, so
    // 12.345 seconds prints as 12.345000.
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000Z"));
}

// For segments ["a", "b"] it reads fields.a.mapValue.fields.b; an intermediate that is not a map
// gives an empty object, so the next contains check fails and the result is nullopt.
std::optional<QJsonValue> lookup(const QJsonObject &fields, const QStringList &segments)
{
    QJsonObject level = fields;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (!level.contains(segments[i]))
            return std::nullopt;
        const QJsonValue value = level.value(segments[i]);
        // The last segment returns the typed value itself, which may be of any type, including a
        // whole map.
        if (i + 1 == segments.size())
            return value;
        const QJsonObject map = value.toObject().value(QStringLiteral("mapValue")).toObject();
        level = map.value(QStringLiteral("fields")).toObject();
    }
    // Reached only with an empty segment list.
    return std::nullopt;
}

// Missing names and non-map values both give an empty object.
QJsonObject innerFields(const QJsonObject &fields, const QString &name)
{
    return fields.value(name).toObject().value(QStringLiteral("mapValue")).toObject()
        .value(QStringLiteral("fields")).toObject();
}

QJsonObject mapOf(const QJsonObject &fields)
{
    return QJsonObject{{QStringLiteral("mapValue"), QJsonObject{{QStringLiteral("fields"), fields}}}};
}

// Each level on the path is rebuilt as a mapValue, so setting a.b where a holds a stringValue
// turns a into a map that holds only b.
void setAt(QJsonObject &fields, const QStringList &segments, const QJsonValue &value)
{
    if (segments.size() == 1) {
        fields.insert(segments.first(), value);
        return;
    }
    QJsonObject inner = innerFields(fields, segments.first());
    setAt(inner, segments.mid(1), value);
    // inner is a copy, so the changed map must be written back into the parent.
    fields.insert(segments.first(), mapOf(inner));
}

// A missing name or a non-map intermediate makes this a no-op. Parent maps are rewritten even when
// they become empty, so removing a.b from {a: {b}} leaves a as an empty map.
void removeAt(QJsonObject &fields, const QStringList &segments)
{
    if (!fields.contains(segments.first()))
        return;
    if (segments.size() == 1) {
        fields.remove(segments.first());
        return;
    }
    if (!fields.value(segments.first()).toObject().contains(QStringLiteral("mapValue")))
        return;
    QJsonObject inner = innerFields(fields, segments.first());
    removeAt(inner, segments.mid(1));
    fields.insert(segments.first(), mapOf(inner));
}

struct DocumentAddress
{
    QString project;
    QString collection;
    QString id;
    QString name() const
    {
        // The database is always "(default)", matching the only database the route regex accepts.
        return QStringLiteral("projects/%1/databases/(default)/documents/%2/%3")
            .arg(project, collection, id);
    }
};

// Checks the caller's token and that the document is theirs; answers and returns false if not.
bool authorize(StandInService &service, const ServiceRequest &request, const DocumentAddress &doc,
               const Respond &respond)
{
    // The checks run in a fixed order: malformed header 400, no token 401, unknown token 401,
    // wrong project 403, and another user's document 403.
    const QString token = request.bearerToken();
    if (request.hasMalformedBearer()) {
        respond(firestoreError(400, QStringLiteral("INVALID_ARGUMENT"),
                               QStringLiteral("The Authorization header must be \"Bearer <ID token>\".")));
        return false;
    }
    if (token.isEmpty()) {
        respond(firestoreError(401, QStringLiteral("UNAUTHENTICATED"),
                               QStringLiteral("Request is missing required authentication "
                                              "credential.")));
        return false;
    }
    const std::optional<QString> uid = service.state().uidForIdToken(token);
    if (!uid) {
        respond(firestoreError(401, QStringLiteral("UNAUTHENTICATED"),
                               QStringLiteral("Request had invalid authentication credentials.")));
        return false;
    }
    if (doc.project != service.options().firebaseProject) {
        respond(firestoreError(403, QStringLiteral("PERMISSION_DENIED"),
                               QStringLiteral("Permission denied on resource project %1.")
                                   .arg(doc.project)));
        return false;
    }
    // Only the document id is compared with the uid; the collection is not checked, so a document
    // named by the uid is reachable in any collection.
    if (doc.id != *uid) {
        respond(firestoreError(403, QStringLiteral("PERMISSION_DENIED"),
                               QStringLiteral("Missing or insufficient permissions.")));
        return false;
    }
    return true;
}

// The "fields" of a write body, checked; answers and returns false when it is unusable.
bool readFields(const ServiceRequest &request, QJsonObject *fields, const Respond &respond)
{
    QJsonObject body;
    QString error;
    // Unparseable JSON answers 400 with the parser's message.
    if (!request.jsonBody(&body, &error)) {
        respond(firestoreError(400, QStringLiteral("INVALID_ARGUMENT"), error));
        return false;
    }
    // The application writes {"fields": {...}} and nothing else.
    if (const auto problem = shapeProblem(body, {{QStringLiteral("fields")}, {}})) {
        respond(firestoreError(400, QStringLiteral("INVALID_ARGUMENT"), problem->second));
        return false;
    }
    const QJsonValue value = body.value(QStringLiteral("fields"));
    if (!value.isObject()) {
        respond(firestoreError(400, QStringLiteral("INVALID_ARGUMENT"),
                               QStringLiteral("\"fields\" must be an object")));
        return false;
    }
    *fields = value.toObject();
    // Each top-level field is checked, and the first bad one stops the write, naming its key, for
    // example "Invalid value at 'document.fields[age]': ...".
    for (auto it = fields->begin(); it != fields->end(); ++it) {
        if (!FirestoreRoutes::isValidValue(it.value(), &error)) {
            respond(firestoreError(400, QStringLiteral("INVALID_ARGUMENT"),
                                   QStringLiteral("Invalid value at 'document.fields[%1]': %2")
                                       .arg(it.key(), error)));
            return false;
        }
    }
    return true;
}

QJsonObject store(StandInService &service, const DocumentAddress &address, const QJsonObject &fields)
{
    // A new document gets the same createTime and updateTime; an existing one keeps its
    // createTime.
    const std::optional<QJsonObject> existing = service.state().document(address.name());
    const QString now = nowTimestamp();
    const QJsonObject doc{
        {QStringLiteral("name"), address.name()},
        {QStringLiteral("fields"), fields},
        {QStringLiteral("createTime"),
         existing ? existing->value(QStringLiteral("createTime")).toString() : now},
        {QStringLiteral("updateTime"), now}};
    // The stored document replaces any earlier one under the same full name.
    service.state().putDocument(address.name(), doc);
    return doc;
}

void getDocument(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    // Captures 0, 1 and 2 are the project, collection and document id from the route regex.
    const DocumentAddress address{request.captures.value(0), request.captures.value(1),
                                  request.captures.value(2)};
    if (!authorize(service, request, address, respond))
        return;
    const std::optional<QJsonObject> doc = service.state().document(address.name());
    // The ownership check runs first, so a caller sees 404 only for their own missing document.
    if (!doc) {
        respond(firestoreError(404, QStringLiteral("NOT_FOUND"),
                               QStringLiteral("Document \"%1\" not found.").arg(address.name())));
        return;
    }
    respond(ServiceResponse::json(200, *doc));
}

void patchDocument(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    const DocumentAddress address{request.captures.value(0), request.captures.value(1),
                                  request.captures.value(2)};
    if (!authorize(service, request, address, respond))
        return;
    QJsonObject update;
    if (!readFields(request, &update, respond))
        return;
    // Each repeated parameter is one path, and full decoding turns percent-encoded backquotes and
    // dots into the characters splitFieldPath expects.
    const QStringList paths = request.query.allQueryItemValues(QStringLiteral("updateMask.fieldPaths"),
                                                                QUrl::FullyDecoded);
    // With no mask the body replaces every field, so fields missing from the body are dropped.
    QJsonObject fields = update;
    if (!paths.isEmpty()) {
        QList<QStringList> mask;
        for (const QString &path : paths) {
            QStringList segments;
            if (!FirestoreRoutes::splitFieldPath(path, &segments)) {
                respond(firestoreError(400, QStringLiteral("INVALID_ARGUMENT"),
                                       QStringLiteral("Invalid field path: %1").arg(path)));
                return;
            }
            mask.append(segments);
        }
        // The mask applies to the stored fields, or to none when the document is new. Existing {a,
        // b}, update {a: 1} and mask [a, c] give a = 1, c removed if present, and b kept.
        const std::optional<QJsonObject> existing = service.state().document(address.name());
        fields = FirestoreRoutes::applyMask(
            existing ? existing->value(QStringLiteral("fields")).toObject() : QJsonObject(), update,
            mask);
    }
    respond(ServiceResponse::json(200, store(service, address, fields)));
}

void createDocument(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    const QString id = request.query.queryItemValue(QStringLiteral("documentId"), QUrl::FullyDecoded);
    // An empty documentId gives a randomToken(15) id, which then goes through the same uid check
    // as a named one.
    const DocumentAddress address{request.captures.value(0), request.captures.value(1),
                                  id.isEmpty() ? randomToken(15) : id};
    if (!authorize(service, request, address, respond))
        return;
    QJsonObject fields;
    if (!readFields(request, &fields, respond))
        return;
    // Authorization and the body are checked before existence, so a bad body on an existing
    // document answers 400, not 409.
    if (service.state().document(address.name())) {
        respond(firestoreError(409, QStringLiteral("ALREADY_EXISTS"),
                               QStringLiteral("Document already exists: %1").arg(address.name())));
        return;
    }
    respond(ServiceResponse::json(200, store(service, address, fields)));
}

} // namespace

// A backquote opens a quoted segment only at a segment's start. Inside quotes a backslash takes
// the next character literally, and after the closing backquote only '.' or the end may follow.
// "a.`b.c`" gives ["a", "b.c"]; "a..b", "a.", "`a`b" and "" give false; "a`b" is one literal
// segment.
bool FirestoreRoutes::splitFieldPath(const QString &path, QStringList *segments)
{
    segments->clear();
    QString current;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < path.size()) {
                current.append(path[++i]);
            } else if (c == QLatin1Char('`')) {
                quoted = false;
            } else {
                current.append(c);
            }
        } else if (c == QLatin1Char('`') && current.isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
        } else if (c == QLatin1Char('.')) {
            if (current.isEmpty())
                return false;
            segments->append(current);
            current.clear();
            wasQuoted = false;
        } else if (wasQuoted) {
            return false; // text after a closing backquote
        } else {
            current.append(c);
        }
    }
    // An unclosed quote or an empty last segment fails, which covers "``" and a trailing dot.
    if (quoted || current.isEmpty())
        return false;
    segments->append(current);
    return true;
}

bool FirestoreRoutes::isValidValue(const QJsonValue &value, QString *error, int depth)
{
    if (depth > kMaxDepth) {
        *error = QStringLiteral("values are nested too deeply");
        return false;
    }
    const QJsonObject o = value.toObject();
    // A value must have one key, its type, for example {"stringValue": "x"}; {} and two-key
    // objects are refused.
    if (!value.isObject() || o.size() != 1) {
        *error = QStringLiteral("a value must be an object with exactly one typed member");
        return false;
    }
    const QString type = o.constBegin().key();
    const QJsonValue v = o.constBegin().value();
    // String integers may have up to 19 digits and an optional minus sign, so "-42" passes and
    // "1.5" fails; numeric integers must be whole, so 2.0 passes.
    static const QRegularExpression integer(QStringLiteral("^-?\\d{1,19}$"));
    bool ok = false;
    if (type == QLatin1String("nullValue"))
        ok = v.isNull() || v.toString() == QLatin1String("NULL_VALUE");
    else if (type == QLatin1String("booleanValue"))
        ok = v.isBool();
    else if (type == QLatin1String("integerValue"))
        ok = (v.isString() && integer.match(v.toString()).hasMatch())
            || (v.isDouble() && v.toDouble() == std::floor(v.toDouble()));
    else if (type == QLatin1String("doubleValue"))
        ok = v.isDouble() || v.isString();
    else if (type == QLatin1String("timestampValue"))
        ok = v.isString() && QDateTime::fromString(v.toString(), Qt::ISODateWithMs).isValid();
    else if (type == QLatin1String("stringValue") || type == QLatin1String("bytesValue")
             || type == QLatin1String("referenceValue"))
        ok = v.isString();
    else if (type == QLatin1String("geoPointValue"))
        ok = v.isObject();
    else if (type == QLatin1String("mapValue")) {
        // A map without "fields" is accepted as an empty map.
        const QJsonValue inner = v.toObject().value(QStringLiteral("fields"));
        if (!v.isObject() || (!inner.isUndefined() && !inner.isObject())) {
            *error = QStringLiteral("mapValue must hold an object \"fields\"");
            return false;
        }
        const QJsonObject fields = inner.toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (!isValidValue(it.value(), error, depth + 1))
                return false;
        }
        return true;
    } else if (type == QLatin1String("arrayValue")) {
        const QJsonValue inner = v.toObject().value(QStringLiteral("values"));
        if (!v.isObject() || (!inner.isUndefined() && !inner.isArray())) {
            *error = QStringLiteral("arrayValue must hold an array \"values\"");
            return false;
        }
        const QJsonArray values = inner.toArray();
        for (const QJsonValue &element : values) {
            // Only direct nesting is refused; an array inside a map inside an array passes.
            if (element.toObject().contains(QStringLiteral("arrayValue"))) {
                *error = QStringLiteral("an array cannot directly contain another array");
                return false;
            }
            if (!isValidValue(element, error, depth + 1))
                return false;
        }
        return true;
    } else {
        *error = QStringLiteral("unknown value type \"%1\"").arg(type);
        return false;
    }
    // Only scalar types reach this point; maps and arrays have already returned.
    if (!ok)
        *error = QStringLiteral("\"%1\" has a value of the wrong form").arg(type);
    return ok;
}

// fields is taken by value and the changed copy returned. Masks apply in order, so with [a, a.b]
// the whole of a is set first and then a.b is set or removed inside it.
QJsonObject FirestoreRoutes::applyMask(QJsonObject fields, const QJsonObject &update,
                                       const QList<QStringList> &mask)
{
    for (const QStringList &segments : mask) {
        const std::optional<QJsonValue> value = lookup(update, segments);
        if (value)
            setAt(fields, segments, *value);
        else
            removeAt(fields, segments);
    }
    return fields;
}

void FirestoreRoutes::install(StandInService &service)
{
    // Capture 1 is the project. The GET and PATCH patterns add the collection and document id, and
    // POST adds only the collection; [^/]+ allows top-level collections only.
    const QString documents = QStringLiteral("^/v1/projects/([^/]+)/databases/\\(default\\)/documents/");
    // The lambdas keep a reference to service, so it must outlive its routes.
    service.addRoute(QStringLiteral("firestore"), {"GET"},
                     documents + QStringLiteral("([^/]+)/([^/]+)$"),
                     [&service](const ServiceRequest &request, const Respond &respond) {
                         getDocument(service, request, respond);
                     });
    service.addRoute(QStringLiteral("firestore"), {"PATCH"},
                     documents + QStringLiteral("([^/]+)/([^/]+)$"),
                     [&service](const ServiceRequest &request, const Respond &respond) {
                         patchDocument(service, request, respond);
                     });
    service.addRoute(QStringLiteral("firestore"), {"POST"}, documents + QStringLiteral("([^/]+)$"),
                     [&service](const ServiceRequest &request, const Respond &respond) {
                         createDocument(service, request, respond);
                     });
}
