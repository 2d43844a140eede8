#pragma once

#include <QString>

#include <mutex>

namespace velmora {

// A cancellation flag shared between a caller and a long engine operation, which polls it at
// fixed points. Once set it stays set.
class GraniteCancellationToken final
{
public:
    void cancel();
    bool isCancelled() const;
    // Throws GraniteOperationError::cancelled(operation) when set.
    void checkCancellation(const QString &operation) const;

private:
    mutable std::mutex m_lock;
    bool m_cancelled = false;
};

} // namespace velmora
