#pragma once

#include <QString>

#include <optional>

namespace velmora {

struct KestromSession;

// Owner ids under which past calls are filed.
namespace LiveHistoryContextService {
// "account:" and the session's account id; none without a session (or without an account id).
std::optional<QString> accountOwnerID(const std::optional<KestromSession> &session);
} // namespace LiveHistoryContextService

} // namespace velmora
