#pragma once

#include <QString>

#include <functional>

namespace velmora {

// What reading one Office file may cost, whatever its bytes claim: package parts read, bytes
// inflated and XML nodes parsed. A small file can name one part many times or inflate a few
// kilobytes into gigabytes of markup; past any of these limits the read ends with
// OfficeImportError::tooMuchWork for the file's label. It also carries the file's cancellation,
// checked at every part, every inflated chunk and every few hundred XML nodes, so that a cancel
// lands within milliseconds whatever the file holds.
struct ReadLimits
{
    qint64 parts = 4'000;
    qint64 inflatedBytes = 192LL * 1024 * 1024;
    qint64 xmlNodes = 24'000'000;
};

class ReadBudget final
{
public:
    using CancelCheck = std::function<bool()>;
    using Limits = ReadLimits;

    explicit ReadBudget(QString label, CancelCheck cancelled = {}, Limits limits = Limits());

    const QString &label() const { return m_label; }

    // Throws CancellationError once the read was cancelled.
    void checkpoint() const;
    // One more part is opened. Throws OfficeImportError or CancellationError.
    void chargePart();
    // `bytes` more were inflated. Throws OfficeImportError or CancellationError.
    void chargeInflated(qint64 bytes);
    // One more XML token. Throws OfficeImportError or CancellationError.
    void chargeNode()
    {
        if (++m_nodes > m_limits.xmlNodes)
            exhausted();
        if ((m_nodes & 255) == 0)
            checkpoint();
    }

private:
    [[noreturn]] void exhausted() const;

    QString m_label;
    CancelCheck m_cancelled;
    Limits m_limits;
    qint64 m_parts = 0;
    qint64 m_inflated = 0;
    qint64 m_nodes = 0;
};

} // namespace velmora
