#pragma once

#include <QString>

namespace velmora::ContextPanelCopy {

// The message of the confirmation before a saved context set is deleted, for the number of
// prepared calendar meetings that use the set.
QString deleteSetWarning(int preparedMeetings);

} // namespace velmora::ContextPanelCopy
