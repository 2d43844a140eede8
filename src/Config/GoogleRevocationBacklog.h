#pragma once

#include <QStringList>

#include <optional>

namespace velmora {

class KeychainStore;

// The Google refresh tokens whose revocation has not been answered yet, kept in the keychain row
// "google.revocations.v1" (a JSON array of texts) so that a quit, or a revocation that never reached
// Google, does not leave a disconnected grant valid: the launch restore queues them again.
namespace GoogleRevocationBacklog {

inline constexpr const char16_t *rowKey = u"google.revocations.v1";

// The waiting tokens in queue order; empty when the row is missing, none when it cannot be read.
// A row that is not an array of texts reads as empty: it names no token that could be revoked.
std::optional<QStringList> load(const KeychainStore &keychain);
// Replaces the row with `tokens`; no tokens delete it. False when the keychain refused.
bool store(const QStringList &tokens, KeychainStore &keychain);

} // namespace GoogleRevocationBacklog

} // namespace velmora
