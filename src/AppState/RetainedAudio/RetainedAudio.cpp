/*
 * Collects a call's samples in a shared recorder and remembers when, for whom and under which
 * revision they were kept. A retention starts by resetting that state, then an observer on the
 * capture thread appends blocks while the gate accepts them. After the call the recorder can be
 * sealed and its length published, and dropping the audio also forgets its owner. Starting comes
 * before attaching, because the observer is tied to the revision the start raised.
 */
#include "RetainedAudio.h"

#include "AppState/AppStateRecords.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Audio/SessionAudioRecorder.h"

namespace velmora::appstate {

RetainedAudio::RetainedAudio(RetainedAudioContext context)
    : m_context(std::move(context))
    , m_recorder(std::make_shared<SessionAudioRecorder>(SessionAudioRecorder::SampleCap { 57'600'000 }))
{ }

RetainedAudio::~RetainedAudio() = default;

bool RetainedAudio::heldFor(const std::optional<QString> &accountScopeID, quint64 lifecycleRevision) const
{
    // With no lifecycle revision held nothing matches, not even a missing account scope; with
    // equal revisions, two missing scopes do match.
    return m_accountLifecycleRevision && *m_accountLifecycleRevision == lifecycleRevision
        && m_accountScopeID == accountScopeID;
}

bool RetainedAudio::heldFor(const AccountOperationContext &account) const
{
    return heldFor(account.accountScopeID, account.accountLifecycleRevision);
}

void RetainedAudio::begin(const QDateTime &start, std::optional<QString> accountScopeID, quint64 lifecycleRevision)
{
    ++m_revision;
    m_recorder->reset();
    m_start = start;
    m_timelineDiscontinuous = false;
    m_accountScopeID = std::move(accountScopeID);
    m_accountLifecycleRevision = lifecycleRevision;
}

void RetainedAudio::retainFrom(AudioChunkBuffer &chunker)
{
    // Kept apart from the revision so that invalidating does not stop the observer: one attached
    // at 3 goes on when the revision becomes 4, and stops once a retention at 5 stores its serial.
    const quint64 serial = m_revision;
    if (!m_serial)
        m_serial = std::make_shared<std::atomic<quint64>>(0);
    m_serial->store(serial);
    chunker.addSampleObserver([gate = m_context.captureGate(), recorder = m_recorder, current = m_serial, serial](
                                  std::span<const qint16> samples) {
        if (current->load(std::memory_order_relaxed) != serial)
            return;
        gate->whileAccepting([&] { recorder->append(samples); });
    });
}

AudioChunkBuffer::SampleHandler RetainedAudio::sampleObserver() const
{
    // Capture thread: the gate's lock, then the recorder's; the store itself is never touched.
    return [gate = m_context.captureGate(), recorder = std::weak_ptr<SessionAudioRecorder>(m_recorder)](
               std::span<const qint16> samples) {
        // Held weakly, so an observer left on a chunker does not keep the recorder alive; the lock
        // keeps it for this append.
        const auto alive = recorder.lock();
        if (!gate || !alive)
            return;
        gate->whileAccepting([&] { alive->append(samples); });
    };
}

void RetainedAudio::forgetOwner()
{
    m_start.reset();
    m_accountScopeID.reset();
    m_accountLifecycleRevision.reset();
}

void RetainedAudio::discard()
{
    if (m_recorder)
        m_recorder->discard();
    forgetOwner();
}

void RetainedAudio::clear()
{
    discard();
    m_timelineDiscontinuous = false;
}

void RetainedAudio::release()
{
    m_recorder->reset();
    forgetOwner();
    clearSeconds();
}

void RetainedAudio::seal()
{
    if (m_recorder)
        m_recorder->seal();
}

void RetainedAudio::publishHeldSeconds()
{
    // A part of a second is dropped: samples for 2.5 seconds publish 2.
    publish(m_seconds, m_recorder ? int(m_recorder->sampleCount() / SessionAudioRecorder::kSampleRate) : 0);
}

} // namespace velmora::appstate
