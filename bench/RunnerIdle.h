#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <thread>

namespace velmora::bench {

// The processor time every thread of process `pid` used so far, in ms, from the scheduler's counts.
inline double processCpuMs(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    double total = 0;
    for (const QString &thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + u'/' + thread + QStringLiteral("/schedstat"));
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return total;
}

// Returns once process `pid` used no processor time for 5 ms (2 s at most). ONNX Runtime's pool
// spins for some 60 ms after a run: a turn of ours on the same cores meanwhile would share one
// with it, and so would the next run of another runner.
inline void awaitProcessIdle(qint64 pid)
{
    double last = processCpuMs(pid);
    for (int look = 0; look < 400; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double now = processCpuMs(pid);
        if (now == last)
            return;
        last = now;
    }
}

} // namespace velmora::bench
