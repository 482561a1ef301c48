/*
 * Serves the update manifest and the package download, both from the single UpdateOffer kept in
 * the service state. configure builds a fresh offer from a JSON object, with the package as a
 * readable file, generated pattern bytes, or nothing when only a remote URL is offered, and
 * replaces the stored offer only when every check passes. install applies the command-line package
 * through configure at start and registers both routes. manifest reads the current offer on each
 * request, filling in the URL, digest, size and Ed25519 signature when they were not configured.
 * download serves the named package in full or as a single byte range.
 */
#include "UpdateRoutes.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrl>

#include <sodium.h>

#include "ByteRange.h"
#include "StandInService.h"

namespace {

QJsonArray toArray(const QStringList &list)
{
    QJsonArray array;
    for (const QString &s : list)
        array.append(s);
    return array;
}

QStringList toList(const QJsonValue &value)
{
    QStringList list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &v : array)
        list.append(v.toString());
    return list;
}

// A file-backed offer reports the file's size on disk at call time; otherwise it reports the
// length of the in-memory bytes.
qint64 packageSize(const ServiceState::UpdateOffer &offer)
{
    return offer.filePath.isEmpty() ? offer.bytes.size() : QFileInfo(offer.filePath).size();
}

// A package exists only with a name and some content, either a path or non-empty bytes; a
// remote-URL-only offer has none.
bool hasPackage(const ServiceState::UpdateOffer &offer)
{
    return !offer.fileName.isEmpty() && (!offer.filePath.isEmpty() || !offer.bytes.isEmpty());
}

QByteArray readSlice(const ServiceState::UpdateOffer &offer, qint64 first, qint64 length, bool *ok)
{
    *ok = true;
    // For in-memory bytes, mid clamps a slice past the end; for a file, a failed open or seek sets
    // ok to false, and the read may still return fewer bytes than asked.
    if (offer.filePath.isEmpty())
        return offer.bytes.mid(first, length);
    QFile file(offer.filePath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(first)) {
        *ok = false;
        return {};
    }
    return file.read(length);
}

QString sha256Of(const ServiceState::UpdateOffer &offer)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (offer.filePath.isEmpty()) {
        hash.addData(offer.bytes);
    } else {
        QFile file(offer.filePath);
        // A read failure yields an empty digest rather than a partial one. The whole package is
        // hashed on every manifest request that has no configured digest.
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

// The system this service signs offers for: the one it runs on, as a release server signs each
// platform's package on its own.
QString offerPlatform()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

// The offer signed the way the maker signs a release:
// "tovaly-update-v2\n" platform "\n" version "\n" digest "\n" forced (1 or 0).
QString signatureOf(const QByteArray &seed, const QString &version, const QString &sha256, bool force)
{
    // Any seed other than the exact seed length, or a libsodium initialisation failure, gives an
    // empty signature, and manifest then leaves the field out.
    if (seed.size() != crypto_sign_SEEDBYTES || sodium_init() < 0)
        return {};
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    // The key pair is derived deterministically from the seed, so the same seed signs identically
    // on every run.
    crypto_sign_seed_keypair(publicKey, secretKey, reinterpret_cast<const unsigned char *>(seed.constData()));
    // The message is the fixed prefix, the platform, the trimmed version, the trimmed lowercase
    // digest and 1 or 0 for forced, each separated by a newline. A verifier must rebuild exactly
    // these bytes.
    const QByteArray message = QByteArrayLiteral("tovaly-update-v2\n") + offerPlatform().toUtf8() + '\n'
        + version.trimmed().toUtf8() + '\n' + sha256.trimmed().toLower().toUtf8() + '\n' + (force ? '1' : '0');
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(message.constData()),
                         static_cast<unsigned long long>(message.size()), secretKey);
    // The secret key is wiped from the stack before returning; the result is the Base64 of the
    // detached signature.
    sodium_memzero(secretKey, sizeof secretKey);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(signature), crypto_sign_BYTES).toBase64());
}

QByteArray seedFrom(const QString &base64)
{
    return QByteArray::fromBase64(base64.trimmed().toLatin1());
}

void manifest(StandInService &service, const Respond &respond)
{
    const ServiceState::UpdateOffer &offer = service.state().updateOffer();
    QString url = offer.downloadUrl;
    // Without a configured URL, a hosted package is pointed at this service's own download route,
    // with the file name percent-encoded.
    if (url.isEmpty() && hasPackage(offer)) {
        url = service.baseUrl() + QStringLiteral("/downloads/")
            + QString::fromLatin1(QUrl::toPercentEncoding(offer.fileName));
    }
    const QString sha = !offer.sha256.isEmpty() ? offer.sha256
                                                : (hasPackage(offer) ? sha256Of(offer) : QString());
    // A negative configured size, -1 by default, means "not set", so the actual package size is
    // used, or 0 when nothing is hosted.
    const qint64 size = offer.fileSize >= 0 ? offer.fileSize : (hasPackage(offer) ? packageSize(offer) : 0);
    QJsonObject answer{{QStringLiteral("ok"), true},
                       {QStringLiteral("enabled"), offer.enabled},
                       {QStringLiteral("force_update"), offer.force},
                       {QStringLiteral("latest_version"), offer.version},
                       {QStringLiteral("download_url"), url},
                       {QStringLiteral("sha256"), sha},
                       {QStringLiteral("file_size"), double(size)},
                       {QStringLiteral("notes_zh"), toArray(offer.notesZh)},
                       {QStringLiteral("notes_en"), toArray(offer.notesEn)},
                       {QStringLiteral("error"), QString()}};
    // An explicitly configured signature is sent verbatim, even when empty. Otherwise one is
    // computed over the digest this answer reports, and it is left out when signing is impossible.
    const QString signature = offer.signatureSet ? offer.signature
                                                 : signatureOf(offer.signingSeed, offer.version, sha, offer.force);
    if (offer.signatureSet || !signature.isEmpty())
        answer.insert(QStringLiteral("signature"), signature);
    respond(ServiceResponse::json(200, answer));
}

void download(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    const ServiceState::UpdateOffer &offer = service.state().updateOffer();
    // Only the current offer's exact file name is served; anything else, or no hosted package,
    // gets 404.
    if (!hasPackage(offer) || request.captures.value(0) != offer.fileName) {
        respond(ServiceResponse::text(404, "no such package\n"));
        return;
    }
    const qint64 size = packageSize(offer);
    const ByteRange range = ByteRange::parse(request.header("range"), size);
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        ServiceResponse response = ServiceResponse::text(416, QByteArray());
        response.addHeader("Content-Range", "bytes */" + QByteArray::number(size));
        respond(response);
        return;
    }
    const qint64 first = range.kind == ByteRange::Kind::Partial ? range.first : 0;
    const qint64 length = range.kind == ByteRange::Kind::Partial ? range.length() : size;
    bool ok = false;
    // HEAD builds a zero-filled body of the same length GET would send and never touches the
    // package, which is why ok is ignored for HEAD.
    const QByteArray bytes = request.method == "HEAD" ? QByteArray(length, '\0')
                                                      : readSlice(offer, first, length, &ok);
    if (request.method != "HEAD" && !ok) {
        respond(ServiceResponse::text(500, "cannot read the package\n"));
        return;
    }
    ServiceResponse response = ServiceResponse::text(
        range.kind == ByteRange::Kind::Partial ? 206 : 200, bytes, "application/zip");
    response.addHeader("Accept-Ranges", "bytes");
    if (range.kind == ByteRange::Kind::Partial) {
        // For example, a range of 100-199 on a 1000-byte package gives "bytes 100-199/1000" with
        // status 206.
        response.addHeader("Content-Range", "bytes " + QByteArray::number(range.first) + '-'
                                                      + QByteArray::number(range.last) + '/'
                                                      + QByteArray::number(size));
    }
    respond(response);
}

// Deterministic filler for a package of a given size (tests need large files without disk).
QByteArray patternBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 251) % 251);
    return bytes;
}

} // namespace

bool UpdateRoutes::configure(StandInService &service, const QJsonObject &o, QString *error)
{
    ServiceState::UpdateOffer offer;
    // Every field starts from its default, so a control request replaces the whole offer rather
    // than merging with the previous one. enabled defaults to true and file_size to -1.
    offer.enabled = o.value(QStringLiteral("enabled")).toBool(true);
    offer.force = o.value(QStringLiteral("force_update")).toBool();
    offer.version = o.value(QStringLiteral("latest_version")).toString();
    offer.notesZh = toList(o.value(QStringLiteral("notes_zh")));
    offer.notesEn = toList(o.value(QStringLiteral("notes_en")));
    offer.downloadUrl = o.value(QStringLiteral("download_url")).toString();
    offer.sha256 = o.value(QStringLiteral("sha256")).toString();
    offer.fileSize = qint64(o.value(QStringLiteral("file_size")).toDouble(-1));
    const QString file = o.value(QStringLiteral("file")).toString();
    const qint64 generated = qint64(o.value(QStringLiteral("generate_bytes")).toDouble(0));
    // A real file takes precedence over generate_bytes. With neither, the offer has no hosted
    // package and manifest relies on download_url.
    if (!file.isEmpty()) {
        const QFileInfo info(file);
        if (!info.isFile() || !info.isReadable()) {
            *error = QStringLiteral("the package %1 is not a readable file").arg(file);
            return false;
        }
        offer.filePath = info.absoluteFilePath();
        offer.fileName = info.fileName();
    } else if (generated > 0) {
        // The generated package is held in memory, so its size is capped at 512 MiB.
        if (generated > 512LL * 1024 * 1024) {
            *error = QStringLiteral("generate_bytes is limited to 512 MiB");
            return false;
        }
        offer.bytes = patternBytes(generated);
        // The generated name is built from the version, or "update" when no version is given.
        offer.fileName = QStringLiteral("TovalySoft-%1.zip").arg(offer.version.isEmpty()
                                                                     ? QStringLiteral("update")
                                                                     : offer.version);
    }
    const QString seed = o.value(QStringLiteral("signing_key")).toString();
    if (!seed.isEmpty()) {
        offer.signingSeed = seedFrom(seed);
        // The seed must decode from Base64 to exactly the libsodium seed length; anything else
        // fails the whole request.
        if (offer.signingSeed.size() != crypto_sign_SEEDBYTES) {
            *error = QStringLiteral("signing_key must be a Base64 32-byte Ed25519 seed");
            return false;
        }
    }
    // The presence of the key, not its value, marks the signature as set, so an empty string turns
    // off computed signing.
    if (o.contains(QStringLiteral("signature"))) {
        offer.signature = o.value(QStringLiteral("signature")).toString();
        offer.signatureSet = true;
    }
    const QString name = o.value(QStringLiteral("file_name")).toString();
    if (!name.isEmpty())
        offer.fileName = QFileInfo(name).fileName();
    // Reached only after every check passes, so a failed request leaves the previous offer in
    // place.
    service.state().updateOffer() = offer;
    return true;
}

void UpdateRoutes::install(StandInService &service)
{
    const ServiceOptions &options = service.options();
    if (!options.updatePackage.isEmpty()) {
        QString error;
        const QJsonObject offer{{QStringLiteral("latest_version"), options.updateVersion},
                              {QStringLiteral("force_update"), options.updateForce},
                                {QStringLiteral("file"), options.updatePackage},
                                {QStringLiteral("signing_key"), options.updateSigningKey}};
        // A bad package given on the command line is logged, not fatal; the routes are still
        // served with whatever offer the state holds.
        if (!configure(service, offer, &error))
            service.log(error);
    }
    // Accepts /api/app/update and /api/api/app/update, each with an optional trailing slash.
    service.addRoute(QStringLiteral("api/app/update"), {"GET"},
                     QStringLiteral("^(?:/api)?/api/app/update/?$"),
                     [&service](const ServiceRequest &, const Respond &respond) {
                         manifest(service, respond);
                     });
    // The capture is a single path segment, compared with the offer's file name in download.
    service.addRoute(QStringLiteral("download"), {"GET"}, QStringLiteral("^/downloads/([^/]+)$"),
                     [&service](const ServiceRequest &request, const Respond &respond) {
                         download(service, request, respond);
                     });
}
