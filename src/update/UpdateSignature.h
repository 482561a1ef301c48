#pragma once

#include <QByteArray>
#include <QString>

struct AppUpdateInfo;

// The maker's signature on an update offer. The package's SHA-256 arrives from the same server
// as the package, so it only guards the transfer; an Ed25519 signature made offline with the
// maker's key also guards against a compromised or impersonated server. Whoever builds a
// release configures the public key (CMake cache option TOVALY_UPDATE_PUBLIC_KEY); without one
// no signature is asked for.
//
// Signed message: the UTF-8 bytes of "tovaly-update-v1\n" + latest_version + "\n" + sha256,
// where latest_version is the manifest's version trimmed and sha256 its 64 hexadecimal digits in
// lower case. The manifest carries the detached 64-byte signature in standard Base64 under the
// key "signature".
class UpdateSignature final
{
public:
    UpdateSignature() = delete;

    static constexpr int kPublicKeyBytes = 32;
    static constexpr int kSignatureBytes = 64;

    static QByteArray signedMessage(const QString &version, const QString &sha256);
    // The raw public key this build was configured with; empty when none was.
    static QByteArray configuredPublicKey();
    // The raw key from its Base64 text; empty when the text is not a 32-byte key.
    static QByteArray decodePublicKey(const QString &base64);
    // True when 'signatureBase64' is a valid signature of the offer's version and digest under
    // 'publicKey' (raw, 32 bytes). A malformed key, signature or message is never valid.
    static bool verify(const QByteArray &publicKey, const QString &version, const QString &sha256,
                       const QString &signatureBase64);
};
