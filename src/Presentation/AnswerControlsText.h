#pragma once

#include "Models/AI/AnswerRefine.h"
#include "Models/AIExchange.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

struct AnswerRefineState;

// The rules of the small controls under an answer: the refine row, the rating row of an earlier
// exchange and the failure strip. Which control shows, what it says, whether it is on and why not.
namespace AnswerRefineText {

// How one rewrite is offered.
struct KindLook
{
    AnswerRefine::Kind kind;
    QString title;
    // The end of the button's identifier; the same for every answer.
    QString identifierKey;
    QString symbol;
    QString help;
};

// Condense, then Elaborate: the order the row shows them in.
QList<KindLook> kinds();
// "answer.refine." and the kind's key.
QString identifier(const KindLook &kind);
// The kind's title and " this answer".
QString accessibleName(const KindLook &kind);

inline constexpr double unavailableOpacity = 0.4;

// What the row of one answer shows.
struct RowLook
{
    enum class Phase {
        running, // a spinner and "Rewriting…" stand in for the buttons
        unavailable, // both buttons off, the reason as their tooltip
        available,
    };
    Phase phase = Phase::available;
    QString unavailableReason;
    // Undo rewrite, whatever the phase.
    bool showsRevert = false;

    bool showsRefineButtons() const { return phase != Phase::running; }
    bool refineEnabled() const { return phase == Phase::available; }
    // The reason while the rewrites are off, the kind's own help otherwise.
    QString help(const KindLook &kind) const;

    bool operator==(const RowLook &) const = default;
};

// From the answer's state as the facade publishes it; an answer the facade no longer lists (an
// exchange just deleted) cannot be rewritten.
RowLook rowLook(const std::optional<AnswerRefineState> &state);
// The state of the live answer (a null id) or of an archived exchange among the facade's list.
std::optional<AnswerRefineState> stateFor(const QList<AnswerRefineState> &states, const QUuid &exchangeID);

QString runningText();
QString revertTitle();
QString revertSymbol();
QString revertHelp();
QString revertIdentifier();

} // namespace AnswerRefineText

namespace AnswerFeedbackText {

using Rating = AnswerFeedback::Rating;

// How one thumb is drawn and named.
struct ThumbLook
{
    Rating rating;
    QString selectedSymbol;
    QString hollowSymbol;
    QString help;
    QString accessibleName;
    QString identifier;
};

// Helpful, then unhelpful.
QList<ThumbLook> thumbs();

// What the rating row of one exchange shows.
struct RowLook
{
    bool helpfulSelected = false;
    bool unhelpfulSelected = false;
    // The note button shows only while the answer is rated.
    bool showsNoteButton = false;
    QString noteButtonTitle;
    // The stored note, verbatim; empty while the editor is open or there is none.
    QString note;
    bool showsEditor = false;
    // A note belongs to a rating: Save is off, saying why, while the answer is unrated.
    bool canSave = false;
    QString saveToolTip;

    bool selected(Rating rating) const { return rating == Rating::helpful ? helpfulSelected : unhelpfulSelected; }
    bool operator==(const RowLook &) const = default;
};

RowLook rowLook(const std::optional<AnswerFeedback> &feedback, bool writingNote);

// The feedback an exchange holds; none when it is unrated or not among `history`.
std::optional<AnswerFeedback> feedbackOf(const QList<AIExchange> &history, const QUuid &exchangeID);

// A tap on a thumb: the selected one clears rating and note together; the other rates anew,
// keeping the note.
std::optional<AnswerFeedback> afterThumb(
    const std::optional<AnswerFeedback> &feedback, Rating rating, const QDateTime &now);
// Save: the rating held with the typed note, normalised as feedback notes are; none while the
// answer is unrated, so a note never invents a rating the user did not give.
std::optional<AnswerFeedback> afterSave(
    const std::optional<AnswerFeedback> &feedback, const QString &note, const QDateTime &now);

QString notePlaceholder();
QString saveTitle();

} // namespace AnswerFeedbackText

namespace FailureStripText {

QString retryTitle();
QString dismissTitle();
// The strip as one accessible element: "The request failed: " and the message.
QString accessibleName(const QString &message);

} // namespace FailureStripText

} // namespace velmora
