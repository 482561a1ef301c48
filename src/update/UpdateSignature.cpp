#include "update/UpdateSignature.h"

#include <sodium.h>

#include "cloud/EndpointDefaults.h"

QByteArray UpdateSignature::signedMessage(const QString &version, const QString &sha256)
{
    return QByteArrayLiteral("tovaly-update-v1\n") + version.trimmed().toUtf8() + '\n'
        + sha256.trimmed().toLower().toUtf8();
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
    const auto decoded = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kPublicKeyBytes)
        return {};
    return decoded.decoded;
}

bool UpdateSignature::verify(const QByteArray &publicKey, const QString &version, const QString &sha256,
                             const QString &signatureBase64)
{
    if (publicKey.size() != kPublicKeyBytes || sodium_init() < 0)
        return false;
    const auto signature = QByteArray::fromBase64Encoding(signatureBase64.trimmed().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.size() != kSignatureBytes)
        return false;
    const QByteArray message = signedMessage(version, sha256);
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.decoded.constData()),
                                       reinterpret_cast<const unsigned char *>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}
