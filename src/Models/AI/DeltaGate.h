#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace velmora {

// Sits between a model's stream of text deltas and the caller's delta callback during one
// request that may read connectors: the start of each line is held until it is clear whether the
// line is a read request ("⟦read:…"), request lines never reach the caller, and everything else is
// forwarded as soon as it is decided. Once cancelled it forwards nothing more. Deltas may arrive on
// any thread; every operation runs under one recursive lock, and `forward` is called with it held
// (so the callback must not wait on work that needs the gate: the store's only posts).
class DeltaGate final
{
public:
    using Forward = std::function<void(const QString &)>;

    enum class Line { prefix, content, request };

    explicit DeltaGate(Forward forward);
    Q_DISABLE_COPY_MOVE(DeltaGate)

    // Before each model pass; it never clears a cancellation.
    void beginResponse(bool detectToolRequest);
    void accept(const QString &delta);
    // The pass ended with an answer: held line breaks and a held line start are forwarded,
    // unless the current line is a request.
    void flush();
    void cancel();
    // The gateway's own text (its fallback answer): drops what is held and forwards `text`.
    void emitReplacingHeld(const QString &text);

    // Runs `work` under the gate's lock unless the gate is cancelled; whether it ran.
    bool runUnlessCancelled(const std::function<void()> &work);

    // What was forwarded since the last beginResponse().
    QString visible() const;
    bool isCancelled() const;

private:
    void forwardText(const QString &text);

    mutable std::recursive_mutex m_lock;
    Forward m_forward;
    Line m_line = Line::prefix;
    QString m_prefix;
    QString m_separators;
    bool m_detectRequests = true;
    // A request line ended with "\r" at the end of a delta: a "\n" opening the next one is the
    // other half of its line break.
    bool m_requestBreakOpen = false;
    bool m_cancelled = false;
    // What was forwarded, delta by delta: the lock keeps references, visible() joins them outside it.
    QStringList m_visible;
};

} // namespace velmora
