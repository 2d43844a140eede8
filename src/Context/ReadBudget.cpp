/*
 * Keeps running totals for one file read and throws once a total passes its limit. Parts and bytes
 * test for cancellation before they are charged, so a cancelled read ends as cancelled, not as too
 * much work.
 */
#include "ReadBudget.h"

#include "OfficeImportError.h"
#include "Platform/Async/Errors.h"

namespace velmora {

ReadBudget::ReadBudget(QString label, CancelCheck cancelled, Limits limits)
    : m_label(std::move(label))
    , m_cancelled(std::move(cancelled))
    , m_limits(limits)
{ }

void ReadBudget::checkpoint() const
{
    if (m_cancelled && m_cancelled())
        throw CancellationError();
}

void ReadBudget::chargePart()
{
    checkpoint();
    if (++m_parts > m_limits.parts)
        exhausted();
}

void ReadBudget::chargeInflated(qint64 bytes)
{
    checkpoint();
    m_inflated += bytes;
    if (m_inflated > m_limits.inflatedBytes)
        exhausted();
}

void ReadBudget::exhausted() const
{
    throw OfficeImportError::tooMuchWork(m_label);
}

} // namespace velmora
