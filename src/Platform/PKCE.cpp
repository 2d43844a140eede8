/*
 * Makes random tokens and S256 challenges for OAuth's PKCE as text that fits a URL without
 * escaping.
 */
#include "Platform/PKCE.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

namespace velmora::pkce {

namespace {

QString base64URL(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

QString randomToken(int bytes)
{
    // A negative count gives an empty token; the buffer needs no initial value because generate()
    // fills it.
    QByteArray random(qMax(bytes, 0), Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return base64URL(random);
}

QString codeChallenge(const QString &verifier)
{
    return base64URL(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

} // namespace velmora::pkce
