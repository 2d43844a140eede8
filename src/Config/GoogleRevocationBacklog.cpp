/*
 * Reads and rewrites the whole list of waiting tokens as one keychain row, so a caller changes it
 * by loading, editing and storing it again.
 */
#include "Config/GoogleRevocationBacklog.h"

#include "Platform/Keychain/KeychainStore.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velmora::GoogleRevocationBacklog {

std::optional<QStringList> load(const KeychainStore &keychain)
{
    const KeychainReadResult row = keychain.read(QString::fromUtf16(rowKey));
    if (row.isNotFound())
        return QStringList();
    // A failed read must stay distinct from an empty list, or a later store() could overwrite
    // tokens that are still waiting.
    if (!row.isFound())
        return std::nullopt;
    QStringList tokens;
    const QJsonDocument document = QJsonDocument::fromJson(row.data);
    // Blank and repeated entries are skipped; kept tokens stay untrimmed.
    for (const QJsonValue &value : document.array())
        if (value.isString() && !value.toString().trimmed().isEmpty() && !tokens.contains(value.toString()))
            tokens.append(value.toString());
    return tokens;
}

bool store(const QStringList &tokens, KeychainStore &keychain)
{
    if (tokens.isEmpty())
        return keychain.remove(QString::fromUtf16(rowKey));
    return keychain.set(
        QJsonDocument(QJsonArray::fromStringList(tokens)).toJson(QJsonDocument::Compact), QString::fromUtf16(rowKey));
}

} // namespace velmora::GoogleRevocationBacklog
