#pragma once

#include "AppState/StoreArea.h"
#include "Audio/AudioChunkBuffer.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class LiveAudioCaptureGate;
class SessionAudioRecorder;

namespace appstate {

class StoreTestSeam;
struct AccountOperationContext;

// What the retained audio needs of the rest of the store.
struct RetainedAudioContext
{
    // The gate the capture thread appends under: samples are kept only while it accepts.
    std::function<std::shared_ptr<LiveAudioCaptureGate>()> captureGate;
};

// The far side's audio the store keeps during a call for the post-call passes: the recorder, when
// and for which account the retention began, whether its timeline broke (a pause or a route
// switch), the revision post-call work checks to see the audio changed, and the seconds held once
// the call stopped (published). The recorder and the retention serial are shared with the capture
// thread's observers; everything else is main-thread state.
class RetainedAudio final : public StoreArea
{
public:
    explicit RetainedAudio(RetainedAudioContext context);
    ~RetainedAudio();

    const StoreProperty<int> &seconds() const { return m_seconds; }
    const std::shared_ptr<SessionAudioRecorder> &recorder() const { return m_recorder; }
    const std::optional<QDateTime> &start() const { return m_start; }
    const std::optional<QString> &accountScopeID() const { return m_accountScopeID; }
    const std::optional<quint64> &accountLifecycleRevision() const { return m_accountLifecycleRevision; }
    bool timelineDiscontinuous() const { return m_timelineDiscontinuous; }
    quint64 revision() const { return m_revision; }
    // Whether the audio was kept for this account scope and lifecycle.
    bool heldFor(const std::optional<QString> &accountScopeID, quint64 lifecycleRevision) const;
    bool heldFor(const AccountOperationContext &account) const;

    // A fresh retention from `start` for the account: a new revision, an empty recorder, an
    // unbroken timeline.
    void begin(const QDateTime &start, std::optional<QString> accountScopeID, quint64 lifecycleRevision);
    // Keeps the chunker's samples for the current retention; an earlier retention's observer on
    // the same chunker stops here, so a block is never kept twice.
    void retainFrom(AudioChunkBuffer &chunker);
    // The observer a reconfigured chunker keeps the far side through. Runs on the capture thread.
    AudioChunkBuffer::SampleHandler sampleObserver() const;

    // Post-call work started on the audio so far sees that it changed.
    void invalidate() { ++m_revision; }
    // Drops the audio (the recorder refuses more until the next retention) and its owner.
    void discard();
    // As discard, and the timeline is unbroken again: nothing of the call is left.
    void clear();
    // Empties the recorder once its pass is done, the seconds shown included.
    void release();
    void seal();
    void markTimelineDiscontinuous() { m_timelineDiscontinuous = true; }
    // Publishes the whole seconds the recorder holds, for the controls after the call.
    void publishHeldSeconds();
    void clearSeconds() { publish(m_seconds, 0); }

private:
    friend class StoreTestSeam;

    void forgetOwner();

    RetainedAudioContext m_context;
    std::shared_ptr<SessionAudioRecorder> m_recorder;
    StoreProperty<int> m_seconds { 0 };
    std::optional<QDateTime> m_start;
    std::optional<QString> m_accountScopeID;
    std::optional<quint64> m_accountLifecycleRevision;
    bool m_timelineDiscontinuous = false;
    quint64 m_revision = 0;
    // The retention whose sample observer still keeps audio; earlier observers stop. Read on the
    // capture thread.
    std::shared_ptr<std::atomic<quint64>> m_serial;
};

} // namespace appstate

} // namespace velmora
