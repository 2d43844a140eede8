/*
 * Keeps one API key per source as UTF-8 in the keyring; saving, loading and forgetting all take
 * the row name from account(), so they meet on the same row.
 */
#include "Integrations/HistoryImport/HistoryImportKeyStore.h"

#include "Platform/Keychain/KeychainStore.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::HistoryImportKeyStore {

QString account(const QString &sourceID)
{
    // Changing this prefix would leave keys already saved under the old name unfound.
    return u"historyImport.apiKey."_s + sourceID;
}

bool save(const QString &apiKey, const QString &sourceID, KeychainStore &store)
{
    const QString trimmed = text::trimmed(apiKey);
    if (trimmed.isEmpty())
        return store.remove(account(sourceID));
    return store.set(trimmed.toUtf8(), account(sourceID));
}

std::optional<QString> load(const QString &sourceID, const KeychainStore &store)
{
    const KeychainReadResult read = store.read(account(sourceID));
    if (!read.isFound())
        return std::nullopt;
    // Trimmed again on reading, so a row of only white space yields no key.
    const QString key = text::trimmed(QString::fromUtf8(read.data));
    return key.isEmpty() ? std::nullopt : std::optional(key);
}

bool forget(const QString &sourceID, KeychainStore &store)
{
    return store.remove(account(sourceID));
}

} // namespace velmora::HistoryImportKeyStore
