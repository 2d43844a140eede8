#include "AnswerFeedScroller.h"

#include "AnswerFeed.h"
#include "LiveScrollPolicy.h"

#include <QTimer>

#include <chrono>
#include <cmath>

namespace velmora {

namespace {

double steadyUptime()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

AnswerFeedScroller::AnswerFeedScroller(std::function<double()> uptime, QObject *parent)
    : QObject(parent)
    , m_uptime(uptime ? std::move(uptime) : std::function<double()>(&steadyUptime))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
}

AnswerFeedScroller::~AnswerFeedScroller() = default;

void AnswerFeedScroller::setFollowsLatest(bool follows)
{
    if (follows == m_followsLatest)
        return;
    m_followsLatest = follows;
    // The head pin moves the view away from the bottom itself: only the reader lets it go.
    if (!follows && !m_pinsHead)
        cancelPending();
    Q_EMIT followsLatestChanged(follows);
}

bool AnswerFeedScroller::offersJump(double distance) const
{
    return (m_pinsHead || !m_followsLatest) && distance > LiveScrollPolicy::nearBottomThreshold;
}

void AnswerFeedScroller::schedule(bool throttled)
{
    const std::optional<double> delay = AnswerFeed::automaticScrollDelay(
        m_followsLatest || m_pinsHead, throttled, m_pending.has_value(), m_lastScrollAt, m_uptime());
    if (!delay)
        return;
    if (!throttled)
        cancelPending();
    const quint64 generation = ++m_generation;
    m_pending = Pending { generation, *delay };
    // The sleep, then one more turn of the event loop so the layout of this change has settled.
    m_timer->disconnect(this);
    connect(m_timer, &QTimer::timeout, this,
        [this, generation] { QTimer::singleShot(0, this, [this, generation] { run(generation); }); });
    m_timer->start(int(std::ceil(*delay * 1000)));
}

void AnswerFeedScroller::answerChanged(bool streaming)
{
    if (streaming)
        schedule(true);
}

void AnswerFeedScroller::contentResized(bool streaming)
{
    schedule(streaming);
}

void AnswerFeedScroller::streamingChanged(bool streaming)
{
    if (!streaming) {
        m_pinsHead = false;
        schedule(false);
        return;
    }
    m_lastScrollAt.reset();
    cancelPending();
    // Pinned before letting go of the bottom, so that letting go does not cancel the pin.
    m_pinsHead = true;
    setFollowsLatest(false);
    Q_EMIT scrollToHeadRequested();
}

void AnswerFeedScroller::readerScrolled()
{
    if (!m_pinsHead)
        return;
    m_pinsHead = false;
    cancelPending();
}

void AnswerFeedScroller::promptSubmitted()
{
    m_pinsHead = false;
    setFollowsLatest(true);
    m_lastScrollAt.reset();
    schedule(false);
}

void AnswerFeedScroller::feedHidden()
{
    cancelPending();
}

void AnswerFeedScroller::jumpToLatest()
{
    m_pinsHead = false;
    cancelPending();
    setFollowsLatest(true);
    m_lastScrollAt.reset();
    Q_EMIT scrollToBottomRequested();
}

void AnswerFeedScroller::cancelPending()
{
    m_timer->stop();
    m_pending.reset();
    // A yield already queued sees a newer generation and ends without touching anything.
    ++m_generation;
}

void AnswerFeedScroller::run(quint64 generation)
{
    if (!m_pending || m_pending->generation != generation)
        return;
    // Following was given up meanwhile: its change already cleared the pending scroll.
    if (!m_followsLatest && !m_pinsHead)
        return;
    m_lastScrollAt = m_uptime();
    m_pending.reset();
    // A head that could not reach the top yet (too little below it) climbs as the answer grows.
    if (m_pinsHead)
        Q_EMIT scrollToHeadRequested();
    else
        Q_EMIT scrollToBottomRequested();
}

} // namespace velmora

#include "moc_AnswerFeedScroller.cpp"
