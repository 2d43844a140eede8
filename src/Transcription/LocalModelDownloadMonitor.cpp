/*
 * Keeps the progress of one model download and turns a dense stream of reports into few change
 * signals. Each report hands its change to update(), which compares what a view would show with
 * what was last announced and lets the pace decide whether the difference goes out. A set fraction
 * marks a download as running: byte, check and conversion reports are dropped without one, so
 * report() or setFraction() has to come first. status() works out its text on demand from the
 * caller's time.
 */
#include "Transcription/LocalModelDownloadMonitor.h"

#include "Platform/Async/Clock.h"

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Rounds down, so that 100 shows only for a whole fraction: 0.999 gives 99.
int wholePercent(double fraction)
{
    return int(std::floor(std::clamp(fraction, 0.0, 1.0) * 100));
}

} // namespace

LocalModelDownloadMonitor::LocalModelDownloadMonitor(QObject *parent)
    : LocalModelDownloadMonitor(systemClock(), parent)
{ }

LocalModelDownloadMonitor::LocalModelDownloadMonitor(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_pace(clock)
{ }

LocalModelDownloadMonitor &LocalModelDownloadMonitor::shared()
{
    // Built by the first call and, as a QObject, bound to the thread that makes it, which
    // therefore has to be the main one.
    static LocalModelDownloadMonitor monitor;
    return monitor;
}

LocalModelDownloadMonitor::Step LocalModelDownloadMonitor::step() const
{
    if (!m_fraction)
        return Step::idle;
    if (m_checking)
        return Step::checking;
    return m_converting ? Step::converting : Step::downloading;
}

LocalModelDownloadMonitor::Shown LocalModelDownloadMonitor::shown() const
{
    Shown now;
    now.step = step();
    if (now.step == Step::idle)
        return now;
    now.bytesKnown = m_bytes.has_value();
    // A check shows neither a share nor a time left.
    if (now.step == Step::checking)
        return now;
    // Idle and checking have returned with -1 by now, so progress within a check announces
    // nothing.
    now.percent = wholePercent(*m_fraction);
    if (now.step == Step::downloading)
        now.timeLeft = statusLine(*m_fraction, m_estimate.secondsLeft);
    return now;
}

template<typename F> void LocalModelDownloadMonitor::update(Step next, F change)
{
    const Step before = step();
    // The old step's last state, held back by the pace, is seen before the new step.
    if (next != before && m_pace.holding() && shown() != m_announced) {
        // Has to precede change(): slots called directly by this signal still read the old step's
        // values from the getters.
        m_pace.allow(true);
        m_announced = shown();
        Q_EMIT fractionChanged();
    }
    change();
    const Shown now = shown();
    if (now == m_announced)
        return;
    const bool urgent = now.step != m_announced.step || (now.percent == 100 && m_announced.percent != 100);
    // When held back, m_announced keeps what views last saw, so a later update still finds the
    // difference.
    if (!m_pace.allow(urgent))
        return;
    m_announced = now;
    Q_EMIT fractionChanged();
}

void LocalModelDownloadMonitor::setFraction(std::optional<double> fraction)
{
    // Worked out before the change runs, which may clear m_converting; a fraction set during a
    // conversion leaves the step at converting.
    const Step next = !fraction ? Step::idle : m_converting ? Step::converting : Step::downloading;
    update(next, [&] {
        // The end of a check may be all that changes; the end of a download also clears its bytes.
        m_checking = false;
        if (!fraction) {
            m_bytes.reset();
            m_converting = false;
            m_estimate = {};
        }
        m_fraction = fraction;
    });
}

void LocalModelDownloadMonitor::reportBytes(qint64 received, qint64 total)
{
    if (!m_fraction || m_converting)
        return;
    // Within a step only the first counts change what is shown, since Shown records that bytes are
    // known and not how many.
    update(Step::downloading, [&] {
        m_checking = false;
        m_bytes = Bytes { std::max<qint64>(received, 0), std::max<qint64>(total, 0) };
    });
}

void LocalModelDownloadMonitor::report(double fraction, const QDateTime &now)
{
    if (!m_startedAt)
        m_startedAt = now;
    // A value that is not a number reads as no progress yet.
    const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    if (const int percent = wholePercent(clamped); percent != m_estimate.percent) {
        // Estimated once a percent, so that the time left does not waver between two of them, and
        // only from the first whole one: before it the pace is mostly the start's.
        const double elapsed = double(m_startedAt->msecsTo(now)) / 1000.0;
        m_estimate = { percent, std::nullopt, now };
        // At 0.25 after 30 s this gives 0.75 * 30 / 0.25 = 90 s. The percent test also keeps the
        // divisor off zero, and a time at or before the start yields no estimate.
        if (percent > 0 && elapsed > 0)
            m_estimate.secondsLeft = (1 - clamped) * elapsed / clamped;
    }
    setFraction(clamped);
}

void LocalModelDownloadMonitor::reportChecking(qint64 received)
{
    if (!m_fraction || m_converting)
        return;
    update(Step::checking, [&] {
        // Without a known total the fraction stays as it was; 300 of 1200 bytes sets it to 0.25.
        const qint64 total = m_bytes ? m_bytes->total : 0;
        m_bytes = Bytes { std::max<qint64>(received, 0), total };
        if (total > 0)
            m_fraction = std::clamp(double(m_bytes->received) / double(total), 0.0, 1.0);
        m_checking = true;
    });
}

void LocalModelDownloadMonitor::reportConverting(double fraction)
{
    if (!m_fraction)
        return;
    update(Step::converting, [&] {
        m_checking = false;
        m_converting = true;
        m_bytes.reset();
        m_fraction = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    });
}

std::optional<QString> LocalModelDownloadMonitor::status(const QDateTime &now) const
{
    if (!m_fraction)
        return std::nullopt;
    if (m_checking)
        return u"Checking the download…"_s;
    if (m_converting)
        return u"Converting the model… "_s + QString::number(wholePercent(*m_fraction)) + u"%"_s;
    // 90 s estimated 40 s ago reads as 50 s, and an overdue estimate stops at zero.
    std::optional<double> secondsLeft = m_estimate.secondsLeft;
    if (secondsLeft && m_estimate.at.isValid())
        secondsLeft = std::max(0.0, *secondsLeft - double(m_estimate.at.msecsTo(now)) / 1000.0);
    return statusLine(*m_fraction, secondsLeft);
}

QString LocalModelDownloadMonitor::statusLine(double fraction, std::optional<double> secondsLeft)
{
    const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    const QString text = QString::number(int(std::floor(clamped * 100))) + u"%"_s;
    // Whole, it has no time left to tell.
    if (!secondsLeft || !std::isfinite(*secondsLeft) || clamped >= 1)
        return text;
    if (*secondsLeft < 60)
        return text + u" · under a minute left"_s;
    // Rounded to the nearest minute: 89 s tells 1, 90 s tells 2.
    return text + u" · about "_s + QString::number(std::lround(*secondsLeft / 60)) + u" min left"_s;
}

} // namespace velmora
