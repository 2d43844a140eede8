#pragma once

#include "Models/Integrations/MicrosoftService.h"

#include <QSet>

namespace velmora {

class UserDefaults;

// The Microsoft 365 services the next connection asks for, under "microsoft.enabledServices".
namespace MicrosoftGrantStore {

// The stored selection; the services a user may consent to alone when nothing is stored.
QSet<MicrosoftService> enabledServices(const UserDefaults &defaults);
// Stored as an array of raw values in ascending order.
void setEnabledServices(const QSet<MicrosoftService> &services, UserDefaults &defaults);

} // namespace MicrosoftGrantStore

} // namespace velmora
