#pragma once

#include "Models/AI/RolePosition.h"
#include "Models/DesignSystem/AppAppearance.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The texts and choices of the General settings page, its backlog prompt and the role write sheet.
namespace GeneralSettingsRules {

// One entry of a drop-down: a text and the value it selects, or a line between groups.
template<typename T> struct Choice
{
    QString text;
    T value {};
    bool divider = false;
    friend bool operator==(const Choice &, const Choice &) = default;
};

// Section captions that depend on nothing the page holds.
QString appearanceCaption();
QString setupGuideCaption();
QString roleCaption();
QString duringCallsCaption();
QString backgroundCaption();
// The reminders need a calendar grant; the switch and the lead time work without one.
QString remindersCaption(bool hasCalendarScope);

// "Auto (sunrise / sunset)", "Light", "Dark", in that order.
QList<Choice<AppAppearance::Value>> themeChoices();
QString themeLabel(AppAppearance appearance);

// The reading scales as percentages; a stored value between the steps shows its own percentage.
QList<Choice<double>> readingScaleChoices();
QString readingScaleLabel(double scale);

// "Not set" (an empty id: no role), a line, the catalogue's roles as labelled, a line, and
// "Write my own…" (the own role, "custom").
QList<Choice<QString>> roleChoices(const QList<RolePosition> &positions);
// The own role's text, else the catalogue label of the id, else "Not set" (no role, or an id the
// catalogue does not hold).
QString selectedRoleLabel(const std::optional<QString> &roleID, const QList<RolePosition> &positions);
// The own role's field shows only while the own role is chosen.
bool showsCustomRoleField(const std::optional<QString> &roleID);
// The picker's value for a role: the id, or empty for none; and back.
QString roleSelection(const std::optional<QString> &roleID);
std::optional<QString> roleFromSelection(const QString &selection);

// 1, 5, 10, 15 and 30 minutes before.
QList<Choice<int>> reminderLeadChoices();
// The option's text; any other value as "<n> min before".
QString reminderLeadLabel(int minutes);

// The account section's caption: signed out, an invitation to sign in; signed in, off by default,
// the past calls that stay here (when there are any), then what an upload carries. `siteAddress`
// is where the account's meetings can be read.
QString syncCaption(bool signedIn, int pastCallCount, const QString &siteAddress);
QString syncToggleHelp(bool signedIn);
// "Uploaded 4 past meetings."; empty when nothing was uploaded or no upload finished.
QString uploadResultLine(std::optional<int> uploaded);
// The site's host as shown in the caption ("brindove.app" for "https://brindove.app/").
QString siteAddressShown(const QString &siteURL);

// The backlog prompt's title, "Also upload 3 past calls?", which also names it for accessibility.
QString backlogPromptTitle(int count);

// The role write sheet's texts.
QString roleWriteTitle();
QString roleWriteCaption();
QString roleWritePlaceholder();

} // namespace GeneralSettingsRules

} // namespace velmora
