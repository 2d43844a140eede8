#include "DudodidIDE/GraniteCancellationToken.h"

#include "DudodidIDE/GraniteModelRuntime.h"

using namespace Qt::StringLiterals;

namespace velmora {

void GraniteCancellationToken::cancel()
{
    std::lock_guard lock(m_lock);
    m_cancelled = true;
}

bool GraniteCancellationToken::isCancelled() const
{
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

void GraniteCancellationToken::checkCancellation(const QString &operation) const
{
    if (isCancelled())
        throw GraniteEngineError(u"%1 was cancelled."_s.arg(operation));
}

} // namespace velmora
