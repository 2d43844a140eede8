#pragma once

#include <QString>

namespace velmora {

// How hot the machine runs, in four steps: the performance advice cools down from the two hottest.
enum class ThermalState { nominal, fair, serious, critical };

// Reads the kernel's thermal zones (/sys/class/thermal/thermal_zone*/temp and their trip
// points) and answers the hottest zone's state:
//   critical  at or above the zone's "critical" trip point (95 °C without one);
//   serious   at or above its "hot" or lowest "passive" trip point (85 °C without either);
//   fair      within 10 °C below that point;
//   nominal   otherwise, and when no zone can be read (containers, many VMs).
class ThermalStateReader final
{
public:
    explicit ThermalStateReader(QString root = QStringLiteral("/sys/class/thermal"));
    ThermalState current() const;

private:
    QString m_root;
};

} // namespace velmora
