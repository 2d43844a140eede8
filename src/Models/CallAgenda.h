#pragma once

#include <QList>
#include <QString>

#include <optional>

// The current call's agenda points, parsed from the calendar event's description, that the
// user ticks off. Not stored.
namespace velmora {

struct CallAgenda
{
    struct Item
    {
        // Position-based: 0 for the first point found, then 1, 2, …
        int id = 0;
        QString text;
        bool done = false;

        bool operator==(const Item &) const = default;
    };

    QList<Item> items;

    // The points under the first "agenda" / "agenda:" heading, up to an empty line or the next
    // heading; an empty agenda when there is no heading.
    static CallAgenda parse(const QString &eventDescription);
    // A copy with the `done` flag of every item with this id inverted.
    CallAgenda toggling(int id) const;
    // The first point not yet done.
    std::optional<int> currentID() const;

    bool operator==(const CallAgenda &) const = default;
};

} // namespace velmora
