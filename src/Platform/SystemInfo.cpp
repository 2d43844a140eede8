#include "SystemInfo.h"

#include <QFile>
#include <QList>

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <limits>

namespace velmora::SystemInfo {

namespace {

QByteArray readProcFile(const char *path)
{
    // /proc files report a size of 0: read until the end.
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// "key<blanks>: value" of one /proc/cpuinfo line.
std::optional<QByteArray> cpuinfoValue(const QByteArray &line, const QByteArray &key)
{
    const qsizetype colon = line.indexOf(':');
    if (colon < 0 || line.left(colon).trimmed() != key)
        return std::nullopt;
    return line.mid(colon + 1).trimmed();
}

} // namespace

int logicalCPUCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(qMin<long>(online, std::numeric_limits<int>::max())) : 1;
}

std::optional<quint64> memTotalFromMeminfo(const QByteArray &meminfo)
{
    for (const QByteArray &line : meminfo.split('\n')) {
        if (!line.startsWith("MemTotal:"))
            continue;
        const QList<QByteArray> parts = line.mid(9).simplified().split(' ');
        bool ok = false;
        const qulonglong kilobytes = parts.value(0).toULongLong(&ok);
        if (!ok || kilobytes == 0 || kilobytes > std::numeric_limits<quint64>::max() / 1024)
            return std::nullopt;
        // The kernel always writes "kB"; anything else is not a line we understand.
        if (parts.size() > 1 && parts.at(1) != "kB")
            return std::nullopt;
        return quint64(kilobytes) * 1024;
    }
    return std::nullopt;
}

std::optional<quint64> physicalMemoryBytes()
{
    if (const std::optional<quint64> fromProc = memTotalFromMeminfo(readProcFile("/proc/meminfo")))
        return fromProc;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::nullopt;
    return quint64(pages) * quint64(pageSize);
}

QString cpuBrandFromCpuinfo(const QByteArray &cpuinfo)
{
    const QList<QByteArray> lines = cpuinfo.split('\n');
    for (const QByteArray &key : { QByteArray("model name"), QByteArray("Hardware"), QByteArray("Processor") }) {
        for (const QByteArray &line : lines) {
            if (const std::optional<QByteArray> value = cpuinfoValue(line, key); value && !value->isEmpty())
                return QString::fromUtf8(*value);
        }
    }
    return {};
}

QString cpuBrandString()
{
    return cpuBrandFromCpuinfo(readProcFile("/proc/cpuinfo"));
}

QByteArrayList cpuFlagsFromCpuinfo(const QByteArray &cpuinfo)
{
    for (const QByteArray &line : cpuinfo.split('\n')) {
        if (const std::optional<QByteArray> value = cpuinfoValue(line, "flags")) {
            const QByteArray flags = value->simplified();
            return flags.isEmpty() ? QByteArrayList() : flags.split(' ');
        }
    }
    return {};
}

QByteArrayList cpuFlags()
{
    return cpuFlagsFromCpuinfo(readProcFile("/proc/cpuinfo"));
}

double uptimeSeconds()
{
    timespec now {};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace velmora::SystemInfo
