#pragma once

#include "Models/AI/RolePosition.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

class UserDefaults;

// The roles of "role-matrix.json" and the role preamble of prompts.
namespace RoleSkillMatrix {

// "custom": a role the user describes in their own words ("skills.userCustomRole").
QString customRoleID();

// The positions of a "role-matrix.json" document, in file order. A document that is not an object
// with a "positions" array gives none; a position with a missing or mistyped key (its button
// cells included) is skipped on its own, so one bad entry does not lose every role.
QList<RolePosition> decode(const QByteArray &data);
// The file of a "Skills" folder; empty when it is missing or unusable.
QList<RolePosition> load(const QString &skillsDirectory);

// The shipped roles, read once.
const QList<RolePosition> &positions();

// The role preamble for the user's role and the prompt being built, or none.
std::optional<QString> guidance(
    const std::optional<QString> &roleID, const std::optional<QString> &promptID, const UserDefaults &defaults);
// The same over given roles and defaults.
std::optional<QString> guidance(const std::optional<QString> &roleID, const std::optional<QString> &promptID,
    const QList<RolePosition> &positions, const UserDefaults &defaults);

} // namespace RoleSkillMatrix

} // namespace velmora
