#pragma once

#include "Models/AI/AnswerStyle.h"
#include "Models/AI/RolePosition.h"
#include "Models/CallTheme.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The texts, icons and menu entries of the copilot block's skill-pack, own-role and
// add-counterpart chips and of the counterpart tokens under them.
namespace CopilotChipRules {

// One entry of a chip's pop-up menu: a checkable choice with its icon, or a line between groups.
template<typename T> struct MenuChoice
{
    QString text;
    QString symbol;
    T value {};
    bool checked = false;
    bool divider = false;
    friend bool operator==(const MenuChoice &, const MenuChoice &) = default;
};

// Skill-pack chip. Auto mode is no pinned theme.
QString themeChipText(CallTheme active, bool isAuto);
// Pinned, why the theme was detected (the first four signals), or that nothing pinned it.
QString themeHelp(CallTheme active, bool isAuto, const QStringList &signals);
// "Answer style": the four styles in order, the current one checked.
QString answerStyleTitle();
QList<MenuChoice<AnswerStyle>> answerStyleChoices(AnswerStyle current);
QString socraticModeTitle();
QString answerPlainlyTitle();
// "Call theme": "Auto-detect" (no pin), a line, then every theme in declaration order. Only the
// pin carries the check: in auto mode that is "Auto-detect", never the detected theme.
QString callThemeTitle();
QList<MenuChoice<std::optional<CallTheme>>> callThemeChoices(std::optional<CallTheme> pinned);

// Own-role chip. The custom label is the stored own-role text trimmed, cut to 27 characters and
// "…" from 29 characters on; none for a blank text.
std::optional<QString> customLabel(const std::optional<QString> &storedCustomRole);
struct RoleChipLabel
{
    QString symbol;
    // Drawn in the accent colour (the own role or a listed position is selected), else tertiary.
    bool accented = false;
    QString text;
    friend bool operator==(const RoleChipLabel &, const RoleChipLabel &) = default;
};
RoleChipLabel roleChipLabel(const std::optional<QString> &roleID, const QList<RolePosition> &positions,
    const std::optional<QString> &customLabel);
// "Your role": "No role", a line, the positions in list order and, with a custom label, a line and
// the own role ("custom"). Only the entry equal to `roleID` is checked: an unknown id checks none.
QString yourRoleTitle();
QList<MenuChoice<std::optional<QString>>> roleChoices(const std::optional<QString> &roleID,
    const QList<RolePosition> &positions, const std::optional<QString> &customLabel);
QString editRoleTitle(bool hasCustomLabel);

// Add-counterpart chip: the positions whose label is not listed yet (exact comparison), in order.
QList<RolePosition> addablePositions(const QList<RolePosition> &positions, const QStringList &counterparts);
// The chip's caption: "Add" once someone is listed, none before.
QString addChipCaption(const QStringList &counterparts);
QString otherSpecialisationTitle();

// Counterpart tokens.
QString tokenHelp(const QString &label);
QString removeTokenName(const QString &label);
// "Clear" follows two or more tokens.
bool showsClear(const QStringList &counterparts);

} // namespace CopilotChipRules

} // namespace velmora
