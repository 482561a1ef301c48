/*
 * Builds the exact bytes an update offer is signed over and checks a detached Ed25519 signature
 * over them with libsodium. The platform name is fixed at compile time and goes into the message,
 * so a signature made for another system does not verify here. The build's Base64 key text is
 * decoded into the raw 32-byte key that verify requires. Any wrong size or bad encoding makes
 * verification fail rather than throw.
 */
#include "update/UpdateSignature.h"

#include <QtGlobal>
#include <sodium.h>

#include "cloud/EndpointDefaults.h"

// Any build that is neither Windows nor macOS reports "linux".
QString UpdateSignature::platformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

QByteArray UpdateSignature::signedMessage(const QString &platform, const QString &version, const QString &sha256,
                                          bool forceUpdate)
{
    // The version and digest are trimmed and the digest is lowercased, so upper-case hex and stray
    // whitespace still verify. Any other difference in the message, including the platform text,
    // breaks the signature.
    return QByteArrayLiteral("tovaly-update-v2\n") + platform.toUtf8() + '\n' + version.trimmed().toUtf8()
        + '\n' + sha256.trimmed().toLower().toUtf8() + '\n' + (forceUpdate ? '1' : '0');
}

QByteArray UpdateSignature::configuredPublicKey()
{
    const QString text = QString::fromLatin1(EndpointDefaults::updatePublicKey).trimmed();
    if (text.isEmpty())
        return {};
    // A configured key that does not decode still counts as configured: nothing then verifies,
    // so a build with a broken key refuses updates instead of silently taking unsigned ones.
    const QByteArray key = decodePublicKey(text);
    return key.isEmpty() ? QByteArray(kPublicKeyBytes, '\0') : key;
}

QByteArray UpdateSignature::decodePublicKey(const QString &base64)
{
    // With AbortOnBase64DecodingErrors an invalid character fails the decode instead of being
    // skipped. The result must then be exactly 32 bytes.
    const auto decoded = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kPublicKeyBytes)
        return {};
    return decoded.decoded;
}

bool UpdateSignature::verify(const QByteArray &publicKey, const QString &version, const QString &sha256,
                             bool forceUpdate, const QString &signatureBase64)
{
    // sodium_init returns a negative value only when libsodium cannot start; calling it again on
    // every verify is harmless.
    if (publicKey.size() != kPublicKeyBytes || sodium_init() < 0)
        return false;
    const auto signature = QByteArray::fromBase64Encoding(signatureBase64.trimmed().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.size() != kSignatureBytes)
        return false;
    const QByteArray message = signedMessage(platformName(), version, sha256, forceUpdate);
    // libsodium returns 0 only for a valid signature.
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.decoded.constData()),
                                       reinterpret_cast<const unsigned char *>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}
