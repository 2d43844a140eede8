#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The meeting column's tabs, in the order the strip shows them.
enum class MeetingTab { notes, transcript, summary };

namespace MeetingTabs {

QList<MeetingTab> all();
QString rawValue(MeetingTab tab);
// Exactly the three raw values, case-sensitive; anything else is none.
std::optional<MeetingTab> fromRawValue(const QString &raw);
QString title(MeetingTab tab);
// "meeting.tab." and the raw value.
QString identifier(MeetingTab tab);

} // namespace MeetingTabs

} // namespace velmora
