/*
 * Supplies the wording and display rules for the small controls under an answer, as plain
 * functions that hold no state. Each row has a rowLook() that reduces the stored state to a
 * ready-to-draw value, so a view needs no conditions of its own. stateFor() and feedbackOf() pick
 * that stored state out of a list by exchange id, and afterThumb() and afterSave() work out the
 * feedback that should replace the current one, leaving the storing to the caller. The remaining
 * functions return fixed texts, symbol names and identifiers.
 */
#include "AnswerControlsText.h"

#include "AnswerFacade.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace AnswerRefineText {

// The key is held apart from the title, so rewording a title leaves the identifier built from it
// unchanged.
QList<KindLook> kinds()
{
    return {
        { AnswerRefine::Kind::condense, u"Condense"_s, u"condense"_s, u"arrow.down.right.and.arrow.up.left"_s,
            u"Rewrite this answer shorter — same facts, nothing added or dropped. Undoable."_s },
        { AnswerRefine::Kind::elaborate, u"Elaborate"_s, u"elaborate"_s, u"arrow.up.left.and.arrow.down.right"_s,
            u"Expand this answer with the reasoning it already implies — no new facts. Undoable."_s },
    };
}

QString identifier(const KindLook &kind)
{
    return u"answer.refine."_s + kind.identifierKey;
}

QString accessibleName(const KindLook &kind)
{
    return kind.title + u" this answer"_s;
}

QString RowLook::help(const KindLook &kind) const
{
    return phase == Phase::unavailable ? unavailableReason : kind.help;
}

// With no state the revert button is withheld too, since nothing is known about an undo.
RowLook rowLook(const std::optional<AnswerRefineState> &state)
{
    // The store's own words for a rewrite refused without a reason.
    if (!state)
        return { RowLook::Phase::unavailable, u"This answer can't be rewritten right now."_s, false };
    RowLook look;
    look.showsRevert = state->canRevert;
    // A running rewrite wins over a reason: a state with refining set and a reason given yields
    // the running phase, and the reason is not carried along.
    if (state->refining)
        look.phase = RowLook::Phase::running;
    else if (!state->unavailableReason.isEmpty()) {
        look.phase = RowLook::Phase::unavailable;
        look.unavailableReason = state->unavailableReason;
    }
    return look;
}

std::optional<AnswerRefineState> stateFor(const QList<AnswerRefineState> &states, const QUuid &exchangeID)
{
    // The first match wins. A null id finds the entry whose own exchangeID is null, which is how
    // the live answer is listed.
    const auto found = std::find_if(
        states.cbegin(), states.cend(), [&](const AnswerRefineState &state) { return state.exchangeID == exchangeID; });
    if (found == states.cend())
        return std::nullopt;
    return *found;
}

QString runningText()
{
    return u"Rewriting…"_s;
}

QString revertTitle()
{
    return u"Undo rewrite"_s;
}

QString revertSymbol()
{
    return u"arrow.uturn.backward"_s;
}

QString revertHelp()
{
    return u"Put the answer back the way it was before the rewrite"_s;
}

QString revertIdentifier()
{
    return u"answer.refine.revert"_s;
}

} // namespace AnswerRefineText

namespace AnswerFeedbackText {

QList<ThumbLook> thumbs()
{
    return {
        { Rating::helpful, u"hand.thumbsup.fill"_s, u"hand.thumbsup"_s, u"This answer helped"_s,
            u"Mark answer helpful"_s, u"answer.feedback.helpful"_s },
        { Rating::unhelpful, u"hand.thumbsdown.fill"_s, u"hand.thumbsdown"_s, u"This answer missed"_s,
            u"Mark answer unhelpful"_s, u"answer.feedback.unhelpful"_s },
    };
}

RowLook rowLook(const std::optional<AnswerFeedback> &feedback, bool writingNote)
{
    RowLook look;
    look.showsEditor = writingNote;
    look.canSave = feedback.has_value();
    // An unrated answer leaves here with both thumbs off, no note button and the Save tooltip set.
    // The editor flag is already filled in, so an open editor stays open without a rating.
    if (!feedback) {
        look.saveToolTip = u"Rate the answer first — a note goes with a thumb."_s;
        return look;
    }
    look.helpfulSelected = feedback->rating == Rating::helpful;
    look.unhelpfulSelected = feedback->rating == Rating::unhelpful;
    look.showsNoteButton = true;
    look.noteButtonTitle = feedback->note ? u"Edit note"_s : u"Add a note"_s;
    // The stored note is left out while it is being edited, so the row does not show the old text
    // beside the editor.
    if (feedback->note && !writingNote)
        look.note = *feedback->note;
    return look;
}

std::optional<AnswerFeedback> feedbackOf(const QList<AIExchange> &history, const QUuid &exchangeID)
{
    const auto found = std::find_if(
        history.cbegin(), history.cend(), [&](const AIExchange &exchange) { return exchange.id == exchangeID; });
    // An unknown id and an unrated exchange both give an empty result, so a caller cannot tell
    // them apart.
    if (found == history.cend())
        return std::nullopt;
    return found->feedback;
}

std::optional<AnswerFeedback> afterThumb(
    const std::optional<AnswerFeedback> &feedback, Rating rating, const QDateTime &now)
{
    // For example, helpful tapped on a helpful answer gives none, while unhelpful tapped on it
    // gives an unhelpful rating with the old note and the new time.
    if (feedback && feedback->rating == rating)
        return std::nullopt;
    return AnswerFeedback(rating, feedback ? feedback->note : std::nullopt, now);
}

std::optional<AnswerFeedback> afterSave(
    const std::optional<AnswerFeedback> &feedback, const QString &note, const QDateTime &now)
{
    if (!feedback)
        return std::nullopt;
    return AnswerFeedback(feedback->rating, note, now);
}

QString notePlaceholder()
{
    return u"What was wrong, or what helped?"_s;
}

QString saveTitle()
{
    return u"Save"_s;
}

} // namespace AnswerFeedbackText

namespace FailureStripText {

QString retryTitle()
{
    return u"Try again"_s;
}

QString dismissTitle()
{
    return u"Dismiss"_s;
}

QString accessibleName(const QString &message)
{
    return u"The request failed: "_s + message;
}

} // namespace FailureStripText

} // namespace velmora
