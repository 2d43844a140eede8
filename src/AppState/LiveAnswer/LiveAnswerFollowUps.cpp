// Follow-up chips after a finished answer: one background request to the fast model, bound to the
// answer's account, connector grounding scope, model lease and call history; local chips when the
// reply gives none or the request fails, and nothing at all once any of these moved.

#include "LiveAnswer.h"

#include "AI/FollowUpRequest.h"
#include "AI/LLMGateway.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Config/Log.h"
#include "Models/AI/FollowUpFallback.h"
#include "Models/AI/FollowUpService.h"
#include "Models/AI/LiveChipPicker.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

// The request runs as a coroutine after this method returns. The checks here are synchronous, and
// what they read becomes the baseline that the coroutine compares against after each wait.
void LiveAnswer::scheduleFollowUps(const QString &request, const QString &material, const QString &output,
    const std::optional<LLMModel> &model, const AccountOperationContext &requiredAccountContext,
    const AccountBoundModelLease &modelLease, std::optional<quint64> resolvedGroundingScope)
{
    const QString answer = text::trimmed(output);
    // Returning here leaves an earlier follow-up request running and the write actions as they
    // were, since both are touched only below. The error test is case-sensitive and looks at the
    // trimmed start of the text.
    if (answer.isEmpty() || answer.startsWith(u"Error:"_s))
        return;
    m_context.refreshActions();
    // Owner and revision are read now, not inside the task, so a history change before the task's
    // first check already counts as stale.
    const QString ownerID = m_context.historyOwnerID();
    const quint64 revision = m_context.historyRevision();
    const LLMModel baseModel = model.value_or(Config::selectedModel(m_context.defaults));
    // The arguments are copied into the closure because the parameters are references, which may
    // be gone by the time the body runs or resumes.
    startFollowUps([this, ownerID, revision, baseModel, account = requiredAccountContext, lease = modelLease,
                       scope = resolvedGroundingScope, request, material,
                       answer](TaskContext context) -> QCoro::Task<void> {
        const AccountModelAccess &access = m_context.access;
        const auto current = [&] {
            // Reads live state on each call, so it has to be asked again after every co_await; an
            // earlier true says nothing about the state after a suspension.
            return access.accountIsCurrent(account, false) && m_context.groundingScopeIsCurrent(account, scope)
                && access.leaseIsCurrent(lease) && m_context.historyRevision() == revision
                && m_context.historyOwnerID() == ownerID;
        };
        if (!current())
            co_return;
        if (const auto before = m_context.beforeHistoryProvider) {
            co_await before(u"followup"_s);
            if (context.isCancelled() || !current())
                co_return;
        }

        const std::shared_ptr<LLMGateway> gateway = access.gateway(lease, account);
        // The fast model is derived from the model that wrote the answer, or from the selected one
        // when the caller passed none.
        const LLMModel fastModel = LLMCatalog::fastAudit(baseModel, Config::llmViaBackend(), m_context.defaults);
        QString reply;
        std::exception_ptr failure;
        try {
            reply = co_await FollowUpRequest::ask(context, gateway, fastModel, request, material, answer);
        } catch (const CancellationError &) {
            // Cancellation ends the task without chips; caught below as an ordinary failure, it
            // would lead to the fallback.
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (context.isCancelled() || !current())
            co_return;

        if (!failure) {
            // An empty parse counts as no result and falls through to the local chips, just as a
            // failed request does.
            if (QList<QuickPrompt> chips = FollowUpService::parse(reply); !chips.isEmpty()) {
                setFollowUpPrompts(chips);
                co_return;
            }
            qCInfo(Log::general).noquote() << u"follow-up epilogue returned no usable suggestions (%1 chars, %2) — "
                                              u"using the fallback chips"_s.arg(text::characterCount(reply))
                                                  .arg(fastModel.id);
        } else {
            qCInfo(Log::general).noquote() << u"follow-up epilogue failed (%1): %2 — using the fallback chips"_s.arg(
                fastModel.id, userErrorDescription(failure, u"unknown error"_s));
        }
        // Ids already in the dock are handed to the fallback along with the answer, to be told
        // apart from its own suggestions.
        QSet<QString> docked;
        for (const QuickPrompt &chip : dockChips())
            docked.insert(chip.id);
        setFollowUpPrompts(
            FollowUpFallback::suggestions(m_answer.value().promptID, answer, docked, QuickPrompts::all()));
    });
}

QList<QuickPrompt> LiveAnswer::dockChips() const
{
    const QList<TranscriptEntry> lines = m_context.transcript();
    QStringList tail;
    // Takes at most the last 12 lines: with 30 lines rows 18 to 29, with 5 lines all of them,
    // since the negative start is raised to 0.
    for (qsizetype row = std::max<qsizetype>(0, lines.size() - 12); row < lines.size(); ++row)
        tail.append(lines.at(row).text());
    // An exchange without a prompt id leaves its place empty; an older one does not move up.
    const QList<AIExchange> history = m_context.history.value();
    QStringList recentlyAsked;
    for (qsizetype row = std::max<qsizetype>(0, history.size() - 2); row < history.size(); ++row)
        if (const std::optional<QString> &promptID = history.at(row).promptID)
            recentlyAsked.append(*promptID);
    // The answer on screen goes last, after up to two ids from history. An id already there is
    // added again, not merged.
    if (const std::optional<QString> current = m_answer.value().promptID)
        recentlyAsked.append(*current);
    return LiveChipPicker::chips(tail.join(u'\n'), m_context.isRecording(), recentlyAsked, QuickPrompts::all());
}

} // namespace velmora::appstate
