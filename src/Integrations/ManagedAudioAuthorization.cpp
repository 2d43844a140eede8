/*
 * Reads the bearer token between two runs of the currency check, so one fetched while the account
 * changed is dropped. A lapsed account, a missing token and a blank one look alike to the caller:
 * nullopt.
 */
#include "Integrations/ManagedAudioAuthorization.h"

#include "Platform/Text/UnicodeText.h"

namespace velmora {

QCoro::Task<std::optional<QString>> ManagedAudioAuthorization::accessTokenIfCurrent(TaskContext context) const
{
    // Copies: the authorization may be gone by the time a suspension resumes.
    auto validator = currentValidator;
    auto provider = tokenProvider;
    if (!validator || !provider || !co_await validator(context))
        co_return std::nullopt;
    const std::optional<QString> token = co_await provider(context);
    if (!token)
        co_return std::nullopt;
    const QString trimmed = text::trimmed(*token);
    if (trimmed.isEmpty())
        co_return std::nullopt;
    if (!co_await validator(context))
        co_return std::nullopt;
    co_return trimmed;
}

} // namespace velmora
