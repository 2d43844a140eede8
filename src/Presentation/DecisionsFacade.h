#pragma once

#include "Models/AI/CapturedDecision.h"
#include "Models/AI/DecisionDraftOrigin.h"
#include "Models/AI/LedgerDecision.h"
#include "Models/GroundingSourceRead.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>

#include <optional>

namespace velmora {

// A ledger team the account lists, as the choice of where decisions are filed offers it.
struct LedgerTeamOption
{
    QString id;
    QString name;

    friend bool operator==(const LedgerTeamOption &, const LedgerTeamOption &) = default;
};

class AnyTaskHandle;
class AppState;
class ChangeCoalescer;

// What views show of the call's decisions (a drafted decision waiting for review, a filed one
// being edited, the team's ledger and the decisions kept on this machine) and the commands they
// give them. Read-only: every change comes from the store, announced once after the store
// operation that made it.
class DecisionsFacade final : public QObject
{
    Q_OBJECT
    // Decision review and ledger edits.
    Q_PROPERTY(bool decisionReviewPending READ decisionReviewPending NOTIFY decisionReviewPendingChanged BINDABLE
            bindableDecisionReviewPending)
    Q_PROPERTY(CapturedDecision decisionReviewDraft READ decisionReviewDraft NOTIFY decisionReviewDraftChanged BINDABLE
            bindableDecisionReviewDraft)
    // Where that draft came from; the last review's origin when none waits.
    Q_PROPERTY(DecisionDraftOrigin decisionReviewOrigin READ decisionReviewOrigin NOTIFY decisionReviewOriginChanged
            BINDABLE bindableDecisionReviewOrigin)
    // Names the review that waits and the edit that is open, for the sheet's answers.
    Q_PROPERTY(
        quint64 decisionReviewID READ decisionReviewID NOTIFY decisionReviewIDChanged BINDABLE bindableDecisionReviewID)
    Q_PROPERTY(
        quint64 ledgerEditToken READ ledgerEditToken NOTIFY ledgerEditTokenChanged BINDABLE bindableLedgerEditToken)
    Q_PROPERTY(bool ledgerDecisionEditing READ ledgerDecisionEditing NOTIFY ledgerDecisionEditingChanged BINDABLE
            bindableLedgerDecisionEditing)
    Q_PROPERTY(LedgerDecision editingLedgerDecision READ editingLedgerDecision NOTIFY editingLedgerDecisionChanged
            BINDABLE bindableEditingLedgerDecision)
    Q_PROPERTY(
        bool ledgerEditSaving READ ledgerEditSaving NOTIFY ledgerEditSavingChanged BINDABLE bindableLedgerEditSaving)
    Q_PROPERTY(
        QString ledgerEditError READ ledgerEditError NOTIFY ledgerEditErrorChanged BINDABLE bindableLedgerEditError)
    // The team's ledger as last read, the decisions kept on this machine, and whether a read runs.
    Q_PROPERTY(QList<LedgerDecision> ledgerDecisions READ ledgerDecisions NOTIFY ledgerDecisionsChanged BINDABLE
            bindableLedgerDecisions)
    Q_PROPERTY(QList<LedgerDecision> locallyCapturedDecisions READ locallyCapturedDecisions NOTIFY
            locallyCapturedDecisionsChanged BINDABLE bindableLocallyCapturedDecisions)
    Q_PROPERTY(bool ledgerLoading READ ledgerLoading NOTIFY ledgerLoadingChanged BINDABLE bindableLedgerLoading)
    // The teams to choose from when the account lists several and none was chosen; else empty.
    Q_PROPERTY(QList<LedgerTeamOption> ledgerTeamChoices READ ledgerTeamChoices NOTIFY ledgerTeamChoicesChanged BINDABLE
            bindableLedgerTeamChoices)
    // Whether the last read reached the ledger, and whether there is a ledger to read at all.
    Q_PROPERTY(GroundingReadState ledgerReadState READ ledgerReadState NOTIFY ledgerReadStateChanged BINDABLE
            bindableLedgerReadState)
    Q_PROPERTY(
        bool ledgerConfigured READ ledgerConfigured NOTIFY ledgerConfiguredChanged BINDABLE bindableLedgerConfigured)
    // The ledger's rows, then the local ones it does not hold by title: what the call's footer lists.
    Q_PROPERTY(QList<LedgerDecision> capturedDecisions READ capturedDecisions NOTIFY capturedDecisionsChanged BINDABLE
            bindableCapturedDecisions)
    // Whether the decisions footer is folded: one setting shared by every footer, kept across launches.
    Q_PROPERTY(bool capturedCollapsed READ capturedCollapsed NOTIFY capturedCollapsedChanged BINDABLE
            bindableCapturedCollapsed)

public:
    explicit DecisionsFacade(AppState &store, QObject *parent = nullptr);
    ~DecisionsFacade() override;

    // Decision review and ledger edits: a drafted decision waits for the review sheet; a filed
    // one is open in the edit sheet.
    bool decisionReviewPending() const { return m_decisionReviewPending.value(); }
    QBindable<bool> bindableDecisionReviewPending() const { return &m_decisionReviewPending; }
    // The blank draft when no review waits.
    CapturedDecision decisionReviewDraft() const { return m_decisionReviewDraft.value(); }
    QBindable<CapturedDecision> bindableDecisionReviewDraft() const { return &m_decisionReviewDraft; }
    DecisionDraftOrigin decisionReviewOrigin() const { return m_decisionReviewOrigin.value(); }
    QBindable<DecisionDraftOrigin> bindableDecisionReviewOrigin() const { return &m_decisionReviewOrigin; }
    quint64 decisionReviewID() const { return m_decisionReviewID.value(); }
    QBindable<quint64> bindableDecisionReviewID() const { return &m_decisionReviewID; }
    quint64 ledgerEditToken() const { return m_ledgerEditToken.value(); }
    QBindable<quint64> bindableLedgerEditToken() const { return &m_ledgerEditToken; }
    bool ledgerDecisionEditing() const { return m_ledgerDecisionEditing.value(); }
    QBindable<bool> bindableLedgerDecisionEditing() const { return &m_ledgerDecisionEditing; }
    LedgerDecision editingLedgerDecision() const { return m_editingLedgerDecision.value(); }
    QBindable<LedgerDecision> bindableEditingLedgerDecision() const { return &m_editingLedgerDecision; }
    bool ledgerEditSaving() const { return m_ledgerEditSaving.value(); }
    QBindable<bool> bindableLedgerEditSaving() const { return &m_ledgerEditSaving; }
    // Empty when the last save did not fail.
    QString ledgerEditError() const { return m_ledgerEditError.value(); }
    QBindable<QString> bindableLedgerEditError() const { return &m_ledgerEditError; }
    QList<LedgerDecision> ledgerDecisions() const { return m_ledgerDecisions.value(); }
    QBindable<QList<LedgerDecision>> bindableLedgerDecisions() const { return &m_ledgerDecisions; }
    QList<LedgerDecision> locallyCapturedDecisions() const { return m_locallyCapturedDecisions.value(); }
    QBindable<QList<LedgerDecision>> bindableLocallyCapturedDecisions() const { return &m_locallyCapturedDecisions; }
    bool ledgerLoading() const { return m_ledgerLoading.value(); }
    QBindable<bool> bindableLedgerLoading() const { return &m_ledgerLoading; }
    QList<LedgerTeamOption> ledgerTeamChoices() const { return m_ledgerTeamChoices.value(); }
    QBindable<QList<LedgerTeamOption>> bindableLedgerTeamChoices() const { return &m_ledgerTeamChoices; }
    GroundingReadState ledgerReadState() const { return m_ledgerReadState.value(); }
    QBindable<GroundingReadState> bindableLedgerReadState() const { return &m_ledgerReadState; }
    bool ledgerConfigured() const { return m_ledgerConfigured.value(); }
    QBindable<bool> bindableLedgerConfigured() const { return &m_ledgerConfigured; }
    QList<LedgerDecision> capturedDecisions() const { return m_capturedDecisions.value(); }
    QBindable<QList<LedgerDecision>> bindableCapturedDecisions() const { return &m_capturedDecisions; }
    bool capturedCollapsed() const { return m_capturedCollapsed.value(); }
    QBindable<bool> bindableCapturedCollapsed() const { return &m_capturedCollapsed; }

    // "live.capturedCollapsed".
    static QString capturedCollapsedKey();

    // One quiet read of the ledger, started once `after` has finished, under the account current
    // when it starts. Cancelling the handle ends it without changing what the footer shows.
    AnyTaskHandle startQuietLedgerRead(const AnyTaskHandle &after);

public Q_SLOTS:
    // Decision review and ledger edits: the pin's request, the review sheet's two answers to the
    // review it shows (a sheet closed any other way dismisses), and the edit sheet's save and its
    // cancel of the edit it shows (which stops the save).
    void logDecision();
    void fileReviewedDecision(quint64 reviewID, const CapturedDecision &decision);
    void dismissDecisionReview(quint64 reviewID);
    void cancelLedgerDecisionEdit(quint64 editToken);
    // Reads the team's ledger again under the account current now; a quiet read says nothing
    // when it fails.
    void refreshLedger(bool quiet);
    // Opens the edit sheet on a listed decision.
    void editLedgerDecision(const velmora::LedgerDecision &decision);
    void setCapturedCollapsed(bool collapsed);
    // Files later decisions under this one of the offered teams.
    void chooseLedgerTeam(const QString &teamID);
    void saveLedgerDecisionEdit(const QString &id, const QString &title, const std::optional<QString> &statement,
        const QString &status, const std::optional<QString> &rationale);

Q_SIGNALS:
    void decisionReviewPendingChanged();
    void decisionReviewDraftChanged();
    void decisionReviewOriginChanged();
    void decisionReviewIDChanged();
    void ledgerEditTokenChanged();
    void ledgerDecisionEditingChanged();
    void editingLedgerDecisionChanged();
    void ledgerEditSavingChanged();
    void ledgerEditErrorChanged();
    void ledgerDecisionsChanged();
    void locallyCapturedDecisionsChanged();
    void ledgerLoadingChanged();
    void ledgerTeamChoicesChanged();
    void ledgerReadStateChanged();
    void ledgerConfiguredChanged();
    void capturedDecisionsChanged();
    void capturedCollapsedChanged();

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        DecisionsFacade, bool, m_decisionReviewPending, false, &DecisionsFacade::decisionReviewPendingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        DecisionsFacade, CapturedDecision, m_decisionReviewDraft, &DecisionsFacade::decisionReviewDraftChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(DecisionsFacade, DecisionDraftOrigin, m_decisionReviewOrigin,
        DecisionDraftOrigin::drafted, &DecisionsFacade::decisionReviewOriginChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        DecisionsFacade, quint64, m_decisionReviewID, 0, &DecisionsFacade::decisionReviewIDChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        DecisionsFacade, quint64, m_ledgerEditToken, 0, &DecisionsFacade::ledgerEditTokenChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        DecisionsFacade, bool, m_ledgerDecisionEditing, false, &DecisionsFacade::ledgerDecisionEditingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        DecisionsFacade, LedgerDecision, m_editingLedgerDecision, &DecisionsFacade::editingLedgerDecisionChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        DecisionsFacade, bool, m_ledgerEditSaving, false, &DecisionsFacade::ledgerEditSavingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(DecisionsFacade, QString, m_ledgerEditError, &DecisionsFacade::ledgerEditErrorChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        DecisionsFacade, QList<LedgerDecision>, m_ledgerDecisions, &DecisionsFacade::ledgerDecisionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(DecisionsFacade, QList<LedgerDecision>, m_locallyCapturedDecisions,
        &DecisionsFacade::locallyCapturedDecisionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        DecisionsFacade, bool, m_ledgerLoading, false, &DecisionsFacade::ledgerLoadingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        DecisionsFacade, QList<LedgerTeamOption>, m_ledgerTeamChoices, &DecisionsFacade::ledgerTeamChoicesChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(DecisionsFacade, GroundingReadState, m_ledgerReadState,
        GroundingReadState::notRead, &DecisionsFacade::ledgerReadStateChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        DecisionsFacade, bool, m_ledgerConfigured, false, &DecisionsFacade::ledgerConfiguredChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        DecisionsFacade, QList<LedgerDecision>, m_capturedDecisions, &DecisionsFacade::capturedDecisionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        DecisionsFacade, bool, m_capturedCollapsed, false, &DecisionsFacade::capturedCollapsedChanged)
};

} // namespace velmora
