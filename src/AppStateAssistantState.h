#pragma once

// The store's assistant, copilot and live-watch fields.

#include "AppStateRecords.h"

#include <QProperty>

namespace velmora {

struct AppStateAssistantState
{
};

} // namespace velmora
