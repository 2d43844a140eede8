#include "Transcription/LocalModelDownloadMonitor.h"

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

LocalModelDownloadMonitor::LocalModelDownloadMonitor(QObject *parent)
    : QObject(parent)
{ }

LocalModelDownloadMonitor &LocalModelDownloadMonitor::shared()
{
    static LocalModelDownloadMonitor monitor;
    return monitor;
}

void LocalModelDownloadMonitor::setFraction(std::optional<double> fraction)
{
    // The end of a check may be all that changes.
    const bool checked = std::exchange(m_checking, false);
    // The end of a download also clears its bytes, which may be all that changes.
    if (fraction == m_fraction && (fraction || !m_bytes) && !checked)
        return;
    if (!fraction) {
        m_bytes.reset();
        m_converting = false;
    }
    m_fraction = fraction;
    Q_EMIT fractionChanged();
}

void LocalModelDownloadMonitor::reportBytes(qint64 received, qint64 total)
{
    if (!m_fraction || m_converting)
        return;
    const Bytes bytes { std::max<qint64>(received, 0), std::max<qint64>(total, 0) };
    const bool checked = std::exchange(m_checking, false);
    if (m_bytes == bytes && !checked)
        return;
    m_bytes = bytes;
    Q_EMIT fractionChanged();
}

void LocalModelDownloadMonitor::report(double fraction, const QDateTime &now)
{
    if (!m_startedAt)
        m_startedAt = now;
    // A value that is not a number reads as no progress yet.
    setFraction(std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0));
}

void LocalModelDownloadMonitor::reportChecking(qint64 received)
{
    if (!m_fraction || m_converting)
        return;
    const qint64 total = m_bytes ? m_bytes->total : 0;
    m_bytes = Bytes { std::max<qint64>(received, 0), total };
    if (total > 0)
        m_fraction = std::clamp(double(m_bytes->received) / double(total), 0.0, 1.0);
    m_checking = true;
    Q_EMIT fractionChanged();
}

void LocalModelDownloadMonitor::reportConverting(double fraction)
{
    if (!m_fraction)
        return;
    const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    if (m_converting && clamped == *m_fraction)
        return;
    m_checking = false;
    m_converting = true;
    m_bytes.reset();
    m_fraction = clamped;
    Q_EMIT fractionChanged();
}

std::optional<QString> LocalModelDownloadMonitor::status(const QDateTime &now) const
{
    if (!m_fraction)
        return std::nullopt;
    if (m_checking)
        return u"Checking the download…"_s;
    if (m_converting)
        return u"Converting the model… "_s + QString::number(int(std::floor(*m_fraction * 100))) + u"%"_s;
    std::optional<double> secondsLeft;
    if (m_startedAt) {
        const double elapsed = double(m_startedAt->msecsTo(now)) / 1000.0;
        if (*m_fraction > 0 && elapsed > 0)
            secondsLeft = (1 - *m_fraction) * elapsed / *m_fraction;
    }
    return statusLine(*m_fraction, secondsLeft);
}

QString LocalModelDownloadMonitor::statusLine(double fraction, std::optional<double> secondsLeft)
{
    const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    const QString text = QString::number(int(std::floor(clamped * 100))) + u"%"_s;
    if (!secondsLeft || !std::isfinite(*secondsLeft))
        return text;
    if (*secondsLeft < 60)
        return text + u" · under a minute left"_s;
    return text + u" · about "_s + QString::number(std::lround(*secondsLeft / 60)) + u" min left"_s;
}

} // namespace velmora
