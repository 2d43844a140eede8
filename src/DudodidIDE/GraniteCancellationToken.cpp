/*
 * Guards the flag with a mutex, so one thread can set it while another polls; checkCancellation
 * goes through isCancelled and throws after releasing the lock.
 */
#include "DudodidIDE/GraniteCancellationToken.h"

#include "DudodidIDE/GraniteDiagnostics.h"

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
        throw GraniteOperationError::cancelled(operation);
}

} // namespace velmora
