// The store's copy of the team's decision ledger: reloads ordered by revision and applied only
// under the account they started for, decisions kept locally when no ledger could be reached,
// and the texts decision prompts rank their skills by.

#include "AppState.h"

#include "AppState/StoreRules/ContextRules.h"

#include "AI/DecisionLogService.h"
#include "AI/EfficiencyEngineService.h"
#include "AI/LMStudioDiscovery.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Net/DomainError.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/SharedURLSession.h"
#include "Platform/Text/UnicodeText.h"

#include <QNetworkReply>
#include <QPointer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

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

DecisionLogService::Backend AppState::decisionLedgerBackend() const
{
    return m_dependencies.decisionLedgerBackend ? *m_dependencies.decisionLedgerBackend
                                                : DecisionLogService::Backend {};
}

void AppState::startLedgerRefresh(bool quiet)
{
    QPointer<AppState> self(this);
    m_lifetime.spawn([self, quiet](TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->refreshLedger(context, quiet, std::nullopt);
    });
}

QCoro::Task<void> AppState::refreshLedger(
    TaskContext context, bool quiet, std::optional<appstate::AccountOperationContext> requiredContext)
{
    QPointer<AppState> self(this);
    const std::optional<appstate::AccountOperationContext> account
        = requiredContext ? requiredContext : captureAccountOperationContext(false);
    if (!account)
        co_return;
    const DecisionLogService::Backend backend = decisionLedgerBackend();
    if (!accountOperationContextIsCurrent(*account, false) || !ledgerConfigured(backend.environment)
        || ledgerLoading.value())
        co_return;
    const quint64 revision = ++ledgerRefreshRevision;
    ledgerLoading = true;
    const QString base = text::trimmed(Config::backendBaseURL(backend.environment));

    std::optional<QString> token;
    if (accountOperationContextIsCurrent(*account, false))
        token = co_await kestromAccessToken(context, false);
    if (!self)
        co_return;
    if (!accountOperationContextIsCurrent(*account, false) || !token) {
        ledgerReadState = GroundingReadState::signedOut;
        if (ledgerRefreshRevision == revision)
            ledgerLoading = false;
        co_return;
    }

    std::exception_ptr failure;
    QList<LedgerDecision> read;
    try {
        if (m_dependencies.decisionLedgerReader)
            read = co_await m_dependencies.decisionLedgerReader(context, base, *token);
        else
            read = co_await DecisionLogService::recentDecisions(context, base, *token, ledgerReadLimit, backend);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || ledgerRefreshRevision != revision)
        co_return;
    const bool current = accountOperationContextIsCurrent(*account, false);
    if (!failure) {
        if (current) {
            ledgerDecisions = read;
            ledgerReadState = GroundingReadState::read;
            QSet<QString> serverTitles;
            for (const LedgerDecision &decision : read)
                serverTitles.insert(text::lowercased(decision.title));
            decisionIDsFiledThisCall.unite(
                DecisionLogService::adoptedIDs(read, locallyCapturedDecisions.value(), decisionIDsFiledThisCall));
            locallyCapturedDecisions = appstate::decisionsWithoutTitles(locallyCapturedDecisions.value(), serverTitles);
            setLastError(std::nullopt);
        }
        ledgerLoading = false;
        co_return;
    }
    if (!decisionLedgerReadWasCancelled(failure) && current) {
        ledgerReadState = GroundingReadState::unavailable;
        if (!quiet)
            setLastError(u"Couldn't load the ledger: "_s + userErrorDescription(failure, u"unknown error"_s));
    }
    ledgerLoading = false;
}

void AppState::noteDecisionCapturedLocally(const CapturedDecision &decision)
{
    LedgerDecision local;
    local.id = u"local-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    local.title = decision.title;
    local.statement = decision.statement;
    local.goalType = decision.goalType;
    local.rationale = decision.rationale;
    local.status = decision.status.value_or(u"decided"_s);
    const QString at = storeClockRef().now().toUTC().toString(Qt::ISODate);
    local.decidedAt = at;
    local.createdAt = at;
    local.isLocal = true;
    QList<LedgerDecision> kept = locallyCapturedDecisions.value();
    kept.append(local);
    locallyCapturedDecisions = kept;
    decisionIDsFiledThisCall.insert(local.id);
}

QCoro::Task<void> AppState::loadEfficiencyContracts(TaskContext context)
{
    QPointer<AppState> self(this);
    const DecisionLogService::Backend backend = decisionLedgerBackend();
    if (!efficiencyFieldOrder.value().isEmpty() || !ledgerConfigured(backend.environment))
        co_return;
    const QString base = text::trimmed(Config::backendBaseURL(backend.environment));
    const std::optional<QString> token = co_await kestromAccessToken(context, false);
    if (!self || !token)
        co_return;
    QList<EfficiencyEngineService::Contract> contracts;
    try {
        contracts = co_await EfficiencyEngineService::contracts(context, base, *token, backend);
    } catch (...) {
        co_return; // follow-ups then render without a field order
    }
    if (!self)
        co_return;
    // A goal type named twice keeps its first field order.
    QHash<QString, QStringList> order;
    for (const EfficiencyEngineService::Contract &contract : std::as_const(contracts))
        if (!order.contains(contract.goalType))
            order.insert(contract.goalType, contract.fields);
    efficiencyFieldOrder = order;
}

QString AppState::bundledSkillQuery(const std::optional<QString> &extra) const
{
    QStringList parts;
    if (const QString goal = text::trimmed(effectiveCallGoal()); !goal.isEmpty())
        parts.append(goal);
    if (const QString recent = promptTranscript(skillQueryTranscriptCap); !recent.isEmpty())
        parts.append(recent);
    if (const QString more = text::trimmed(extra.value_or(QString())); !more.isEmpty())
        parts.append(more);
    return parts.join(u'\n');
}

void AppState::refreshLocalModels()
{
    m_lifetime.spawn([defaults = userDefaults()](TaskContext context) mutable -> QCoro::Task<void> {
        try {
            const QList<LMStudioDiscovery::Model> found = co_await LMStudioDiscovery::models(
                context, Config::lmStudioBaseURL(defaults), defaults, sharedURLSession(), 4s);
            LLMCatalog::applyLocalModels(LMStudioDiscovery::catalogue(found), defaults);
        } catch (...) {
            // An unreachable local server leaves the catalogue's local models as they are.
        }
    });
}

} // namespace velmora
