#include "Presentation/CopilotChipRules.h"

#include "AI/RoleSkillMatrix.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::CopilotChipRules {

namespace {

// The help names at most this many of the words that picked the theme.
constexpr qsizetype shownSignals = 4;
// A custom label this long or longer is cut.
constexpr qsizetype customLabelCutAt = 29;
constexpr qsizetype customLabelKept = 27;

const QString &noRoleSymbol()
{
    static const QString symbol = u"person.crop.circle.dashed"_s;
    return symbol;
}

const QString &customRoleSymbol()
{
    static const QString symbol = u"person.crop.circle.badge.plus"_s;
    return symbol;
}

const RolePosition *selectedPosition(const std::optional<QString> &roleID, const QList<RolePosition> &positions)
{
    if (!roleID)
        return nullptr;
    const auto found = std::find_if(
        positions.cbegin(), positions.cend(), [&](const RolePosition &position) { return position.id == *roleID; });
    return found == positions.cend() ? nullptr : &*found;
}

} // namespace

QString themeChipText(CallTheme active, bool isAuto)
{
    return isAuto ? u"Auto · "_s + active.label() : active.label();
}

QString themeHelp(CallTheme active, bool isAuto, const QStringList &signals)
{
    if (!isAuto)
        return active.label() + u" — pinned for this call. Tap to change or auto-detect."_s;
    if (signals.isEmpty())
        return u"Auto-detected from the goal and transcript — tap to pin a skill pack"_s;
    return u"Auto · "_s + active.label() + u" — because: "_s + signals.mid(0, shownSignals).join(u", "_s)
        + u". Tap to pin a different skill pack."_s;
}

QString answerStyleTitle()
{
    return u"Answer style"_s;
}

QList<MenuChoice<AnswerStyle>> answerStyleChoices(AnswerStyle current)
{
    static const std::pair<AnswerStyle::Value, const char16_t *> styles[] = {
        { AnswerStyle::standard, u"Standard" },
        { AnswerStyle::concise, u"Concise" },
        { AnswerStyle::explanatory, u"Explanatory" },
        { AnswerStyle::formal, u"Formal" },
    };
    QList<MenuChoice<AnswerStyle>> choices;
    for (const auto &[style, text] : styles)
        choices.append({ .text = QString::fromUtf16(text), .value = style, .checked = current == style });
    return choices;
}

QString socraticModeTitle()
{
    return u"Socratic mode"_s;
}

QString answerPlainlyTitle()
{
    // The shortcut is the main window's command (Ctrl+Shift+A), written as this desktop names it.
    return u"Answer plainly next  "_s + PlatformWording::commandKey() + u"+Shift+A"_s;
}

QString callThemeTitle()
{
    return u"Call theme"_s;
}

QList<MenuChoice<std::optional<CallTheme>>> callThemeChoices(std::optional<CallTheme> pinned)
{
    QList<MenuChoice<std::optional<CallTheme>>> choices;
    choices.append({ .text = u"Auto-detect"_s, .symbol = u"wand.and.stars"_s, .checked = !pinned });
    choices.append({ .divider = true });
    for (const CallTheme theme : CallTheme::allCases())
        choices.append({ .text = theme.label(),
            .symbol = theme.symbol(),
            .value = theme,
            .checked = pinned && pinned->value == theme.value });
    return choices;
}

std::optional<QString> customLabel(const std::optional<QString> &storedCustomRole)
{
    const QString trimmed = text::trimmed(storedCustomRole.value_or(QString()));
    if (trimmed.isEmpty())
        return std::nullopt;
    if (text::characterCount(trimmed) < customLabelCutAt)
        return trimmed;
    return text::prefixCharacters(trimmed, customLabelKept) + u"…"_s;
}

RoleChipLabel roleChipLabel(const std::optional<QString> &roleID, const QList<RolePosition> &positions,
    const std::optional<QString> &customLabel)
{
    if (roleID == RoleSkillMatrix::customRoleID())
        return { .symbol = customRoleSymbol(), .accented = true, .text = customLabel.value_or(u"Role"_s) };
    if (const RolePosition *position = selectedPosition(roleID, positions))
        return { .symbol = position->symbol, .accented = true, .text = position->label };
    return { .symbol = noRoleSymbol(), .accented = false, .text = u"Role"_s };
}

QString yourRoleTitle()
{
    return u"Your role"_s;
}

QList<MenuChoice<std::optional<QString>>> roleChoices(const std::optional<QString> &roleID,
    const QList<RolePosition> &positions, const std::optional<QString> &customLabel)
{
    QList<MenuChoice<std::optional<QString>>> choices;
    choices.append({ .text = u"No role"_s, .symbol = noRoleSymbol(), .checked = !roleID });
    choices.append({ .divider = true });
    for (const RolePosition &position : positions)
        choices.append({ .text = position.label,
            .symbol = position.symbol,
            .value = position.id,
            .checked = roleID == position.id });
    if (customLabel) {
        const QString custom = RoleSkillMatrix::customRoleID();
        choices.append({ .divider = true });
        choices.append(
            { .text = *customLabel, .symbol = customRoleSymbol(), .value = custom, .checked = roleID == custom });
    }
    return choices;
}

QString editRoleTitle(bool hasCustomLabel)
{
    return hasCustomLabel ? u"Edit your role…"_s : u"Write your own…"_s;
}

QList<RolePosition> addablePositions(const QList<RolePosition> &positions, const QStringList &counterparts)
{
    QList<RolePosition> addable;
    for (const RolePosition &position : positions)
        if (!counterparts.contains(position.label, Qt::CaseSensitive))
            addable.append(position);
    return addable;
}

QString addChipCaption(const QStringList &counterparts)
{
    return counterparts.isEmpty() ? QString() : u"Add"_s;
}

QString otherSpecialisationTitle()
{
    return u"Other specialisation…"_s;
}

QString tokenHelp(const QString &label)
{
    return label + u" is on this call"_s;
}

QString removeTokenName(const QString &label)
{
    return u"Remove "_s + label + u" from this call"_s;
}

bool showsClear(const QStringList &counterparts)
{
    return counterparts.size() >= 2;
}

} // namespace velmora::CopilotChipRules
