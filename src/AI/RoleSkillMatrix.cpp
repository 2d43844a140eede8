/*
 * Reads role descriptions from JSON and turns a chosen role into a preamble for prompts. load
 * feeds the file's bytes to decode, which builds each position through decodePosition and
 * decodeCell; positions keeps the result for the process. guidance looks a role up in that list,
 * or takes the user's own wording from the settings, and adds the hint stored for the prompt.
 * Unreadable input and unknown roles give an empty list or no preamble rather than an error.
 */
#include "RoleSkillMatrix.h"

#include "AI/SkillResources.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace velmora::RoleSkillMatrix {

namespace {

std::optional<QString> stringField(const QJsonObject &object, const QString &key)
{
    // A missing key yields an undefined value, which fails the string test just as a number would;
    // an empty string is accepted.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<RolePosition::ButtonCell> decodeCell(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue skills = object.value(u"skills"_s);
    const std::optional<QString> hint = stringField(object, u"hint"_s);
    // Both keys are required, but the array may be empty and the hint may be "", which guidance
    // then leaves out.
    if (!skills.isArray() || !hint)
        return std::nullopt;
    RolePosition::ButtonCell cell { {}, *hint };
    for (const QJsonValue &skill : skills.toArray()) {
        // One entry of another type rejects the whole cell, and through decodePosition the whole
        // position.
        if (!skill.isString())
            return std::nullopt;
        cell.skills.append(skill.toString());
    }
    return cell;
}

std::optional<RolePosition> decodePosition(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<QString> id = stringField(object, u"id"_s);
    const std::optional<QString> label = stringField(object, u"label"_s);
    const std::optional<QString> symbol = stringField(object, u"symbol"_s);
    const QJsonValue buttons = object.value(u"buttons"_s);
    if (!id || !label || !symbol || !buttons.isObject())
        return std::nullopt;
    RolePosition position { *id, *label, *symbol, {} };
    const QJsonObject cells = buttons.toObject();
    for (auto it = cells.begin(); it != cells.end(); ++it) {
        std::optional<RolePosition::ButtonCell> cell = decodeCell(it.value());
        if (!cell)
            return std::nullopt;
        // The key is the prompt ID that guidance later looks up.
        position.buttons.insert(it.key(), *std::move(cell));
    }
    return position;
}

} // namespace

QString customRoleID()
{
    return u"custom"_s;
}

QList<RolePosition> decode(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonValue positions = document.object().value(u"positions"_s);
    if (!positions.isArray())
        return {};
    QList<RolePosition> decoded;
    for (const QJsonValue &value : positions.toArray()) {
        if (std::optional<RolePosition> position = decodePosition(value))
            decoded.append(*std::move(position));
    }
    return decoded;
}

QList<RolePosition> load(const QString &skillsDirectory)
{
    QFile file(QDir(skillsDirectory).filePath(u"role-matrix.json"_s));
    // A file that can't be opened gives the same empty list as one without usable positions.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return decode(file.readAll());
}

const QList<RolePosition> &positions()
{
    // The first call fills the list, and C++ makes that initialisation thread-safe. An empty
    // result is kept too, so a file that appears later is not read until the next start.
    static const QList<RolePosition> roles = [] {
        const std::optional<QString> directory = SkillResources::skillsDirectory();
        return directory ? load(*directory) : QList<RolePosition>();
    }();
    return roles;
}

std::optional<QString> guidance(
    const std::optional<QString> &roleID, const std::optional<QString> &promptID, const UserDefaults &defaults)
{
    return guidance(roleID, promptID, positions(), defaults);
}

std::optional<QString> guidance(const std::optional<QString> &roleID, const std::optional<QString> &promptID,
    const QList<RolePosition> &positions, const UserDefaults &defaults)
{
    if (!roleID)
        return std::nullopt;
    // Tested before the list is searched, so a position whose id is "custom" would not be reached.
    if (*roleID == customRoleID()) {
        // An unset or blank description gives no preamble, instead of a sentence with a gap in it.
        const QString custom = text::trimmed(defaults.string(u"skills.userCustomRole"_s).value_or(QString()));
        if (custom.isEmpty())
            return std::nullopt;
        return u"ROLE — The user describes their role as: "_s + custom
            + u". Frame every output for that role's work."_s;
    }
    // With duplicate ids the first in list order wins. An id found nowhere gives no preamble, not
    // a default role.
    const auto position = std::find_if(
        positions.begin(), positions.end(), [&](const RolePosition &candidate) { return candidate.id == *roleID; });
    if (position == positions.end())
        return std::nullopt;
    QString preamble = u"ROLE — The user is a "_s + position->label + u". Frame every output for that role's work."_s;
    if (promptID) {
        // An unknown prompt or an empty hint leaves the general sentence as it is. With the label
        // "Designer" and the hint "Focus on layout.", the result ends "for that role's work. Focus
        // on layout."
        const auto cell = position->buttons.constFind(*promptID);
        if (cell != position->buttons.constEnd() && !cell->hint.isEmpty())
            preamble += u' ' + cell->hint;
    }
    return preamble;
}

} // namespace velmora::RoleSkillMatrix
