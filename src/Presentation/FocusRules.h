#pragma once

#include "Models/FocusRanking.h"
#include "Models/MeetingBrief.h"

#include <QList>
#include <QString>

#include <optional>

// How the home screen's focus section draws its rows, brief lines, hidden meetings and the
// applied-meeting banner, decided without a window.
namespace velmora::FocusRules {

// The colour token a kind paints its icon and edge stripe in.
enum class Tone { amber, recordRed, accent, speakerThem, speakerYou, danger };

// What a tap on a row does.
enum class Tap { act, nothing };

struct RowLook
{
    QString leadingSymbol;
    Tone tone = Tone::amber;
    std::optional<QString> trailingCue;
    QString help;
    Tap tap = Tap::act;

    bool operator==(const RowLook &) const = default;
};

RowLook rowLook(const FocusItem &item);

// The row's dismiss button: clearing the alert, or hiding the meeting.
struct Dismiss
{
    enum class Action { clearAlert, hideMeeting };
    Action action = Action::clearAlert;
    QString accessibleName;
    QString help;

    bool operator==(const Dismiss &) const = default;
};

// None for a row without a dismiss button (the card kinds, a reminder without a meeting).
std::optional<Dismiss> dismiss(const FocusItem &item);

// The trailing cue's opacity: full under the pointer, dimmed otherwise.
double cueOpacity(bool hovering);

// The applied meeting's name as the banner shows it: every "Calendar · " taken out.
QString appliedMeetingTitle(const QString &fileName);

// Under a brief line: its source, with " — " and whom it was read for when that is known.
QString briefLineOrigin(const MeetingBrief::Line &line);
// The lines as one accessible element: "Brief: " and their texts joined by ". ".
QString briefAccessibleLabel(const QList<MeetingBrief::Line> &lines);

// "3 hidden".
QString hiddenCountText(qsizetype count);
// "Show all" only from two hidden meetings on.
bool offersShowAll(qsizetype hiddenCount);

// The section draws anything at all only while one of these holds.
struct SectionInput
{
    qsizetype focusItemCount = 0;
    qsizetype hiddenMeetingCount = 0;
    bool meetingApplied = false;
    bool eventPrepEnabled = true;
    bool prepOfferPending = false;
};
bool sectionShown(const SectionInput &input);
// The header's count: the focus items, never the hidden meetings; none without items.
std::optional<QString> headerCount(qsizetype focusItemCount);

} // namespace velmora::FocusRules
