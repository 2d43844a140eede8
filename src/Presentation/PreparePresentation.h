#pragma once

#include "Models/RecapModel.h"
#include "Models/StructuredArtifact.h"
#include "Models/UpcomingMeeting.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace velmora {

// The home screen's rules over plain values: which calendar call becomes the hero card, which are
// listed for later today, the line under the screen's title and the commitments carried forward
// from the last call. "Now" is the screen's own, taken when it was shown; "calendar" is the time
// zone whose days count as today.
namespace PreparePresentation {

// A later-today row: dismissed meetings stay listed, struck through, so they can be restored.
struct LaterTodayItem
{
    UpcomingMeeting meeting;
    bool isDismissed = false;

    bool operator==(const LaterTodayItem &) const = default;
};

// Under way at `now`, or not started yet (a meeting starting exactly now is open).
bool isOpen(const UpcomingMeeting &meeting, const QDateTime &now);

// The earliest open meeting not dismissed, on any day; the first in list order among equal starts.
std::optional<UpcomingMeeting> hero(
    const QList<UpcomingMeeting> &meetings, const QSet<QString> &dismissed, const QDateTime &now);
// The open meetings of today other than the hero, earliest first (equal starts in list order),
// each flagged when dismissed.
QList<LaterTodayItem> laterToday(const QList<UpcomingMeeting> &meetings, const std::optional<UpcomingMeeting> &hero,
    const QDateTime &now, const QSet<QString> &dismissed, const QTimeZone &calendar);
// "nothing scheduled", "no calls left today", or the count of today's open calls and what the
// next one does: "2 calls · next in 45 minutes".
QString headerLine(const QList<UpcomingMeeting> &meetings, const QSet<QString> &dismissed, const QDateTime &now,
    const QTimeZone &calendar);
// The last artefact's action rows that are not filed as tracked tasks yet, each keeping its
// position among all rows as its id.
QList<RecapModel::Commitment> carriedForward(const std::optional<StructuredArtifact> &artifact);

// A time of day on the home screen: "HH:mm" in the user's time zone.
QString timeText(const QDateTime &moment);
// The first four attendees joined with ", ", then " +" and how many more there are.
QString attendeeLine(const QStringList &attendees);
// The carried-forward section's note: how many further commitments wait; none for a single one.
std::optional<QString> carriedForwardNote(qsizetype commitments);
// The owner, then the due text: "Dana · suggested Friday", "Unassigned · No date".
QString commitmentCaption(const RecapModel::Commitment &commitment);
// The accessible name of a later-today row's dismiss button.
QString dismissLabel(const UpcomingMeeting &meeting);

// How many context files and folders the home screen lists; the rest go unmentioned.
inline constexpr qsizetype shownContextFiles = 4;
inline constexpr qsizetype shownContextFolders = 2;

} // namespace PreparePresentation

} // namespace velmora
