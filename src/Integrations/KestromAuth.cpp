#include "Integrations/KestromAuth.h"

#include "Config/ConfigCredentials.h"

#include <QDateTime>

namespace velmora::KestromAuth {

QCoro::Task<std::optional<QString>> validAccessToken(TaskContext context, bool forceRefresh)
{
    context.checkCancellation();
    if (forceRefresh)
        co_return std::nullopt;
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (!snapshot.session)
        co_return std::nullopt;
    if (snapshot.session->accessExpiry.isValid()
        && snapshot.session->accessExpiry < QDateTime::currentDateTimeUtc().addSecs(60))
        co_return std::nullopt;
    co_return std::optional<QString>(snapshot.session->accessToken);
}

std::optional<QString> currentAccountScope()
{
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (!snapshot.session)
        return std::nullopt;
    return snapshot.session->accountScopeID();
}

} // namespace velmora::KestromAuth
