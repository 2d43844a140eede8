#include "TranscriptPolishService.h"

#include "Net/LLMError.h"

namespace velmora::TranscriptPolishService {

bool suspendsAfter(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const LLMError &llm) {
        const int status = llm.httpStatus();
        return status == 401 || status == 402 || status == 403;
    } catch (...) {
        return false;
    }
}

} // namespace velmora::TranscriptPolishService
