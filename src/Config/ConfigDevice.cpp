#include "ConfigDevice.h"

#include "ConfigKeys.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/Text/UnicodeText.h"

#include <QStringDecoder>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora::Config {

namespace {

// A stored identifier counts only with more than 7 characters.
bool isValidIdentifier(const QString &text)
{
    return text::characterCount(text) > 7;
}

// The row's bytes as text, or nothing when they are not valid UTF-8. A byte-order mark is kept as
// text, so that the text written back is the row's bytes.
std::optional<QString> decodedUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(
        QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QString deviceIdKeychainKey()
{
    return u"brindove.device-id.v1"_s;
}

QString deviceIdDefaultsKey()
{
    return Keys::deviceID;
}

QString deviceId(KeychainStore &store, UserDefaults &defaults)
{
    const QString rowKey = deviceIdKeychainKey();
    const QString defaultsKey = deviceIdDefaultsKey();

    const KeychainReadResult row = store.read(rowKey);
    if (row.isFound()) {
        if (const auto text = decodedUtf8(row.data); text && isValidIdentifier(*text)) {
            if (defaults.string(defaultsKey) != *text)
                defaults.setString(defaultsKey, *text);
            return *text;
        }
    }

    // A missing row, a failed read or an unusable value: the defaults copy, when valid, repairs
    // the row. The write's outcome does not matter: the copy keeps the identifier stable.
    if (const auto copy = defaults.string(defaultsKey); copy && isValidIdentifier(*copy)) {
        store.set(copy->toUtf8(), rowKey);
        return *copy;
    }

    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    store.set(fresh.toUtf8(), rowKey);
    defaults.setString(defaultsKey, fresh);
    return fresh;
}

} // namespace velmora::Config
