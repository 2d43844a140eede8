// The hand-shake between the decision log request and the review sheet, and the saving of an
// edit of a filed decision.

#include "AppState.h"

#include "AI/DecisionLogService.h"
#include "Config/ConfigSelection.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

// Suspends a decision log request until its draft is answered, and separately saves edits to
// decisions already filed. The review stores a continuation and shows the draft;
// resumeDecisionReview later hands back the decision, or nothing for a dismissal. An edit runs as
// a task of the store's lifetime and checks after its waits that the store still exists. It also
// checks the account around the token fetch.
QCoro::Task<std::optional<CapturedDecision>> AppState::reviewDecisionBeforeFiling(
    TaskContext context, CapturedDecision draft)
{
    // At most one request waits: the earlier one ends as dismissed.
    resumeDecisionReview(std::nullopt);
    QPointer<AppState> self(this);
    co_return co_await withCheckedContinuation<std::optional<CapturedDecision>>(
        [self, draft](CheckedContinuation<std::optional<CapturedDecision>> continuation) {
            if (!self) {
                // Without this the awaiting request would never be resumed, as the store that
                // would keep the continuation is gone.
                continuation.resume(std::nullopt);
                return;
            }
            // Stored before the draft is shown, so that whoever reacts to the draft already finds
            // a request to resume.
            self->decisionReviewContinuation = continuation;
            self->pendingDecisionReview = draft;
        },
        { .name = "reviewDecisionBeforeFiling(_:)",
            .fallback = std::optional<CapturedDecision>(),
            .context = context,
            .onCancel = {} });
}

void AppState::resumeDecisionReview(const std::optional<CapturedDecision> &decision)
{
    // Taken out before resuming, so no second call can resume the same request.
    const std::optional<CheckedContinuation<std::optional<CapturedDecision>>> waiting
        = std::exchange(decisionReviewContinuation, std::nullopt);
    // Cleared before resuming, because the resumed request may start another review whose draft
    // would otherwise be wiped. With no request waiting, the call just clears the draft.
    pendingDecisionReview = std::nullopt;
    if (waiting)
        waiting->resume(decision);
}

void AppState::saveLedgerDecisionEdit(const QString &id, const QString &title, const std::optional<QString> &statement,
    const QString &status, const std::optional<QString> &rationale)
{
    // One save runs at a time; a second call is dropped without a message.
    if (ledgerEditSaving.value())
        return;
    const DecisionLogService::Backend backend = decisionLedgerBackend();
    const QString base = text::trimmed(Config::backendBaseURL(backend.environment));
    if (base.isEmpty()) {
        ledgerEditError = u"Configure a backend to edit filed decisions."_s;
        return;
    }
    const std::optional<appstate::AccountOperationContext> account = captureAccountOperationContext(false);
    if (!account)
        return;
    ledgerEditSaving = true;
    ledgerEditError = std::nullopt;
    QPointer<AppState> self(this);
    // Captures copies, since the reference parameters may be gone by the time the task continues
    // after a wait.
    m_lifetime.spawn([self, account = *account, backend, base, id, title, statement, status, rationale](
                         TaskContext context) -> QCoro::Task<void> {
        if (!self)
            co_return;
        std::optional<QString> token;
        if (self->accountOperationContextIsCurrent(account, false))
            token = co_await self->kestromAccessToken(context, false);
        if (!self)
            co_return;
        // Checked again because the account may have changed during the token fetch. A mismatch
        // before the fetch leaves the token empty and ends here too.
        if (!token || !self->accountOperationContextIsCurrent(account, false)) {
            self->ledgerEditError = u"Sign in to edit filed decisions."_s;
            self->ledgerEditSaving = false;
            co_return;
        }
        std::exception_ptr failure;
        try {
            co_await DecisionLogService::updateDecision(
                context, id, title, statement, status, rationale, base, *token, backend);
        } catch (...) {
            failure = std::current_exception();
        }
        // The store is tested before any field is written. On success the failure is null and the
        // code goes on to close the editor.
        if (!self || isCancellation(failure))
            co_return;
        if (failure) {
            self->ledgerEditError = u"Couldn't save: "_s + userErrorDescription(failure, u"unknown error"_s);
            self->ledgerEditSaving = false;
            co_return;
        }
        // The editor closes before the reload, while the saving mark stays set until the reload
        // ends, so no new save starts in between.
        self->editingLedgerDecision = std::nullopt;
        co_await self->refreshLedger(context, false, account);
        if (self)
            self->ledgerEditSaving = false;
    });
}

} // namespace velmora
