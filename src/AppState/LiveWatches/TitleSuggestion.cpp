// The meeting title suggestion: from the fifth minute of an untitled call, one look a minute up
// to the tenth, and at most one proposed title per run.

#include "LiveWatches.h"

#include "AI/LLMGateway.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Export/AssistantAnswerTitle.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QLoggingCategory>

#include <chrono>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace titlesuggestion {

// The first look is poll 0 at 300 seconds and poll n follows at about 300 + 60n, so poll 5 falls
// at 600. The pause starts after a look has ended, so slow requests push later looks back.
constexpr std::chrono::seconds firstLook { 300 };
constexpr std::chrono::seconds betweenLooks { 60 };
// Limits only what the model is sent. The poll decision is given the character count of the whole
// transcript.
constexpr qsizetype sentTranscript = 4000;

} // namespace titlesuggestion

const QString &LiveWatches::titleSuggestionSystemText()
{
    static const QString text = u"Name this meeting from its transcript.\n"
                                u"Use 3 to 7 words in the transcript's language.\n"
                                u"Name the concrete subject being discussed, not \"Meeting\" or \"Call\".\n"
                                u"Name the subject, never a participant: no personal names, and nothing about\n"
                                u"anyone's pay, health, legal situation, or private life.\n"
                                u"Return only the title: no quotation marks, label, markdown, or final period."_s;
    return text;
}

// Begins a fresh run. The earlier run is cancelled before the old suggestion is cleared, and a
// request it still has out finds itself cancelled on return and publishes nothing.
void LiveWatches::startTitleSuggestion()
{
    if (m_titleSuggestTask)
        m_titleSuggestTask->cancel();
    publish(m_context.suggestedMeetingTitle, std::nullopt);
    m_titleProposed = false;
    m_titleSuggestTask = m_context.storeLifetime.spawn(
        [this](TaskContext context) -> QCoro::Task<void> { co_await titleSuggestionLoop(context); });
}

QCoro::Task<void> LiveWatches::titleSuggestionLoop(TaskContext context)
{
    using namespace titlesuggestion;
    using MeetingTitleProposal::Decision;
    using MeetingTitleProposal::Outcome;
    co_await m_context.sleeper.sleep(context, firstLook);
    // Lives in this coroutine, so a restarted suggestion begins without earlier refusals or
    // failures.
    MeetingTitleProposal::Ledger ledger;
    for (int poll = 0;; ++poll) {
        // Repeated at each poll because the recording can end, or the run be cancelled, during the
        // sleep before it.
        if (context.isCancelled() || !isRecording())
            co_return;
        const QString transcript = m_context.transcriptText();
        // Read together with the text before the request, so a refusal is recorded against the
        // length at which the look began, not the length the transcript has grown to since.
        const qsizetype characters = m_context.transcriptTextCharacters();
        const Decision decision
            = MeetingTitleProposal::decision(poll, ledger, m_context.meetingTitle.value(), characters, isRecording());
        if (decision == Decision::stop)
            co_return;
        if (decision == Decision::propose) {
            const Outcome outcome = co_await proposeMeetingTitle(context, transcript);
            qCInfo(MeetingTitleProposal::log()).noquote()
                << MeetingTitleProposal::attemptLogLine(poll, outcome, characters);
            if (outcome == Outcome::proposed)
                co_return;
            // Counted for every outcome that gets this far, including one where access was not
            // ready.
            if (poll == MeetingTitleProposal::backstopPoll)
                ++ledger.backstopLooks;
            // A refusal keeps the length it happened at: refused at 5200 characters, the ledger
            // holds 5200 for the next decision to compare with. A failure only adds to its own
            // count, and an attempt that was not ready adds to neither.
            if (outcome == Outcome::refused) {
                ++ledger.refusals;
                ledger.charactersAtLastRefusal = characters;
                ledger.neverRefused = false;
            } else if (outcome == Outcome::failed) {
                ++ledger.failures;
            }
        }
        co_await m_context.sleeper.sleep(context, betweenLooks);
    }
}

// Captures the account, then a lease for it, asks the model, and publishes only if both still
// hold. Lost access yields a not-ready outcome, which the loop does not count as a refusal or a
// failure.
QCoro::Task<MeetingTitleProposal::Outcome> LiveWatches::proposeMeetingTitle(TaskContext context, QString transcriptText)
{
    using MeetingTitleProposal::Outcome;
    const std::optional<AccountOperationContext> account = m_context.framingAccess.captureAccount(true);
    if (!account)
        co_return Outcome::notReady;
    const std::optional<AccountBoundModelLease> lease
        = co_await m_context.framingAccess.captureLease(context, *account);
    if (!lease)
        co_return Outcome::notReady;
    // Asked again after each wait, since a sign-out, a lapsed lease or a cancellation can happen
    // during it.
    const auto current = [&] {
        return !context.isCancelled() && m_context.framingAccess.accountIsCurrent(*account, true)
            && m_context.framingAccess.leaseIsCurrent(*lease);
    };
    if (!current())
        co_return Outcome::notReady;

    const LLMModel model
        = LLMCatalog::fastAudit(Config::selectedModel(m_context.defaults), Config::llmViaBackend(), m_context.defaults);
    QString reply;
    try {
        // The partial pieces are ignored and only the complete reply is used. Of a 10,000
        // character transcript the last 4000 are sent.
        reply = co_await m_context.framingAccess.gateway(*lease, *account)
                    ->streamChat(context, titleSuggestionSystemText(),
                        text::suffixCharacters(transcriptText, titlesuggestion::sentTranscript), model,
                        [](const QString &) {});
    } catch (const Error &) {
        // An error that arrives after access has lapsed is put down to the access, not to the
        // model.
        co_return current() ? Outcome::failed : Outcome::notReady;
    }
    if (!current())
        co_return Outcome::notReady;
    if (text::isBlank(reply))
        co_return Outcome::failed;
    // A reply that cleans to nothing would become the answers' stock title; it is refused, never
    // proposed as this meeting's name.
    const std::optional<QString> title = AssistantAnswerTitle::cleanedReply(reply);
    // The meeting title is read again here because the user may have typed one during the request;
    // a suggestion must not compete with it.
    if (!title || !MeetingTitleProposal::isAcceptable(*title)
        || !text::trimmed(m_context.meetingTitle.value()).isEmpty())
        co_return Outcome::refused;
    publish(m_context.suggestedMeetingTitle, *title);
    m_titleProposed = true;
    co_return Outcome::proposed;
}

} // namespace velmora::appstate
