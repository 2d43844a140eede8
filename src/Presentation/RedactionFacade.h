#pragma once

#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>

namespace velmora {

class OutboundRedactionLog;

// One kind of removed secret and how many were removed, its label already singular or plural.
struct RedactionCount
{
    QString label;
    qint64 count = 0;

    bool operator==(const RedactionCount &) const = default;
};

// What views show of the outbound redaction log: how many secrets were taken out of the prompts
// sent to the model since the recording began, and how many of each kind. Read-only; the log
// announces its changes on the main thread and the facade follows on the next turn.
class RedactionFacade final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RedactionFacade)
    Q_PROPERTY(qint64 total READ total NOTIFY totalChanged BINDABLE bindableTotal)
    Q_PROPERTY(QList<RedactionCount> breakdown READ breakdown NOTIFY breakdownChanged BINDABLE bindableBreakdown)

public:
    explicit RedactionFacade(OutboundRedactionLog &log, QObject *parent = nullptr);
    ~RedactionFacade() override;

    qint64 total() const { return m_total.value(); }
    QBindable<qint64> bindableTotal() const { return &m_total; }
    // The kinds that occurred, in the log's order (by the kind's raw name).
    QList<RedactionCount> breakdown() const { return m_breakdown.value(); }
    QBindable<QList<RedactionCount>> bindableBreakdown() const { return &m_breakdown; }

Q_SIGNALS:
    void totalChanged();
    void breakdownChanged();

private:
    void refresh();

    OutboundRedactionLog &m_log;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(RedactionFacade, qint64, m_total, 0, &RedactionFacade::totalChanged)
    Q_OBJECT_BINDABLE_PROPERTY(RedactionFacade, QList<RedactionCount>, m_breakdown, &RedactionFacade::breakdownChanged)
};

} // namespace velmora
