/*
 * Rates each thermal zone by comparing its temperature with limits taken from its own trip points,
 * and reports the worst rating. Nothing is cached: every current() call lists the zones and reads
 * their files again.
 */
#include "Platform/ThermalState.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Millidegrees Celsius from a sysfs file.
std::optional<qint64> readMillidegrees(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 value = file.read(64).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

ThermalState zoneState(const QDir &zone)
{
    const std::optional<qint64> temperature = readMillidegrees(zone.filePath(u"temp"_s));
    if (!temperature)
        return ThermalState::nominal;
    std::optional<qint64> critical;
    std::optional<qint64> serious;
    // Trip points are numbered from 0, so the first missing type file ends the list; 32 caps the
    // scan.
    for (int index = 0; index < 32; ++index) {
        QFile typeFile(zone.filePath(u"trip_point_%1_type"_s.arg(index)));
        if (!typeFile.open(QIODevice::ReadOnly))
            break;
        const QByteArray type = typeFile.read(32).trimmed();
        const std::optional<qint64> point = readMillidegrees(zone.filePath(u"trip_point_%1_temp"_s.arg(index)));
        // A limit of 0 or less would rate any warm zone as too hot, so that point is skipped and
        // the scan goes on.
        if (!point || *point <= 0)
            continue;
        if (type == "critical")
            critical = critical ? std::min(*critical, *point) : *point;
        else if (type == "hot" || type == "passive")
            serious = serious ? std::min(*serious, *point) : *point;
    }
    // The serious limit never exceeds the critical one. With a critical point of 80000 and no
    // other, both are 80000: fair starts at 70000 and the state goes straight from fair to
    // critical.
    const qint64 criticalPoint = critical.value_or(95000);
    const qint64 seriousPoint = std::min(serious.value_or(85000), criticalPoint);
    if (*temperature >= criticalPoint)
        return ThermalState::critical;
    if (*temperature >= seriousPoint)
        return ThermalState::serious;
    if (*temperature >= seriousPoint - 10000)
        return ThermalState::fair;
    return ThermalState::nominal;
}

} // namespace

ThermalStateReader::ThermalStateReader(QString root)
    : m_root(std::move(root))
{ }

ThermalState ThermalStateReader::current() const
{
    const QDir root(m_root);
    ThermalState hottest = ThermalState::nominal;
    // std::max relies on ThermalState being declared from coolest to hottest.
    for (const QString &name : root.entryList({ u"thermal_zone*"_s }, QDir::Dirs | QDir::NoDotAndDotDot))
        hottest = std::max(hottest, zoneState(QDir(root.filePath(name))));
    return hottest;
}

} // namespace velmora
