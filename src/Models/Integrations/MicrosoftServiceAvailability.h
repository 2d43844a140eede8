#pragma once

#include "Models/Integrations/MicrosoftAccountKind.h"
#include "Models/Integrations/MicrosoftService.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// Whether one Microsoft service can be used with one kind of account.
enum class MicrosoftServiceAvailability {
    available,
    needsWorkOrSchoolAccount,
    needsAdminApproval,
};

MicrosoftServiceAvailability microsoftServiceAvailability(MicrosoftService service, MicrosoftAccountKind kind);

// The requestable services an account of this kind can ask for: for a personal account those
// among files, oneNote, calendar, mail and tasks; for any other kind every requestable service.
QList<MicrosoftService> microsoftRequestableServices(MicrosoftAccountKind kind);

// "Personal Microsoft account. " + the requestable services a personal account cannot use +
// " need a work or school account."; none unless the kind is personal and such services exist.
std::optional<QString> microsoftAccountNote(MicrosoftAccountKind kind);

} // namespace velmora
