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
// Signed message: the UTF-8 bytes of "tovaly-update-v2\n" + platform + "\n" + latest_version +
// "\n" + sha256 + "\n" + force, where platform is the system the package is built for
// ("windows", "macos" or "linux"), latest_version is the manifest's version trimmed, sha256 its
// 64 hexadecimal digits in lower case and force "1" for a forced update, else "0". The client
// checks the signature with its own platform, so an offer signed for another system, or one whose
// forced flag was changed on the way, does not verify. The manifest carries the detached 64-byte
// signature in standard Base64 under the key "signature".
class UpdateSignature final
{
public:
    UpdateSignature() = delete;

    static constexpr int kPublicKeyBytes = 32;
    static constexpr int kSignatureBytes = 64;

    // The platform name this build signs and checks offers for.
    static QString platformName();
    static QByteArray signedMessage(const QString &platform, const QString &version, const QString &sha256,
                                    bool forceUpdate);
    // The raw public key this build was configured with; empty when none was.
    static QByteArray configuredPublicKey();
    // The raw key from its Base64 text; empty when the text is not a 32-byte key.
    static QByteArray decodePublicKey(const QString &base64);
    // True when 'signatureBase64' is a valid signature of the offer (this platform, its version,
    // digest and forced flag) under 'publicKey' (raw, 32 bytes). A malformed key, signature or
    // message is never valid.
    static bool verify(const QByteArray &publicKey, const QString &version, const QString &sha256,
                       bool forceUpdate, const QString &signatureBase64);
};
