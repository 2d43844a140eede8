#include "AI/LLMError.h"

namespace velmora {

LLMError::LLMError(Kind kind, LLMProvider provider, int status, QByteArray body)
    // The body may quote the request: it stays out of the message that logs see.
    : Error(QStringLiteral("model request failed with HTTP status %1").arg(status))
    , m_kind(kind)
    , m_provider(provider)
    , m_status(status)
    , m_body(std::move(body))
{ }

LLMError LLMError::http(LLMProvider provider, int status, QByteArray body)
{
    return LLMError(Kind::http, provider, status, std::move(body));
}

} // namespace velmora
