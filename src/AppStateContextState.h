#pragma once

// The store's context, calendar, account, workspace, saved-call and navigation fields.

#include "AppStateRecords.h"

#include <QProperty>

namespace velmora {

struct AppStateContextState
{
    // Raised by every account-context change, so owner-scoped views recompute.
    QProperty<quint64> accountDataOwnerRevision{0};
};

} // namespace velmora
