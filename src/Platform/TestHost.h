#pragma once

namespace velmora::TestHost {

// True inside a test host: the test main sets VELMORA_UNDER_TEST before anything asks. Services
// that would reach the desktop (notifications, reminders) stay quiet there.
bool isActive();

} // namespace velmora::TestHost
