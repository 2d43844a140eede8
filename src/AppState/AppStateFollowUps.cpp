// Follow-up chips after a finished answer: one background request to the fast model, bound to the
// answer's account, connector grounding scope, model lease and call history; local chips when the
// reply gives none or the request fails, and nothing at all once any of these moved.

#include "AppState.h"

#include "AI/LLMGateway.h"
#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Config/Log.h"
#include "Models/AI/FollowUpFallback.h"
#include "Models/AI/FollowUpService.h"
#include "Models/AI/LiveChipPicker.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

// Starts a background task that asks the fast model for chips and puts either the parsed reply or
// locally chosen ones into the live answer. Owner ID and history revision are noted before the
// task starts and compared with the store after each wait, together with account, scope and lease,
// so a late reply can't land on another call. The dock's chips are worked out separately from the
// end of the transcript and recent prompts, and their IDs are passed to the fallback.
void AppState::scheduleFollowUps(const QString &request, const QString &material, const QString &output,
    const std::optional<LLMModel> &model, const appstate::AccountOperationContext &requiredAccountContext,
    const appstate::AccountBoundModelLease &modelLease, std::optional<quint64> resolvedGroundingScope)
{
    const QString answer = text::trimmed(output);
    // Blank answers and those with the prefix that appstate::explain puts on failures stop here,
    // before the answer actions are refreshed.
    if (answer.isEmpty() || answer.startsWith(u"Error:"_s))
        return;
    m_answerActions->refresh();
    const QString ownerID = currentHistoryOwnerID();
    const quint64 revision = meetingHistoryRevision;
    const LLMModel baseModel = model.value_or(Config::selectedModel(userDefaults()));
    // The task may resume after the store is destroyed. The guarded pointer then reads null, and
    // current() turns false before any member is touched.
    QPointer<AppState> self(this);
    m_liveAnswer->startFollowUps([self, ownerID, revision, baseModel, account = requiredAccountContext,
                                     lease = modelLease, scope = resolvedGroundingScope, request, material,
                                     answer](TaskContext context) -> QCoro::Task<void> {
        // self is tested first because the later checks dereference it. The revision must be
        // equal, not just close: noted as 7 and now 8 ends the task without chips.
        const auto current = [&] {
            return self && self->accountOperationContextIsCurrent(account, false)
                && self->groundingScopeIsCurrent(account, scope) && self->accountBoundModelLeaseIsCurrent(lease)
                && self->meetingHistoryRevision == revision && self->currentHistoryOwnerID() == ownerID;
        };
        if (!current())
            co_return;
        if (const auto before = self->m_dependencies.hooks.meetingHistoryBeforeProvider) {
            // The hook can suspend, so everything is checked again before a gateway is asked for.
            co_await before(u"followup"_s);
            if (context.isCancelled() || !current())
                co_return;
        }

        const std::shared_ptr<LLMGateway> gateway = self->accountBoundModelGateway(lease, account);
        const LLMModel fastModel = LLMCatalog::fastAudit(baseModel, Config::llmViaBackend(), self->userDefaults());
        QString reply;
        std::exception_ptr failure;
        try {
            reply = co_await gateway->streamChat(context, FollowUpService::systemPrompt(),
                FollowUpService::userMessage(request, material, answer), fastModel, [](const QString &) {});
        } catch (const CancellationError &) {
            // Cancellation ends the task with no chips at all, unlike other exceptions, which lead
            // to the fallback.
            co_return;
        } catch (...) {
            // The failure is only stored here, so that the same cancellation and currency check
            // runs before either outcome is shown.
            failure = std::current_exception();
        }
        if (context.isCancelled() || !current())
            co_return;

        if (!failure) {
            // A reply that parses to no chips is handled like a failure: its length and the model
            // ID are logged, not its text, and the fallback follows.
            if (QList<QuickPrompt> chips = FollowUpService::parse(reply); !chips.isEmpty()) {
                self->liveAnswer().setFollowUpPrompts(chips);
                co_return;
            }
            qCInfo(Log::general).noquote() << u"follow-up epilogue returned no usable suggestions (%1 chars, %2) — "
                                              u"using the fallback chips"_s.arg(text::characterCount(reply))
                                                  .arg(fastModel.id);
        } else {
            qCInfo(Log::general).noquote() << u"follow-up epilogue failed (%1): %2 — using the fallback chips"_s.arg(
                fastModel.id, userErrorDescription(failure, u"unknown error"_s));
        }
        QSet<QString> docked;
        for (const QuickPrompt &chip : self->dockChips())
            docked.insert(chip.id);
        self->liveAnswer().setFollowUpPrompts(FollowUpFallback::suggestions(
            self->liveAnswer().answer().value().promptID, answer, docked, QuickPrompts::all()));
    });
}

QList<QuickPrompt> AppState::dockChips() const
{
    const QList<TranscriptEntry> &lines = transcript.value();
    QStringList tail;
    // Reads the last twelve lines. With 30 lines row starts at 18; with 5 the difference is -7,
    // which max lifts to 0.
    for (qsizetype row = std::max<qsizetype>(0, lines.size() - 12); row < lines.size(); ++row)
        tail.append(lines.at(row).text());
    // An exchange without a prompt id leaves its place empty; an older one does not move up.
    const QList<AIExchange> history = aiHistory.value();
    QStringList recentlyAsked;
    for (qsizetype row = std::max<qsizetype>(0, history.size() - 2); row < history.size(); ++row)
        if (const std::optional<QString> &promptID = history.at(row).promptID)
            recentlyAsked.append(*promptID);
    // The live answer's prompt goes in last and may repeat one from the history, as the list is
    // not freed of duplicates here.
    if (const std::optional<QString> current = m_liveAnswer->answer().value().promptID)
        recentlyAsked.append(*current);
    return LiveChipPicker::chips(tail.join(u'\n'),
        m_recording->status().value().kind == appstate::RecordingStatus::recording, recentlyAsked, QuickPrompts::all());
}

} // namespace velmora
