#pragma once

// The store's context, calendar, account, workspace, saved-call and navigation fields.

#include "AppStateRecords.h"

#include <QProperty>

namespace velmora {

struct AppStateContextState
{
};

} // namespace velmora
