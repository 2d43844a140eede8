#include "Models/UpcomingMeeting.h"

// A plain value: memberwise creation and field-by-field equality live in the header.
