// The store's copy of the team's decision ledger: reloads ordered by revision and applied only
// under the account they started for, decisions kept locally when no ledger could be reached, the
// texts decision prompts rank their skills by, the hand-shake between the decision log request and
// the review sheet, and the saving of an edit of a filed decision.

#include "DecisionLedger.h"

#include "AppState/StoreRules/ContextRules.h"

#include "AI/EfficiencyEngineService.h"
#include "AI/LMStudioDiscovery.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Net/DomainError.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/SharedURLSession.h"
#include "Platform/Text/UnicodeText.h"

#include <QNetworkReply>

#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora::appstate {

namespace {

constexpr int ledgerReadLimit = 15;
constexpr qsizetype skillQueryTranscriptCap = 2500;

bool decisionLedgerReadWasCancelled(const std::exception_ptr &error)
{
    if (isCancellation(error))
        return true;
    try {
        std::rethrow_exception(error);
    } catch (const URLTransportError &transport) {
        return transport.code() == int(QNetworkReply::OperationCanceledError);
    } catch (...) {
        return false;
    }
}

} // namespace

// The area lives as long as the store, and the store closes every task that awaits one of its
// coroutines (its own reloads and saves, and the decision log run of the live answer) before it
// goes: nothing here resumes into a gone owner.
DecisionLedger::DecisionLedger(DecisionLedgerContext context)
    : m_context(std::move(context))
{ }

DecisionLedger::~DecisionLedger() = default;

bool DecisionLedger::configured() const
{
    return !text::isBlank(Config::backendBaseURL(m_context.backend.environment));
}

// MARK: The ledger's rows

void DecisionLedger::startLedgerRefresh(bool quiet)
{
    // Bound to the account of the request, not to the one current when the task first runs.
    const std::optional<AccountOperationContext> account = m_context.access.captureAccount(false);
    if (!account)
        return;
    m_tasks.spawn([this, quiet, account](
                      TaskContext context) -> QCoro::Task<void> { co_await refreshLedger(context, quiet, account); });
}

AnyTaskHandle DecisionLedger::startLedgerReadAfter(AnyTaskHandle after, bool quiet)
{
    return m_tasks.spawn([this, after, quiet](TaskContext context) -> QCoro::Task<void> {
        co_await after.wait();
        if (context.isCancelled())
            co_return;
        co_await refreshLedger(context, quiet, std::nullopt);
    });
}

QCoro::Task<void> DecisionLedger::refreshLedger(
    TaskContext context, bool quiet, std::optional<AccountOperationContext> requiredContext)
{
    const std::optional<AccountOperationContext> account
        = requiredContext ? requiredContext : m_context.access.captureAccount(false);
    if (!account)
        co_return;
    if (!m_context.access.accountIsCurrent(*account, false) || !configured() || m_loading.value())
        co_return;
    const quint64 revision = ++m_refreshRevision;
    publish(m_loading, true);
    const QString base = text::trimmed(Config::backendBaseURL(m_context.backend.environment));

    std::optional<QString> token;
    if (m_context.access.accountIsCurrent(*account, false)) {
        try {
            token = co_await m_context.accessToken(context);
        } catch (...) {
            // Never left loading: every later read would be dropped.
            if (m_refreshRevision == revision)
                publish(m_loading, false);
            throw;
        }
    }
    // A read cancelled while it waited for the token says nothing about the account.
    if (context.isCancelled()) {
        if (m_refreshRevision == revision)
            publish(m_loading, false);
        co_return;
    }
    if (!m_context.access.accountIsCurrent(*account, false) || !token) {
        publish(m_readState, GroundingReadState::signedOut);
        if (m_refreshRevision == revision)
            publish(m_loading, false);
        co_return;
    }

    std::exception_ptr failure;
    QList<LedgerDecision> read;
    try {
        if (m_context.reader)
            read = co_await m_context.reader(context, base, *token);
        else
            read = co_await DecisionLogService::recentDecisions(
                context, base, *token, ledgerReadLimit, m_context.backend);
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_refreshRevision != revision)
        co_return;
    const bool current = m_context.access.accountIsCurrent(*account, false);
    if (!failure) {
        if (current) {
            publish(m_decisions, read);
            publish(m_readState, GroundingReadState::read);
            QSet<QString> serverTitles;
            for (const LedgerDecision &decision : read)
                serverTitles.insert(text::lowercased(decision.title));
            m_filedThisCall.unite(DecisionLogService::adoptedIDs(read, m_locallyCaptured.value(), m_filedThisCall));
            publish(m_locallyCaptured, decisionsWithoutTitles(m_locallyCaptured.value(), serverTitles));
            m_context.showError(std::nullopt);
        }
        publish(m_loading, false);
        co_return;
    }
    if (!decisionLedgerReadWasCancelled(failure) && current) {
        publish(m_readState, GroundingReadState::unavailable);
        if (!quiet)
            m_context.showError(u"Couldn't load the ledger: "_s + userErrorDescription(failure, u"unknown error"_s));
    }
    publish(m_loading, false);
}

void DecisionLedger::noteDecisionCapturedLocally(const CapturedDecision &decision, const QTimeZone &zone)
{
    LedgerDecision local;
    local.id = u"local-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    local.title = decision.title;
    local.statement = decision.statement;
    local.goalType = decision.goalType;
    local.rationale = decision.rationale;
    local.status = decision.status.value_or(u"decided"_s);
    // In this computer's offset: the rows show the day's first ten characters.
    const QString at = DecisionLogService::localStamp(m_context.clock.now(), zone);
    local.decidedAt = at;
    local.createdAt = at;
    local.isLocal = true;
    QList<LedgerDecision> kept = m_locallyCaptured.value();
    kept.append(local);
    publish(m_locallyCaptured, kept);
    m_filedThisCall.insert(local.id);
}

void DecisionLedger::noteDecisionFiled(const QString &id)
{
    m_filedThisCall.insert(id);
}

void DecisionLedger::forgetDecisionsFiledThisCall()
{
    m_filedThisCall.clear();
}

// MARK: Contracts, skills and local models

QCoro::Task<void> DecisionLedger::loadEfficiencyContracts(TaskContext context)
{
    if (!m_fieldOrder.value().isEmpty() || !configured())
        co_return;
    const QString base = text::trimmed(Config::backendBaseURL(m_context.backend.environment));
    const std::optional<QString> token = co_await m_context.accessToken(context);
    if (!token)
        co_return;
    QList<EfficiencyEngineService::Contract> contracts;
    try {
        contracts = co_await EfficiencyEngineService::contracts(context, base, *token, m_context.backend);
    } catch (...) {
        co_return; // follow-ups then render without a field order
    }
    // A goal type named twice keeps its first field order.
    QHash<QString, QStringList> order;
    for (const EfficiencyEngineService::Contract &contract : std::as_const(contracts))
        if (!order.contains(contract.goalType))
            order.insert(contract.goalType, contract.fields);
    publish(m_fieldOrder, order);
}

QString DecisionLedger::bundledSkillQuery(const std::optional<QString> &extra) const
{
    QStringList parts;
    if (const QString goal = text::trimmed(m_context.callGoal()); !goal.isEmpty())
        parts.append(goal);
    if (const QString recent = m_context.recentTranscript(skillQueryTranscriptCap); !recent.isEmpty())
        parts.append(recent);
    if (const QString more = text::trimmed(extra.value_or(QString())); !more.isEmpty())
        parts.append(more);
    return parts.join(u'\n');
}

void DecisionLedger::refreshLocalModels()
{
    m_tasks.spawn([defaults = m_context.defaults](TaskContext context) mutable -> QCoro::Task<void> {
        try {
            const QList<LMStudioDiscovery::Model> found = co_await LMStudioDiscovery::models(
                context, Config::lmStudioBaseURL(defaults), defaults, sharedURLSession(), 4s);
            LLMCatalog::applyLocalModels(LMStudioDiscovery::catalogue(found), defaults);
        } catch (...) {
            // An unreachable local server leaves the catalogue's local models as they are.
        }
    });
}

// MARK: Review and edits

QCoro::Task<std::optional<CapturedDecision>> DecisionLedger::reviewDecisionBeforeFiling(
    TaskContext context, CapturedDecision draft, DecisionDraftOrigin origin)
{
    // At most one request waits: the earlier one ends as dismissed.
    resumeDecisionReview(std::nullopt);
    co_return co_await withCheckedContinuation<std::optional<CapturedDecision>>(
        [this, draft, origin](CheckedContinuation<std::optional<CapturedDecision>> continuation) {
            m_reviewContinuation = continuation;
            publish(m_reviewID, m_reviewID.value() + 1);
            publish(m_reviewOrigin, origin);
            publish(m_pendingReview, draft);
        },
        { .name = "reviewDecisionBeforeFiling(_:)",
            .fallback = std::optional<CapturedDecision>(),
            .context = context,
            .onCancel = {} });
}

void DecisionLedger::resumeDecisionReview(const std::optional<CapturedDecision> &decision)
{
    // Taken out before resuming, so no second call can resume the same request.
    const std::optional<CheckedContinuation<std::optional<CapturedDecision>>> waiting
        = std::exchange(m_reviewContinuation, std::nullopt);
    publish(m_pendingReview, std::nullopt);
    if (waiting)
        waiting->resume(decision);
}

void DecisionLedger::answerDecisionReview(quint64 reviewID, const std::optional<CapturedDecision> &decision)
{
    if (reviewID != m_reviewID.value())
        return;
    resumeDecisionReview(decision);
}

void DecisionLedger::openLedgerDecisionEdit(const LedgerDecision &decision)
{
    // A save of an earlier edit may still be reloading the ledger: this edit is not saving.
    publish(m_editToken, m_editToken.value() + 1);
    publish(m_editSaving, false);
    publish(m_editError, std::nullopt);
    publish(m_editing, decision);
}

void DecisionLedger::cancelLedgerDecisionEdit(quint64 editToken)
{
    if (editToken != m_editToken.value())
        return;
    publish(m_editToken, m_editToken.value() + 1);
    std::exchange(m_editSave, AnyTaskHandle()).cancel();
    publish(m_editing, std::nullopt);
    publish(m_editError, std::nullopt);
    publish(m_editSaving, false);
}

void DecisionLedger::chooseLedgerTeam(const QString &teamID)
{
    const QList<DecisionLogService::Team> offered = m_teamChoice.value();
    if (std::none_of(offered.begin(), offered.end(),
            [&teamID](const DecisionLogService::Team &team) { return team.id == teamID; }))
        return;
    DecisionLogService::chooseTeam(m_teamChoiceOwner, teamID, m_context.defaults);
    publish(m_teamChoice, QList<DecisionLogService::Team> {});
}

void DecisionLedger::saveLedgerDecisionEdit(const QString &id, const QString &title,
    const std::optional<QString> &statement, const QString &status, const std::optional<QString> &rationale)
{
    if (m_editSaving.value())
        return;
    if (id.startsWith(u"local-"_s)) {
        publish(m_editError,
            u"This decision was captured locally and isn't in the ledger, so there is nothing there to edit."_s);
        return;
    }
    const QString base = text::trimmed(Config::backendBaseURL(m_context.backend.environment));
    if (base.isEmpty()) {
        publish(m_editError, u"Configure a backend to edit filed decisions."_s);
        return;
    }
    const std::optional<AccountOperationContext> account = m_context.access.captureAccount(false);
    if (!account) {
        publish(m_editError, u"Sign in to edit filed decisions."_s);
        return;
    }
    const quint64 edit = m_editToken.value();
    publish(m_editSaving, true);
    publish(m_editError, std::nullopt);
    m_editSave = m_tasks.spawn([this, edit, account = *account, base, id, title, statement, status, rationale](
                                   TaskContext context) -> QCoro::Task<void> {
        // The outcome belongs to the edit it was made in; once that sheet is gone it shows nowhere.
        const auto stillOpen = [this, edit] { return m_editToken.value() == edit; };
        const auto fail = [this, stillOpen](const QString &message) {
            if (!stillOpen())
                return;
            publish(m_editError, message);
            publish(m_editSaving, false);
        };
        std::optional<QString> token;
        if (m_context.access.accountIsCurrent(account, false)) {
            try {
                token = co_await m_context.accessToken(context);
            } catch (...) {
                // Never left saving: the sheet could not save again.
                if (isCancellation(std::current_exception()))
                    co_return;
            }
        }
        if (context.isCancelled())
            co_return;
        if (!token || !m_context.access.accountIsCurrent(account, false)) {
            fail(u"Sign in to edit filed decisions."_s);
            co_return;
        }
        std::exception_ptr failure;
        try {
            co_await DecisionLogService::updateDecision(
                context, id, title, statement, status, rationale, base, *token, m_context.backend);
        } catch (...) {
            failure = std::current_exception();
        }
        if (isCancellation(failure) || context.isCancelled())
            co_return;
        if (failure) {
            fail(u"Couldn't save: "_s + userErrorDescription(failure, u"unknown error"_s));
            co_return;
        }
        // The ledger changed either way; only the sheet it was saved from closes.
        if (stillOpen())
            publish(m_editing, std::nullopt);
        co_await refreshLedger(context, false, account);
        if (stillOpen())
            publish(m_editSaving, false);
    });
}

// MARK: The decision log request

void DecisionLedger::runLogDecision(const std::optional<QString> &originatingPrompt)
{
    const std::optional<AccountOperationContext> account = m_context.access.captureAccount(true);
    if (!account)
        return;
    m_lastLogDecisionRun = LogDecisionRunInputs { originatingPrompt, m_context.callID(), *account };
    startLogDecisionRun(originatingPrompt, *account);
}

} // namespace velmora::appstate
