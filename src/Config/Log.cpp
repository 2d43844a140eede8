#include "Log.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <array>

using namespace Qt::StringLiterals;

namespace velmora::Log {

QString subsystem()
{
    return u"ai.kestrom.velmora"_s;
}

// The unified log keeps debug lines out of the log unless asked for; so do these (QtInfoMsg).
Q_LOGGING_CATEGORY(general, "ai.kestrom.velmora.general", QtInfoMsg)
Q_LOGGING_CATEGORY(audio, "ai.kestrom.velmora.audio", QtInfoMsg)
Q_LOGGING_CATEGORY(transcribe, "ai.kestrom.velmora.transcription", QtInfoMsg)
Q_LOGGING_CATEGORY(network, "ai.kestrom.velmora.network", QtInfoMsg)
Q_LOGGING_CATEGORY(keychain, "ai.kestrom.velmora.keychain", QtInfoMsg)
Q_LOGGING_CATEGORY(notify, "ai.kestrom.velmora.notifications", QtInfoMsg)

namespace {

// A random key per process: a plain digest of an e-mail address could be confirmed by hashing
// guesses, a keyed one cannot; equal values still give equal forms within one run.
const QByteArray &privacyKey()
{
    static const QByteArray key = [] {
        std::array<quint32, 8> words;
        QRandomGenerator::system()->fillRange(words.data(), words.size());
        return QByteArray(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof(words)));
    }();
    return key;
}

} // namespace

QString privateValue(const QByteArray &value)
{
    const QByteArray digest = QMessageAuthenticationCode::hash(value, privacyKey(), QCryptographicHash::Sha256);
    return u"<private:"_s + QString::fromLatin1(digest.left(6).toHex()) + u'>';
}

QString privateValue(const QString &value)
{
    return privateValue(value.toUtf8());
}

} // namespace velmora::Log
