#pragma once

#include "Export/FollowUpDraft.h"
#include "Models/AI/ImportedCallStarters.h"
#include "Models/AIExchange.h"
#include "Models/PromptActivitySnapshot.h"
#include "Models/QuickPrompt.h"
#include "Models/SavedFollowUp.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The answer feed's rules: which block shows, in which order, with what it is given, and when
// the feed scrolls by itself. Pure: the feed's facade and view call them on every change.
namespace AnswerFeed {

// A prompt trimmed of white space and line breaks; none when that leaves nothing.
std::optional<QString> trimmedPrompt(const std::optional<QString> &text);

// Whether a trace has anything to show: a step, a source or an origin.
bool activityHasContent(const std::optional<PromptActivitySnapshot> &activity);

// The question line over an answer: the trimmed echo, else the title of its quick prompt (the
// built-in prompts searched first, then the user's, then the follow-ups), else the full prompt.
QString echoText(const std::optional<QString> &promptID, const QString &fullPrompt, const std::optional<QString> &echo,
    const QList<QuickPrompt> &customPrompts, const QList<QuickPrompt> &followUpPrompts);

// The built-in quick prompt a starter runs; none when its id names no built-in prompt.
std::optional<QuickPrompt> starterPrompt(const QString &promptID);

// What stands under a question while the assistant may ask back first.
enum class ClarificationStatus { none, checking, card };
ClarificationStatus clarificationStatus(bool pendingClarification, bool clarifying);

// One earlier exchange as its block shows it.
struct ArchivedBlock
{
    AIExchange exchange;
    QString echo;
    // Cut short by a newer question.
    bool interrupted = false;
    // Ended as a whole answer: only then with a finished answer's refine, rating, actions and chips.
    bool finished = false;
    bool showsTrace = false;
    bool operator==(const ArchivedBlock &) const = default;
};

// The exchanges shown as earlier ones, in stored order: every ended one with an answer that is
// not blank.
QList<ArchivedBlock> archivedBlocks(const QList<AIExchange> &history, const QList<QuickPrompt> &customPrompts,
    const QList<QuickPrompt> &followUpPrompts);

// What the feed reads of the store.
struct Inputs
{
    QString answer;
    bool streaming = false;
    bool hasContent = false;
    bool canExportAnswer = false;
    bool hasFailure = false;
    // The live answer itself failed (it may have streamed part of its text before).
    bool answerFailed = false;
    QList<AIExchange> history;
    bool hasWorkflowSteps = false;
    std::optional<PromptActivitySnapshot> activity;
    QString responsePrompt;
    std::optional<QString> promptID;
    std::optional<QString> echo;
    std::optional<QString> submittedPromptPreview;
    bool pendingClarification = false;
    bool clarifying = false;
    QList<QuickPrompt> customPrompts;
    QList<QuickPrompt> followUpPrompts;
    // What the follow-up e-mail is drafted from.
    QString meetingTitle;
    QString callGoal;
    std::optional<SavedFollowUp> followUp;
};

// Nothing asked, answered, failed, traced, submitted or being clarified.
bool showsEmptyState(const Inputs &inputs);

// The rows of the live exchange, top to bottom; the trace and the answer always show.
struct LiveRows
{
    // The live question's echo; none without a question.
    std::optional<QString> question;
    ClarificationStatus underQuestion = ClarificationStatus::none;
    bool failureStrip = false;
    bool refineControls = false;
    bool actionsRow = false;
    bool followUpPrompts = false;
    // The follow-up e-mail of the call; none while an answer streams or nothing was agreed.
    std::optional<FollowUpDraft::Draft> followUpDraft;
    bool typingCaret = false;
    // The submitted prompt, trimmed and never echoed; none when nothing waits for its answer.
    std::optional<QString> submittedPrompt;
    ClarificationStatus underSubmitted = ClarificationStatus::none;
    bool operator==(const LiveRows &) const = default;
};
LiveRows liveRows(const Inputs &inputs);

// The whole feed: the empty state with its starters, or the earlier exchanges and the live rows.
struct Layout
{
    bool empty = true;
    // Only while a restored call is viewed; the generic empty form without them.
    QList<ImportedCallStarters::Starter> starters;
    QList<ArchivedBlock> archived;
    LiveRows live;
    bool operator==(const Layout &) const = default;
};
Layout layout(const Inputs &inputs, const QList<ImportedCallStarters::Starter> &starters);

// Automatic scrolls come at most once per this many seconds while an answer streams.
inline constexpr double automaticScrollInterval = 0.08;

// The delay before an automatic scroll, in seconds; none when nothing is to be scheduled: the
// reader does not follow, or a throttled request finds a scroll already pending (that one will
// scroll). `now` and `lastScrollAt` are monotonic uptimes.
std::optional<double> automaticScrollDelay(
    bool followsLatest, bool throttled, bool pending, std::optional<double> lastScrollAt, double now);

} // namespace AnswerFeed

} // namespace velmora
