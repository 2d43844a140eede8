/*
 * Decides the focus section's symbols, texts and visibility from the arguments alone, with no
 * store or window. FocusFacade consults rowLook() and dismiss() before it acts, so these rules
 * govern what a tap or a dismiss button does as well as how a row is drawn.
 */
#include "FocusRules.h"

#include <array>

using namespace Qt::StringLiterals;

namespace velmora::FocusRules {

namespace {

const QString sendToAssistant = u"Send to the assistant"_s;

struct KindLook
{
    FocusItem::Kind kind;
    const char16_t *symbol;
    Tone tone;
};

// One entry per kind. A kind without an entry keeps RowLook's default symbol and tone, yet still
// gets a cue and help from the switch in rowLook(), so a new kind needs attention in both places.
constexpr std::array<KindLook, 6> kindLooks { {
    { FocusItem::Kind::reminder, u"clock", Tone::amber },
    { FocusItem::Kind::risk, u"exclamationmark.triangle", Tone::recordRed },
    { FocusItem::Kind::question, u"questionmark.bubble", Tone::accent },
    { FocusItem::Kind::missingInfo, u"magnifyingglass", Tone::speakerThem },
    { FocusItem::Kind::advice, u"lightbulb", Tone::speakerYou },
    { FocusItem::Kind::alert, u"exclamationmark.triangle.fill", Tone::danger },
} };

} // namespace

RowLook rowLook(const FocusItem &item)
{
    RowLook look;
    for (const KindLook &entry : kindLooks) {
        if (entry.kind == item.kind) {
            look.leadingSymbol = QString::fromUtf16(entry.symbol);
            look.tone = entry.tone;
        }
    }
    switch (item.kind) {
    case FocusItem::Kind::reminder:
        if (item.meetingID) {
            look.trailingCue = u"tray.and.arrow.down"_s;
            look.help = u"Load this meeting's title, agenda and attendees into the call context"_s;
        } else {
            look.help = u"Upcoming meeting"_s;
            // This is the only branch that sets the tap; the others leave RowLook's default.
            look.tap = Tap::nothing;
        }
        break;
    case FocusItem::Kind::alert:
        look.trailingCue = u"xmark"_s;
        look.help = u"Dismiss"_s;
        break;
    // Risks, questions, missing information and advice share this branch.
    default:
        look.trailingCue = u"arrow.up.circle"_s;
        look.help = sendToAssistant;
        break;
    }
    return look;
}

std::optional<Dismiss> dismiss(const FocusItem &item)
{
    // Tested before the meeting ID, so an alert that carries one is cleared, not hidden. Any other
    // kind with an ID can be hidden, not only a reminder.
    if (item.kind == FocusItem::Kind::alert)
        return Dismiss { Dismiss::Action::clearAlert, u"Dismiss this alert"_s,
            u"Dismiss — the error is cleared, nothing else changes"_s };
    if (item.meetingID)
        return Dismiss { Dismiss::Action::hideMeeting, u"Hide "_s + item.title,
            u"Hide this meeting — it stays in your calendar"_s };
    // Tells FocusFacade::dismiss() that there is nothing to do for this item.
    return std::nullopt;
}

double cueOpacity(bool hovering)
{
    return hovering ? 1.0 : 0.4;
}

QString appliedMeetingTitle(const QString &fileName)
{
    QString title = fileName;
    // "Calendar · Weekly sync" becomes "Weekly sync", and a name without the marker comes back
    // unchanged. The removal edits the string in place, hence the copy.
    return title.remove(u"Calendar · "_s, Qt::CaseSensitive);
}

QString briefLineOrigin(const MeetingBrief::Line &line)
{
    if (line.readFor)
        return line.source + u" — "_s + *line.readFor;
    return line.source;
}

QString briefAccessibleLabel(const QList<MeetingBrief::Line> &lines)
{
    QStringList texts;
    for (const MeetingBrief::Line &line : lines)
        texts.append(line.text);
    // Lines "Budget due" and "Ann joins" read as "Brief: Budget due. Ann joins"; the full stops
    // separate the lines.
    return u"Brief: "_s + texts.join(u". "_s);
}

QString hiddenCountText(qsizetype count)
{
    return u"%1 hidden"_s.arg(count);
}

bool offersShowAll(qsizetype hiddenCount)
{
    return hiddenCount >= 2;
}

bool sectionShown(const SectionInput &input)
{
    // One true condition is enough: a single hidden meeting keeps the section up with no items, so
    // it can still be restored. A pending offer counts only while event prep is on.
    return input.focusItemCount > 0 || input.hiddenMeetingCount > 0 || input.meetingApplied
        || (input.eventPrepEnabled && input.prepOfferPending);
}

std::optional<QString> headerCount(qsizetype focusItemCount)
{
    // Zero yields no count at all, not the text "0".
    if (focusItemCount <= 0)
        return std::nullopt;
    return QString::number(focusItemCount);
}

} // namespace velmora::FocusRules
