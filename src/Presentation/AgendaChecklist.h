#pragma once

#include "Models/CallAgenda.h"

#include <QList>
#include <QString>

namespace velmora {

// What the agenda checklist on the notes tab shows of the call's agenda: the header's covered
// count and, per point, its state, tooltip and accessible value. Pure, so it is tested without a
// window.
struct AgendaChecklist
{
    enum class RowState { covered, current, open };

    struct Row
    {
        int id = 0;
        QString text;
        RowState state = RowState::open;

        // "covered", "current topic" or "not covered".
        QString accessibilityValue() const;
        QString toolTip() const;

        bool operator==(const Row &) const = default;
    };

    QList<Row> rows;
    int coveredCount = 0;

    // An agenda without points shows nothing at all.
    bool isVisible() const { return !rows.isEmpty(); }
    // "2 of 5", digits as they are, never a localized key.
    QString countText() const;
    // "Agenda, 2 of 5 covered".
    QString accessibilityLabel() const;

    static AgendaChecklist of(const CallAgenda &agenda);

    bool operator==(const AgendaChecklist &) const = default;
};

} // namespace velmora
