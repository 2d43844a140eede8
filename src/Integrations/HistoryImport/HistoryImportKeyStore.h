#pragma once

#include <QString>

#include <optional>

namespace velmora {

class KeychainStore;

// The API key of a history-import source, remembered between runs in the keyring row
// "historyImport.apiKey." followed by the source id. Blocks on the keyring: never on the main thread.
namespace HistoryImportKeyStore {

QString account(const QString &sourceID);
// Stores the key trimmed of white space and line breaks; a blank key removes the row instead.
// True when the keyring did so.
bool save(const QString &apiKey, const QString &sourceID, KeychainStore &store);
// The remembered key; none when there is none, it is blank, or the keyring cannot be read.
std::optional<QString> load(const QString &sourceID, const KeychainStore &store);
// True when no key is remembered any more.
bool forget(const QString &sourceID, KeychainStore &store);

} // namespace HistoryImportKeyStore

} // namespace velmora
