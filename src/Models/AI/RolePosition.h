#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace velmora {

// One role the app offers for the user's own part in meetings, with per-prompt advice.
struct RolePosition
{
    struct ButtonCell
    {
        QStringList skills; // "skills": carried with the file, not used for the preamble
        QString hint; // "hint": appended to the preamble for this prompt; empty adds nothing
        friend bool operator==(const ButtonCell &, const ButtonCell &) = default;
    };

    QString id; // "id": the value stored as the user's role
    QString label; // "label"
    QString symbol; // "symbol": the system symbol shown beside the label
    QHash<QString, ButtonCell> buttons; // "buttons": built-in prompt id → cell
    friend bool operator==(const RolePosition &, const RolePosition &) = default;
};

} // namespace velmora
