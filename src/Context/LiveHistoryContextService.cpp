#include "Context/LiveHistoryContextService.h"

#include "Models/KestromSession.h"

using namespace Qt::StringLiterals;

namespace velmora::LiveHistoryContextService {

std::optional<QString> accountOwnerID(const std::optional<KestromSession> &session)
{
    if (!session)
        return std::nullopt;
    const std::optional<QString> scope = session->accountScopeID();
    if (!scope)
        return std::nullopt;
    return u"account:"_s + *scope;
}

} // namespace velmora::LiveHistoryContextService
