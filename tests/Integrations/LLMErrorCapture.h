#pragma once

#include "Net/LLMError.h"

#include <optional>

namespace velmora::test {

// The LLMError a read threw; none when it returned. Any other exception escapes.
template<typename F> std::optional<LLMError> failure(F read)
{
    try {
        read();
    } catch (const LLMError &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace velmora::test
