#include "Diagnostics/CPUSampler.h"

#include <QFile>
#include <QTimer>

#include <unistd.h>

namespace velmora {

CPUSampler::CPUSampler(std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
    , m_interval(interval)
    , m_timer(new QTimer(this))
{
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, &CPUSampler::sample);
}

CPUSampler::~CPUSampler() = default;

void CPUSampler::start()
{
    stop();
    m_lastCPU = processCPUSeconds();
    m_lastWall = std::chrono::steady_clock::now();
    m_timer->start(m_interval);
}

void CPUSampler::stop()
{
    m_timer->stop();
    m_lastCPU.reset();
}

bool CPUSampler::isRunning() const
{
    return m_timer->isActive();
}

void CPUSampler::sample()
{
    const std::optional<double> cpu = processCPUSeconds();
    const auto wall = std::chrono::steady_clock::now();
    const double window = std::chrono::duration<double>(wall - m_lastWall).count();
    if (cpu && m_lastCPU && window > 0 && onSample)
        onSample(100.0 * (*cpu - *m_lastCPU) / window, window);
    m_lastCPU = cpu;
    m_lastWall = wall;
}

std::optional<double> CPUSampler::processCPUSeconds()
{
    QFile file(QStringLiteral("/proc/self/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // After the name: state is field 3, utime field 14, stime field 15 (1-based, whole line).
    if (fields.size() < 13)
        return std::nullopt;
    bool okUser = false, okSystem = false;
    const double user = fields[11].toDouble(&okUser);
    const double system = fields[12].toDouble(&okSystem);
    const long ticks = sysconf(_SC_CLK_TCK);
    if (!okUser || !okSystem || ticks <= 0)
        return std::nullopt;
    return (user + system) / double(ticks);
}

} // namespace velmora
