#pragma once

#include "Platform/Async/TaskContext.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The account access token for backend calls.
namespace velmora::KestromAuth {

// The cached account session's access token, unless it expires within 60 seconds. This build has
// no refresh round trip yet: a forced refresh, or a token about to expire, gives none.
QCoro::Task<std::optional<QString>> validAccessToken(TaskContext context, bool forceRefresh);

// The account scope id of the cached session; none when signed out.
std::optional<QString> currentAccountScope();

} // namespace velmora::KestromAuth
