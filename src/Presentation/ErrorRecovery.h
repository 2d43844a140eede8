#pragma once

#include "Models/Onboarding/PermissionPrompt.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

namespace ErrorRecovery {

// The permission an error message is about, when it says one is missing: screen recording before
// the microphone when it names both.
std::optional<PermissionPrompt::Kind> permissionKind(const QString &message);

// The desktop settings panel that grants `kind`, as a program and its arguments; empty when the
// desktop has no such panel (screen capture is granted per use through the portal's own dialog).
QStringList settingsCommand(PermissionPrompt::Kind kind);

} // namespace ErrorRecovery

} // namespace velmora
