#include "Platform/WhisperRuntime.h"

namespace velmora {

WhisperTokenizer::~WhisperTokenizer() = default;
WhisperPipeline::~WhisperPipeline() = default;
WhisperRuntime::~WhisperRuntime() = default;

qint64 WhisperModelManifest::totalSize() const
{
    qint64 total = 0;
    for (const WhisperModelFile &file : files)
        total += file.expectedSize();
    return total;
}

WhisperRuntimeError::WhisperRuntimeError(
    QString domain, QString description, QString failureReason, QString recoverySuggestion)
    : Error(std::move(description))
    , m_domain(std::move(domain))
    , m_failureReason(std::move(failureReason))
    , m_recoverySuggestion(std::move(recoverySuggestion))
{ }

} // namespace velmora
