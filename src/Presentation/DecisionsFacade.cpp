/*
 * Mirrors the store's decision ledger into this object's bindable properties and passes the views'
 * commands back to that ledger. The constructor hands the ledger's properties and one user setting
 * to a ChangeCoalescer whose callback is refresh(), and refresh() copies the whole state again
 * instead of tracking which part changed. Commands set no mirrored property themselves: the store
 * changes first, and the result comes back through refresh().
 */
#include "DecisionsFacade.h"

#include "AppState/AppState.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "ChangeCoalescer.h"
#include "SettingsFollower.h"

#include "AI/DecisionLogService.h"
#include "Platform/Settings/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace velmora {

// A ledger property that refresh() copies has to be watched here too, or its mirror stays stale
// until something else changes.
DecisionsFacade::DecisionsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    const appstate::DecisionLedger &ledger = store.decisionLedger();
    m_changes->watch(ledger.pendingDecisionReview());
    m_changes->watch(ledger.decisionReviewID());
    m_changes->watch(ledger.decisionReviewOrigin());
    m_changes->watch(ledger.editingLedgerDecision());
    m_changes->watch(ledger.ledgerEditToken());
    m_changes->watch(ledger.ledgerEditSaving());
    m_changes->watch(ledger.ledgerEditError());
    m_changes->watch(ledger.ledgerDecisions());
    m_changes->watch(ledger.locallyCapturedDecisions());
    m_changes->watch(ledger.ledgerLoading());
    m_changes->watch(ledger.ledgerTeamChoice());
    m_changes->watch(ledger.ledgerReadState());
    // The folded state lives in the user settings and not in the ledger, so its key is followed
    // separately.
    followSettings(*m_changes, store.userDefaults(), { capturedCollapsedKey() });
    // Fills the properties before the constructor returns, so a view that binds to a new facade
    // finds the store's values and not the defaults.
    refresh();
}

DecisionsFacade::~DecisionsFacade() = default;

// Each optional of the store becomes a flag and a plain value, because the properties carry no
// optionals. Readers check the flag first.
void DecisionsFacade::refresh()
{
    PropertyBatch batch;
    const appstate::DecisionLedger &ledger = m_store.decisionLedger();
    const std::optional<CapturedDecision> review = ledger.pendingDecisionReview().value();
    batch.set(m_decisionReviewPending, review.has_value());
    // A review that waits may hold a blank draft as well, so only decisionReviewPending tells the
    // two cases apart.
    batch.set(m_decisionReviewDraft, review.value_or(CapturedDecision::blank()));
    batch.set(m_decisionReviewOrigin, ledger.decisionReviewOrigin().value());
    batch.set(m_decisionReviewID, ledger.decisionReviewID().value());
    batch.set(m_ledgerEditToken, ledger.ledgerEditToken().value());
    const std::optional<LedgerDecision> editing = ledger.editingLedgerDecision().value();
    batch.set(m_ledgerDecisionEditing, editing.has_value());
    batch.set(m_editingLedgerDecision, editing.value_or(LedgerDecision {}));
    batch.set(m_ledgerEditSaving, ledger.ledgerEditSaving().value());
    // No error and an empty error text look the same to the views: both give an empty string.
    batch.set(m_ledgerEditError, ledger.ledgerEditError().value().value_or(QString()));
    batch.set(m_ledgerDecisions, ledger.ledgerDecisions().value());
    batch.set(m_locallyCapturedDecisions, ledger.locallyCapturedDecisions().value());
    batch.set(m_ledgerLoading, ledger.ledgerLoading().value());
    QList<LedgerTeamOption> teams;
    for (const DecisionLogService::Team &team : ledger.ledgerTeamChoice().value())
        teams.append(LedgerTeamOption { team.id, team.name });
    batch.set(m_ledgerTeamChoices, teams);
    batch.set(m_ledgerReadState, ledger.ledgerReadState().value());
    // The build's backend setting: read once a refresh, it does not change while the app runs.
    batch.set(m_ledgerConfigured, ledger.configured());
    // The merged list is derived from the two lists copied above, both watched. Setting all three
    // in one refresh keeps the footer in step with them.
    batch.set(m_capturedDecisions,
        DecisionLogService::mergedDecisions(ledger.ledgerDecisions().value(), ledger.locallyCapturedDecisions().value(),
            ledger.decisionIDsFiledThisCall()));
    // A setting that was never written reads as unfolded.
    batch.set(m_capturedCollapsed, m_store.userDefaults().boolean(capturedCollapsedKey()).value_or(false));
}

// The constructor, refresh() and setCapturedCollapsed() share this key. Changing its text drops
// the fold state users have already stored.
QString DecisionsFacade::capturedCollapsedKey()
{
    return u"live.capturedCollapsed"_s;
}

AnyTaskHandle DecisionsFacade::startQuietLedgerRead(const AnyTaskHandle &after)
{
    return m_store.decisionLedger().startLedgerReadAfter(after, true);
}

void DecisionsFacade::editLedgerDecision(const LedgerDecision &decision)
{
    m_store.decisionLedger().openLedgerDecisionEdit(decision);
}

void DecisionsFacade::chooseLedgerTeam(const QString &teamID)
{
    m_store.decisionLedger().chooseLedgerTeam(teamID);
}

// Stores the setting before asking for a refresh, since refresh() reads the value back from the
// user settings; the other order would show the old state.
void DecisionsFacade::setCapturedCollapsed(bool collapsed)
{
    m_store.userDefaults().setBool(capturedCollapsedKey(), collapsed);
    // The footer that flipped it answers at once; the others follow the settings' notice.
    m_changes->schedule();
    m_changes->flush();
}

void DecisionsFacade::logDecision()
{
    m_store.decisionLedger().runLogDecision(std::nullopt);
}

// Filing and dismissing are the same store call: a decision files, std::nullopt dismisses. The ID
// names the review the sheet was showing.
void DecisionsFacade::fileReviewedDecision(quint64 reviewID, const CapturedDecision &decision)
{
    m_store.decisionLedger().answerDecisionReview(reviewID, decision);
}

void DecisionsFacade::dismissDecisionReview(quint64 reviewID)
{
    m_store.decisionLedger().answerDecisionReview(reviewID, std::nullopt);
}

void DecisionsFacade::cancelLedgerDecisionEdit(quint64 editToken)
{
    m_store.decisionLedger().cancelLedgerDecisionEdit(editToken);
}

void DecisionsFacade::refreshLedger(bool quiet)
{
    m_store.decisionLedger().startLedgerRefresh(quiet);
}

// Returns no result: progress and failure reach the sheet through ledgerEditSaving and
// ledgerEditError.
void DecisionsFacade::saveLedgerDecisionEdit(const QString &id, const QString &title,
    const std::optional<QString> &statement, const QString &status, const std::optional<QString> &rationale)
{
    m_store.decisionLedger().saveLedgerDecisionEdit(id, title, statement, status, rationale);
}

} // namespace velmora

#include "moc_DecisionsFacade.cpp"
