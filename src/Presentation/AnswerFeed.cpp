/*
 * Turns a snapshot of the store, passed in as Inputs, into the rows the answer feed shows, and
 * works out when the feed may scroll by itself. For a whole feed, layout asks showsEmptyState
 * first, and only a feed that is not empty goes on to archivedBlocks and liveRows. Both take their
 * question lines from echoText, so a live question and an archived one are named by the same
 * rules. Nothing is remembered between calls: the caller brings the clock, the last scroll time
 * and the pending flag to automaticScrollDelay.
 */
#include "AnswerFeed.h"

#include "Platform/Text/UnicodeText.h"

#include <algorithm>

namespace velmora {

std::optional<QString> AnswerFeed::trimmedPrompt(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text::trimmed(*text);
    // Blank text becomes no value, so callers test only for presence: " \n" counts as no prompt at
    // all.
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

bool AnswerFeed::activityHasContent(const std::optional<PromptActivitySnapshot> &activity)
{
    return activity && !activity->isEmpty();
}

QString AnswerFeed::echoText(const std::optional<QString> &promptID, const QString &fullPrompt,
    const std::optional<QString> &echo, const QList<QuickPrompt> &customPrompts,
    const QList<QuickPrompt> &followUpPrompts)
{
    // Captures by reference, so it is valid only during this call. The first match wins: an id
    // found in both the built-in and the custom prompts gets the built-in title.
    const auto titleFor = [&](const QString &id) -> std::optional<QString> {
        for (const QList<QuickPrompt> *prompts : { &QuickPrompts::all(), &customPrompts, &followUpPrompts }) {
            const auto found = std::find_if(
                prompts->cbegin(), prompts->cend(), [&](const QuickPrompt &prompt) { return prompt.id == id; });
            if (found != prompts->cend())
                return found->title;
        }
        return std::nullopt;
    };
    return PromptEcho::text(promptID, fullPrompt, echo, titleFor);
}

std::optional<QuickPrompt> AnswerFeed::starterPrompt(const QString &promptID)
{
    const QList<QuickPrompt> &builtIn = QuickPrompts::all();
    const auto found = std::find_if(
        builtIn.cbegin(), builtIn.cend(), [&](const QuickPrompt &prompt) { return prompt.id == promptID; });
    if (found == builtIn.cend())
        return std::nullopt;
    return *found;
}

AnswerFeed::ClarificationStatus AnswerFeed::clarificationStatus(bool pendingClarification, bool clarifying)
{
    // A pending clarification outranks a running check: with both flags set the card shows.
    if (pendingClarification)
        return ClarificationStatus::card;
    return clarifying ? ClarificationStatus::checking : ClarificationStatus::none;
}

QList<AnswerFeed::ArchivedBlock> AnswerFeed::archivedBlocks(const QList<AIExchange> &history,
    const QList<QuickPrompt> &customPrompts, const QList<QuickPrompt> &followUpPrompts)
{
    QList<ArchivedBlock> blocks;
    for (const AIExchange &exchange : history) {
        // Skipped exchanges leave no gap, so a block's index need not match its index in the
        // history.
        if (!exchange.isArchivable())
            continue;
        blocks.append(
            { exchange, echoText(exchange.promptID, exchange.prompt, exchange.echo, customPrompts, followUpPrompts),
                exchange.status == AIExchangeStatus::superseded, exchange.isWholeAnswer(),
                activityHasContent(exchange.activity) });
    }
    return blocks;
}

bool AnswerFeed::showsEmptyState(const Inputs &inputs)
{
    // Tests the raw history, not the filtered blocks: a history whose exchanges are all skipped by
    // archivedBlocks still makes the feed non-empty.
    return !inputs.hasContent && !inputs.streaming && inputs.history.isEmpty() && !inputs.hasWorkflowSteps
        && !activityHasContent(inputs.activity) && !trimmedPrompt(inputs.responsePrompt)
        && !trimmedPrompt(inputs.submittedPromptPreview) && !inputs.pendingClarification && !inputs.clarifying;
}

AnswerFeed::LiveRows AnswerFeed::liveRows(const Inputs &inputs)
{
    LiveRows rows;
    const std::optional<QString> responsePrompt = trimmedPrompt(inputs.responsePrompt);
    if (responsePrompt)
        rows.question
            = echoText(inputs.promptID, *responsePrompt, inputs.echo, inputs.customPrompts, inputs.followUpPrompts);
    // The clarification step shows once: under the prompt waiting for its answer when there is
    // one, else under the live question.
    const ClarificationStatus status = clarificationStatus(inputs.pendingClarification, inputs.clarifying);
    rows.submittedPrompt = trimmedPrompt(inputs.submittedPromptPreview);
    if (rows.submittedPrompt) {
        rows.underSubmitted = status;
    } else {
        rows.underQuestion = status;
    }
    rows.failureStrip = inputs.hasFailure;
    const bool ended = !inputs.streaming;
    // A failed answer, whatever of it streamed, is no finished answer: it gets none of a finished
    // answer's controls, only the failure strip's.
    const bool finished = ended && !inputs.answerFailed;
    rows.refineControls = finished && inputs.hasContent;
    // Unlike the refine controls, this row can show without content, when the answer can be
    // exported.
    rows.actionsRow = finished && (inputs.hasContent || inputs.canExportAnswer);
    rows.followUpPrompts = finished && !inputs.followUpPrompts.isEmpty();
    // Depends on ended, not finished, so a failed answer does not hold back the draft.
    if (ended)
        rows.followUpDraft = FollowUpDraft::compose(inputs.meetingTitle, inputs.callGoal, inputs.followUp);
    // Untrimmed: an answer of white space so far still gets its caret.
    rows.typingCaret = inputs.streaming && !inputs.answer.isEmpty();
    return rows;
}

AnswerFeed::Layout AnswerFeed::layout(const Inputs &inputs, const QList<ImportedCallStarters::Starter> &starters)
{
    Layout layout;
    layout.empty = showsEmptyState(inputs);
    // The archived blocks and live rows keep their defaults here, and starters are filled in only
    // on this path.
    if (layout.empty) {
        layout.starters = starters;
        return layout;
    }
    layout.archived = archivedBlocks(inputs.history, inputs.customPrompts, inputs.followUpPrompts);
    layout.live = liveRows(inputs);
    return layout;
}

std::optional<double> AnswerFeed::automaticScrollDelay(
    bool followsLatest, bool throttled, bool pending, std::optional<double> lastScrollAt, double now)
{
    if (!followsLatest)
        return std::nullopt;
    // Zero means scroll at once, while no value means schedule nothing. An unthrottled request
    // gets zero even with a scroll pending.
    if (!throttled)
        return 0.0;
    if (pending)
        return std::nullopt;
    if (!lastScrollAt)
        return 0.0;
    const double elapsed = now - *lastScrollAt;
    // A clock that went backwards waits a whole interval.
    if (elapsed < 0)
        return automaticScrollInterval;
    // Waits out the rest of the interval: 0.03 s after the last scroll leaves 0.05 s, and after
    // 0.5 s the negative remainder is raised to 0.
    return std::max(automaticScrollInterval - elapsed, 0.0);
}

} // namespace velmora
