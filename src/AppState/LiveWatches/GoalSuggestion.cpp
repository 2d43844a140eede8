// The call goal suggestion: a usable calendar title offered as the goal, then one model proposal
// once the call has said enough, applied only while the user still has no goal.

#include "LiveWatches.h"

#include "AI/LLMGateway.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Models/GoalSuggestion.h"
#include "Models/PromptWorkflow.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <chrono>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace goalsuggestion {

// Finds a goal for a call that has none, in stages that run in one task. goalSuggestionLoop asks
// the calendars, offers a usable title as a mere suggestion, polls until enough has been said,
// then collects context and sends one request. What it read belongs to a workspace, an account, a
// model lease and a history lease, so these are compared again after the waits that follow their
// capture. The result is written through writeStoreGoal and marked as proposed, which is what lets
// clearProposedGoal take it back.
constexpr std::chrono::seconds step { 15 };
// Looks are numbered from 0. At 15 seconds each, the loop gives up after about 360 seconds of
// polling.
constexpr int lastCheck = 23;
constexpr qsizetype transcriptNeeded = 400;
constexpr qsizetype transcriptNeededWithCalendarTitle = 250;
// Searches use a shorter piece of the opening than the prompt itself, which takes up to
// transcriptOpening characters.
constexpr qsizetype contextQueryTranscript = 1500;
constexpr qsizetype contextBlock = 4000;
constexpr qsizetype historyQueryTranscript = 400;
constexpr qsizetype historyBlock = 4000;
constexpr qsizetype transcriptOpening = 2500;

// The model may answer NONE, so a reply is not yet a goal; it goes through sanitizeModelGoal
// first.
const QString &systemText()
{
    static const QString text
        = u"Infer the most useful outcome of this recording for the person capturing it.\n\n"
          u"Follow the supplied recording type. For a meeting, write the OUTCOME the call should produce. "
          u"For a tutorial, lecture, video, podcast, interview, or presentation, write the learning or application "
          u"outcome (for example, \"Implement the demonstrated retry policy in our gateway\"). Use an imperative of "
          u"at most 12 words, not a topic description.\n\n"
          u"When the material names something measurable this recording is trying to move, put it in the goal: a "
          u"marketing call becomes \"Raise qualified leads and landing conversion\", a hiring call \"Fill the staff "
          u"engineer role this month\". Use ONLY metrics, targets, accounts or projects that actually appear in the "
          u"material below \u2014 never invent a number, a percentage, or a KPI that nobody mentioned.\n\n"
          u"Weigh the sources: earlier calls from this team show what a recurring meeting is FOR and which numbers "
          u"it keeps returning to \u2014 a marketing sync that has chased pipeline for three calls is still chasing "
          u"it; for non-meeting recordings, do not invent participants, decisions, owners, or commitments. The "
          u"attached context and connected-app material say what the team is actually working on; the meeting name "
          u"says what this session is; the transcript opening says what is being discussed right now, and wins when "
          u"it clearly diverges. If the goal is genuinely unclear, return NONE.\n"
          u"Return ONLY the goal text."_s;
    return text;
}

} // namespace goalsuggestion

const QString &LiveWatches::goalSuggestionSystemText()
{
    return goalsuggestion::systemText();
}

void LiveWatches::startGoalSuggestion()
{
    if (m_goalSuggestTask)
        m_goalSuggestTask->cancel();
    // Withdrawn before the goal is looked at, so a call that already has a goal shows no leftover
    // suggestion.
    publish(m_context.suggestedGoal, std::nullopt);
    if (!text::trimmed(m_context.callGoal.value()).isEmpty())
        return;
    // Under the store's lifetime, like the other call loops: the stop and the account and
    // workspace boundaries cancel it through stopGoalSuggestion.
    m_goalSuggestTask = m_context.storeLifetime.spawn(
        [this](TaskContext context) -> QCoro::Task<void> { co_await goalSuggestionLoop(context); });
}

void LiveWatches::stopGoalSuggestion()
{
    // The title task is stopped here as well. Emptied handles count as ended in
    // resumeFramingLoops, so both loops can start again later.
    for (auto *task : { &m_goalSuggestTask, &m_titleSuggestTask }) {
        if (*task)
            (*task)->cancel();
        task->reset();
    }
}

// Does not touch goalWasProposed after the write; clearProposedGoal and goalSuggestionLoop each
// set it to their own value.
void LiveWatches::writeStoreGoal(const QString &goal)
{
    m_context.applyingProposedGoal = true;
    setCallGoal(goal);
    m_context.applyingProposedGoal = false;
}

void LiveWatches::clearProposedGoal()
{
    // A goal that is not marked as proposed stays.
    if (!m_context.goalWasProposed.value())
        return;
    writeStoreGoal(QString());
    publish(m_context.goalWasProposed, false);
    publish(m_context.suggestedGoal, std::nullopt);
}

QCoro::Task<void> LiveWatches::goalSuggestionLoop(TaskContext context)
{
    using namespace goalsuggestion;
    // Taken before the first wait and compared from then on: a workspace that changes at any later
    // point ends the suggestion, so material from one workspace does not shape a goal under
    // another.
    const GoogleWorkspaceContextLease workspace = m_context.googleWorkspaceContextLease();
    const auto workspaceIsCurrent = [&] { return m_context.googleWorkspaceContextLease() == workspace; };
    const auto readEvent = [&](const auto &reader) -> QCoro::Task<std::optional<CalendarAgenda>> {
        // A calendar without a reader is treated like one without an event.
        if (!reader)
            co_return std::nullopt;
        try {
            co_return co_await reader(context);
        } catch (const Error &) {
            // A calendar that cannot be read offers nothing; the next source is asked.
            co_return std::nullopt;
        }
    };

    // The calendar stage: Google first, applied only under the workspace it was read for; then
    // Outlook while the call still has no title.
    if (const std::optional<CalendarAgenda> event = co_await readEvent(m_context.googleCalendarEvent);
        event && workspaceIsCurrent())
        m_context.applyCalendarAgenda(*event);
    // The title is read after the Google event was applied, so an event that supplied one keeps
    // Outlook from being asked.
    if (text::trimmed(m_context.meetingTitle.value()).isEmpty())
        if (const std::optional<CalendarAgenda> event = co_await readEvent(m_context.microsoftCalendarEvent))
            m_context.applyCalendarAgenda(*event);
    if (!workspaceIsCurrent() || context.isCancelled())
        co_return;
    // Only offered, not set as the goal, so polling still goes on. If the model later fails or has
    // no answer, this suggestion remains.
    if (const QString title = text::trimmed(m_context.meetingTitle.value());
        GoalSuggestion::isUsableCalendarTitle(title))
        publish(m_context.suggestedGoal, title);

    // Polling: every step until enough speech has arrived, at most 24 looks.
    const std::chrono::milliseconds pollStep = m_context.goalSuggestionStepOverride
        ? std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(qint64(
            std::min<quint64>(*m_context.goalSuggestionStepOverride, quint64(std::numeric_limits<qint64>::max())))))
        : std::chrono::milliseconds(step);
    QString transcript;
    QString title;
    for (int check = 0;; ++check) {
        // The wait comes first, so even a long transcript is not looked at before one step has
        // passed. An override is given in nanoseconds and cut to whole milliseconds: 2,500,000
        // gives 2 ms.
        co_await m_context.sleeper.sleep(context, pollStep);
        // A goal entered meanwhile makes the proposal pointless. A pause ends the loop too, and
        // resumeFramingLoops starts it again while the goal is still empty.
        if (!isRecording() || !workspaceIsCurrent() || !text::trimmed(m_context.callGoal.value()).isEmpty())
            co_return;
        // Read at each look, because a title can arrive or change during polling, and the needed
        // length depends on it.
        title = text::trimmed(m_context.meetingTitle.value());
        // With 300 characters spoken, a call with a usable title goes on, while one without waits
        // for 400.
        const qsizetype needed
            = GoalSuggestion::isUsableCalendarTitle(title) ? transcriptNeededWithCalendarTitle : transcriptNeeded;
        if (m_context.transcriptTextCharacters() >= needed) {
            transcript = m_context.transcriptText();
            break;
        }
        if (check == lastCheck)
            co_return;
    }

    // Captured before the next wait, so a change of history during it is noticed.
    const MeetingHistoryLease history = m_context.meetingHistoryLease();
    const std::optional<AccountOperationContext> account = m_context.framingAccess.captureAccount(true);
    if (!account)
        co_return;
    const std::optional<AccountBoundModelLease> lease
        = co_await m_context.framingAccess.captureLease(context, *account);
    if (!lease)
        co_return;
    // Recording is not part of this test: once polling is over, a pause no longer holds back the
    // proposal, while a stop still does through the cancellation.
    const auto current = [&] {
        return !context.isCancelled() && workspaceIsCurrent()
            && m_context.framingAccess.accountIsCurrent(*account, true)
            && m_context.framingAccess.leaseIsCurrent(*lease) && m_context.meetingHistoryLeaseIsCurrent(history);
    };
    if (!current())
        co_return;

    QString user = u"Recording context:\n"_s + effectiveRecordingContextGuidance() + u"\n\n"_s;
    if (!title.isEmpty())
        user += u"Meeting name: "_s + title + u"\n\n"_s;
    if (const int attendees = m_context.callAttendeeCount(); attendees > 0)
        user += u"Attendees: "_s + QString::number(attendees) + u"\n\n"_s;
    // The title and the first 1,500 characters serve as the search text. The result is trimmed
    // first, so a blank one adds no empty section to the prompt.
    const QString attached = text::trimmed(
        m_context.promptContext(title + u"\n"_s + text::prefixCharacters(transcript, contextQueryTranscript)));
    if (!attached.isEmpty())
        user
            += u"Attached context and connected apps:\n"_s + text::prefixCharacters(attached, contextBlock) + u"\n\n"_s;
    if (PromptWorkflows::byID().contains(u"goal"_s) && m_context.groundingSnippets) {
        // The title is the preferred query; the first 400 characters stand in when there is none.
        const QString query = title.isEmpty() ? text::prefixCharacters(transcript, historyQueryTranscript) : title;
        const QList<GroundingSnippet> snippets
            = co_await m_context.groundingSnippets(context, u"goal"_s, query, *account, *lease);
        // The snippets were fetched for the captured account and lease and must not reach a prompt
        // after either has changed.
        if (!current())
            co_return;
        if (!snippets.isEmpty())
            user += u"Earlier calls and logged decisions from this team:\n"_s
                + text::prefixCharacters(PromptWorkflows::renderGrounding(snippets, QString()), historyBlock)
                + u"\n\n"_s;
    }
    // Uses the text kept when polling ended, from its beginning and not its latest part; what was
    // said since is not included.
    user += u"Transcript opening:\n"_s + text::prefixCharacters(transcript, transcriptOpening);

    // The hook is awaited, so everything captured earlier has to be tested again before the
    // request.
    if (const auto before = m_context.beforeHistoryProvider) {
        co_await before(u"goal"_s);
        if (!current())
            co_return;
    }
    const LLMModel model
        = LLMCatalog::fastAudit(Config::selectedModel(m_context.defaults), Config::llmViaBackend(), m_context.defaults);
    QString reply;
    try {
        reply = co_await m_context.framingAccess.gateway(*lease, *account)
                    ->streamChat(context, systemText(), user, model, [](const QString &) {});
    } catch (const Error &) {
        // A failed request is an empty reply: nothing is applied and the loop ends.
        reply.clear();
    }
    // The reply can take long enough for the account, workspace or history to change; it is then
    // dropped.
    if (!current())
        co_return;
    const std::optional<QString> goal = GoalSuggestion::sanitizeModelGoal(reply);
    // The user may have typed a goal while the request was out, and that one wins.
    if (!goal || !text::trimmed(m_context.callGoal.value()).isEmpty())
        co_return;
    // The mark is raised after the write because setCallGoal has a path that lowers it. The
    // offered title is withdrawn last, now that the goal is filled.
    writeStoreGoal(*goal);
    publish(m_context.goalWasProposed, true);
    publish(m_context.suggestedGoal, std::nullopt);
}

} // namespace velmora::appstate
