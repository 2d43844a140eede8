#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace velmora {

// Facts about the machine the app runs on, read from the kernel at every call (nothing cached).
namespace SystemInfo {

// The CPUs this process may run on (its affinity mask, so taskset and container limits count);
// at least 1.
int logicalCPUCount();
// MemTotal of /proc/meminfo, else the physical pages times the page size; none when neither reads.
std::optional<quint64> physicalMemoryBytes();
// The CPU's marketing name ("AMD Ryzen 7 7840U w/ Radeon 780M Graphics"), empty when the kernel
// gives none (many ARM machines).
QString cpuBrandString();
// The instruction set extensions the kernel lets programs use ("avx2", "fma", ...): the "flags"
// of the first processor in /proc/cpuinfo; empty where it lists none (ARM kernels list "Features").
QByteArrayList cpuFlags();
// Seconds since boot, not counting time suspended (the monotonic clock).
double uptimeSeconds();

// The readers of the two /proc files, apart for tests.
// Bytes of the "MemTotal:" line (given in kB); none when the line is missing or malformed.
std::optional<quint64> memTotalFromMeminfo(const QByteArray &meminfo);
// The first "model name" value; else "Hardware", else "Processor" (older ARM kernels); trimmed.
QString cpuBrandFromCpuinfo(const QByteArray &cpuinfo);
// The first "flags" value, split at blanks.
QByteArrayList cpuFlagsFromCpuinfo(const QByteArray &cpuinfo);

} // namespace SystemInfo

} // namespace velmora
