#pragma once

#include <QString>

namespace velmora {

// What turning meeting sync on means for the calls already saved here, naming everything an upload
// of one carries (MeetingSync::body): keep the two together.
namespace MeetingSyncBacklogConsent {

QString detail(int count);

} // namespace MeetingSyncBacklogConsent

} // namespace velmora
