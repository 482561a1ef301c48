// An update manifest and its signature as a server (or someone impersonating it) may send them.
#include "FuzzSupport.h"
#include "update/AppUpdateInfo.h"
#include "update/UpdateSignature.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QJsonObject manifest = QJsonDocument::fromJson(fuzz::bytes(data, size)).object();
    const AppUpdateInfo info = AppUpdateInfo::fromJson(manifest);
    info.isValid();
    AppUpdateInfo::isTrustedTransport(info.downloadUrl);
    // A fixed key: the check must refuse (never crash on) whatever signature comes along.
    static const QByteArray key =
        UpdateSignature::decodePublicKey(QStringLiteral("1W0JtYlBSsDL5pBMxYAaLxGyfTjw5NvHXYPkC+nJJUI="));
    UpdateSignature::verify(key, info.latestVersion, manifest.value(QStringLiteral("sha256")).toString(),
                            info.forceUpdate, manifest.value(QStringLiteral("signature")).toString());
    UpdateSignature::decodePublicKey(manifest.value(QStringLiteral("key")).toString());
    return 0;
}
