#include "DecisionsFacade.h"

#include "AppState/AppState.h"
#include "ChangeCoalescer.h"

namespace velmora {

DecisionsFacade::DecisionsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_changes->watch(store.assistant().pendingDecisionReview);
    m_changes->watch(store.assistant().editingLedgerDecision);
    m_changes->watch(store.assistant().ledgerEditSaving);
    m_changes->watch(store.assistant().ledgerEditError);
    m_changes->watch(store.assistant().ledgerDecisions);
    m_changes->watch(store.assistant().locallyCapturedDecisions);
    m_changes->watch(store.assistant().ledgerLoading);
    refresh();
}

DecisionsFacade::~DecisionsFacade() = default;

void DecisionsFacade::refresh()
{
    PropertyBatch batch;
    const std::optional<CapturedDecision> review = m_store.assistant().pendingDecisionReview.value();
    batch.set(m_decisionReviewPending, review.has_value());
    batch.set(m_decisionReviewDraft, review.value_or(CapturedDecision::blank()));
    const std::optional<LedgerDecision> editing = m_store.assistant().editingLedgerDecision.value();
    batch.set(m_ledgerDecisionEditing, editing.has_value());
    batch.set(m_editingLedgerDecision, editing.value_or(LedgerDecision {}));
    batch.set(m_ledgerEditSaving, m_store.assistant().ledgerEditSaving.value());
    batch.set(m_ledgerEditError, m_store.assistant().ledgerEditError.value().value_or(QString()));
    batch.set(m_ledgerDecisions, m_store.assistant().ledgerDecisions.value());
    batch.set(m_locallyCapturedDecisions, m_store.assistant().locallyCapturedDecisions.value());
    batch.set(m_ledgerLoading, m_store.assistant().ledgerLoading.value());
}

void DecisionsFacade::logDecision()
{
    m_store.runLogDecision(std::nullopt);
}

void DecisionsFacade::fileReviewedDecision(const CapturedDecision &decision)
{
    m_store.resumeDecisionReview(decision);
}

void DecisionsFacade::dismissDecisionReview()
{
    m_store.resumeDecisionReview(std::nullopt);
}

void DecisionsFacade::refreshLedger(bool quiet)
{
    m_store.startLedgerRefresh(quiet);
}

void DecisionsFacade::saveLedgerDecisionEdit(const QString &id, const QString &title,
    const std::optional<QString> &statement, const QString &status, const std::optional<QString> &rationale)
{
    m_store.saveLedgerDecisionEdit(id, title, statement, status, rationale);
}

} // namespace velmora
