#pragma once

#include "Models/UpcomingMeeting.h"

#include <QList>

namespace velmora {

// The meetings of both calendar suites as one list by start.
namespace MeetingCalendarMerge {

// Both lists by start (stable); a meeting that starts within 60 s of one kept before it under the
// same title (lower-cased, white space collapsed) folds into it, the copy with strictly more
// attendees winning; the first `limit` are kept.
QList<UpcomingMeeting> merge(
    const QList<UpcomingMeeting> &google, const QList<UpcomingMeeting> &microsoft, qsizetype limit);

} // namespace MeetingCalendarMerge

} // namespace velmora
