#pragma once

#include <QList>
#include <QString>
#include <QUuid>

namespace velmora {

// What a reflection after a call holds: its points, each a short title with the passage of the
// call it rests on, and how many duplicate points were dropped. The store keeps one; nothing
// fills it yet.
namespace PostCallReflection {

struct Point
{
    QUuid id;
    QString title;
    QString quote;

    bool operator==(const Point &) const = default;
};

struct Artefact
{
    // In display order; order counts for equality.
    QList<Point> points;
    qint64 duplicatesRemoved = 0;

    bool operator==(const Artefact &) const = default;
};

} // namespace PostCallReflection

} // namespace velmora
