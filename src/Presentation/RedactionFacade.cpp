/*
 * Copies the log's total and per-kind counts into bindable properties, once at construction and
 * again after each coalesced change signal.
 */
#include "RedactionFacade.h"

#include "ChangeCoalescer.h"

#include "AI/RedactingGateway.h"

namespace velmora {

RedactionFacade::RedactionFacade(OutboundRedactionLog &log, QObject *parent)
    : QObject(parent)
    , m_log(log)
{
    auto *changes = new ChangeCoalescer([this] { refresh(); }, this);
    connect(&log, &OutboundRedactionLog::changed, changes, &ChangeCoalescer::schedule);
    // Called directly because counts logged before the facade existed would otherwise stay unseen
    // until the next change signal.
    refresh();
}

RedactionFacade::~RedactionFacade() = default;

void RedactionFacade::refresh()
{
    QList<RedactionCount> rows;
    for (const auto &[label, count] : m_log.breakdown())
        rows.append({ label, count });
    PropertyBatch batch;
    batch.set(m_total, m_log.total());
    batch.set(m_breakdown, rows);
}

} // namespace velmora

#include "moc_RedactionFacade.cpp"
