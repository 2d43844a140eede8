#pragma once

#include <QObject>

#include <functional>
#include <optional>

class QTimer;

namespace velmora {

// When the answer feed scrolls by itself. It follows the newest text while the reader stays at
// the bottom, at most once per 0.08 s while an answer streams; it lets go of the bottom and pins
// the head of a new answer to the top when streaming begins (a new answer replacing one still
// streaming too), and keeps it pinned while the answer grows until the reader scrolls; a
// submitted prompt and the jump button follow again. The view tells it what changed and
// performs the scrolls it asks for.
class AnswerFeedScroller final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AnswerFeedScroller)

public:
    // `uptime`: monotonic seconds; the process's steady clock when none.
    explicit AnswerFeedScroller(std::function<double()> uptime = {}, QObject *parent = nullptr);
    ~AnswerFeedScroller() override;

    bool followsLatest() const { return m_followsLatest; }
    // The reader reached or left the bottom (the position observer); leaving cancels a pending
    // scroll, unless it is the pinned head's.
    void setFollowsLatest(bool follows);
    // The streaming answer's head is held at the top (as near as the content's height allows).
    bool pinsHead() const { return m_pinsHead; }
    // Whether the jump button shows, with the content's bottom `distance` pixels below the view's:
    // only with newer content below, and not while following it.
    bool offersJump(double distance) const;
    std::optional<double> lastAutomaticScrollAt() const { return m_lastScrollAt; }
    bool hasPendingScroll() const { return m_pending.has_value(); }
    // The delay the pending scroll was scheduled with, in seconds.
    std::optional<double> pendingDelay() const { return m_pending ? std::optional(m_pending->delay) : std::nullopt; }

    // One automatic scroll to the bottom, throttled or at once.
    void schedule(bool throttled);
    // The live answer's text changed.
    void answerChanged(bool streaming);
    // The content's height changed: what is followed (the bottom, or the pinned head) is kept in view.
    void contentResized(bool streaming);
    // Streaming began (or a new answer replaced one still streaming), or ended.
    void streamingChanged(bool streaming);
    // The reader moved the view (wheel, keys, the scroll bar): a pinned head is let go.
    void readerScrolled();
    // A prompt was submitted (a blank one too).
    void promptSubmitted();
    // The feed went away or gave way to the empty state.
    void feedHidden();
    // The jump button: follow again and go to the bottom at once.
    void jumpToLatest();

Q_SIGNALS:
    void followsLatestChanged(bool follows);
    // Scroll the bottom row to the bottom edge, with no animation.
    void scrollToBottomRequested();
    // Scroll the row above the live exchange to the top edge.
    void scrollToHeadRequested();

private:
    struct Pending
    {
        quint64 generation;
        double delay;
    };

    void cancelPending();
    void run(quint64 generation);

    std::function<double()> m_uptime;
    bool m_followsLatest = true;
    bool m_pinsHead = false;
    std::optional<double> m_lastScrollAt;
    std::optional<Pending> m_pending;
    quint64 m_generation = 0;
    QTimer *m_timer;
};

} // namespace velmora
