#pragma once

#include "Config/LLMModel.h"
#include "Platform/Async/Errors.h"

#include <QByteArray>

namespace velmora {

// A failed language-model call. The gateway chain adds its other cases; `http` carries the
// provider, the HTTP status and the response body.
class LLMError final : public Error
{
public:
    enum class Kind {
        http,
    };

    static LLMError http(LLMProvider provider, int status, QByteArray body);

    Kind kind() const { return m_kind; }
    LLMProvider provider() const { return m_provider; }
    int httpStatus() const { return m_status; }
    const QByteArray &body() const { return m_body; }

private:
    LLMError(Kind kind, LLMProvider provider, int status, QByteArray body);

    Kind m_kind;
    LLMProvider m_provider;
    int m_status;
    QByteArray m_body;
};

} // namespace velmora
