/*
 * Reads the update manifest from JSON into an AppUpdateInfo and decides whether it may be acted
 * on. fromJson only normalises each field (trimmed text, a lowercased digest, a bounded size, note
 * lists without blanks) and rejects nothing. isValid then asks for an enabled manifest, a plain
 * version, an https or loopback-http package URL and a 64-digit hex digest.
 */
#include "update/AppUpdateInfo.h"

#include <cmath>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

namespace {

constexpr int kMaxVersionLength = 64;
// A double holds every integer up to 2^53 exactly. A larger JSON number may already have been
// rounded, so fileSizeFrom refuses it rather than return a wrong byte count.
constexpr double kMaxExactJsonInteger = 9007199254740992.0; // 2^53

} // namespace

bool AppUpdateInfo::isValid() const
{
    // Exactly 64 hex digits, the length of a hex SHA-256 digest. Either case matches, though
    // fromJson has already lowercased the value.
    static const QRegularExpression digest(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return enabled && !latestVersion.trimmed().isEmpty() && isPlainVersion(latestVersion.trimmed())
        && downloadUrl.isValid() && isTrustedTransport(downloadUrl)
        && digest.match(sha256.trimmed()).hasMatch();
}

AppUpdateInfo AppUpdateInfo::fromJson(const QJsonObject &o)
{
    AppUpdateInfo info;
    // A missing or non-boolean value reads as false, so a manifest without "enabled" never passes
    // isValid.
    info.enabled = o.value(QStringLiteral("enabled")).toBool(false);
    info.forceUpdate = o.value(QStringLiteral("force_update")).toBool(false);
    info.latestVersion = o.value(QStringLiteral("latest_version")).toString().trimmed();
    info.downloadUrl = QUrl(o.value(QStringLiteral("download_url")).toString().trimmed());
    info.sha256 = o.value(QStringLiteral("sha256")).toString().trimmed().toLower();
    // Yields 0 when the size is absent or out of range; the downloader treats 0 as an unknown
    // size.
    info.fileSize = fileSizeFrom(o.value(QStringLiteral("file_size")));
    info.notesZh = jsonStringList(o.value(QStringLiteral("notes_zh")));
    info.notesEn = jsonStringList(o.value(QStringLiteral("notes_en")));
    info.signature = o.value(QStringLiteral("signature")).toString().trimmed();
    return info;
}

QStringList AppUpdateInfo::jsonStringList(const QJsonValue &value)
{
    QStringList lines;
    if (!value.isArray())
        return lines;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        // Elements that are not strings go through QVariant's text conversion. Any that come out
        // empty are dropped, like blank strings.
        const QString line = element.toVariant().toString().trimmed();
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

qint64 AppUpdateInfo::fileSizeFrom(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double size = value.toDouble();
    // NaN, infinity, negatives and anything above 2^53 all give 0. For example, 1048576.0 becomes
    // 1048576.
    if (!std::isfinite(size) || size < 0 || size > kMaxExactJsonInteger)
        return 0;
    return static_cast<qint64>(size);
}

bool AppUpdateInfo::isPlainVersion(const QString &version)
{
    // One or more dot-separated digit groups, then at most one suffix starting with - or +.
    // "1.2.3-beta.1" matches; "1..2" and "v1.2" do not.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9]+(\\.[0-9]+)*([-+][0-9A-Za-z.+-]+)?$"));
    // ASCII only: the text also names a directory on every file system.
    if (version.isEmpty() || version.size() > kMaxVersionLength)
        return false;
    for (const QChar c : version) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return pattern.match(version).hasMatch();
}

bool AppUpdateInfo::isLoopbackHttp(const QUrl &url)
{
    // An invalid URL, or any scheme other than http (compared case-insensitively), is not loopback
    // http.
    if (!url.isValid() || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool AppUpdateInfo::isTrustedTransport(const QUrl &url)
{
    if (!url.isValid())
        return false;
    // https needs a non-empty host. Every other scheme falls through to the loopback-http test, so
    // file, ftp or plain http to another machine are refused.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return !url.host().isEmpty();
    return isLoopbackHttp(url);
}
