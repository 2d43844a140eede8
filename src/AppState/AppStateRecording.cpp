#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Audio/AudioRoute.h"
#include "Dev/DevCallDiagnostics.h"
#include "Diagnostics/CPUSampler.h"
#include "Platform/Async/ThreadHop.h"
#include "Transcription/ExternalText.h"
#include "Transcription/TranscriptDeduplicator.h"
#include "Transcription/TranscriptionService.h"

#include <QMetaObject>

#include <QPointer>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

void AppState::installRecordingObservers()
{
    m_observedStatus = m_recording->status().value();
    m_notifiers.push_back(m_recording->status().addNotifier([this] {
        const appstate::RecordingStatus now = m_recording->status().value();
        if (now != m_observedStatus)
            m_recording->advanceStatusRevision();
        m_observedStatus = now;
        switch (now.kind) {
        case appstate::RecordingStatus::recording:
            ensureCPUSampler().start();
            break;
        case appstate::RecordingStatus::idle:
        case appstate::RecordingStatus::error:
            if (cpuSampler)
                cpuSampler->stop();
            break;
        case appstate::RecordingStatus::starting:
        case appstate::RecordingStatus::paused:
        case appstate::RecordingStatus::stopping:
            break;
        }
    }));
}

CPUSampler &AppState::ensureCPUSampler()
{
    if (!cpuSampler) {
        cpuSampler = std::make_shared<CPUSampler>(5000ms);
        // The sampler's timer runs on the main thread; it holds the store weakly.
        QPointer<AppState> weak(this);
        cpuSampler->onSample = [weak](double percent, double windowSeconds) {
            AppState *state = weak.data();
            if (!state || !state->devCallDiagnostics)
                return;
            std::lock_guard lock(state->devCallDiagnostics->lock);
            state->devCallDiagnostics->appendLocked(u"cpu_load"_s,
                { { u"percent"_s, qlonglong(std::lround(percent)) },
                    { u"window_s"_s, qlonglong(std::lround(windowSeconds)) } });
        };
    }
    return *cpuSampler;
}

std::function<void(const QString &)> AppState::makeServerFallbackNotice(
    std::shared_ptr<TranscriptionService> fallback, const QString &localModel)
{
    // Called on a network thread; everything it touches is main-thread state.
    QPointer<AppState> weak(this);
    std::weak_ptr<TranscriptionService> weakFallback = fallback;
    return [weak, weakFallback, localModel](const QString &reason) {
        const QString message = ExternalText::forDisplay(reason, ExternalText::messageLimit);
        // The store is only looked at on the main thread.
        [[maybe_unused]] const bool posted
            = async::postToMainThread(weak, [weakFallback, localModel, message](AppState &state) {
                  const auto fallback = weakFallback.lock();
                  if (!fallback || state.transcriptionRoute().transcriber() != fallback)
                      return;
                  const auto status = state.recording().status().value().kind;
                  if (state.transcriptionRoute().activeSessionEngine() != TranscriptionEngine::server
                      || (status != appstate::RecordingStatus::starting
                          && status != appstate::RecordingStatus::recording))
                      return;
                  state.transcriptionRoute().setTranscriptionPerformanceNotice(
                      TranscriptionPerformanceNotice { message, TranscriptionPerformanceNotice::Action::makeNone() });
                  state.recordEngineTransition(u"server:large-v3"_s, u"local:"_s + localModel, message);
              });
    };
}

bool AppState::microphoneIsIsolated() const
{
    if (m_dependencies.hooks.microphoneIsolatedOverride)
        return *m_dependencies.hooks.microphoneIsolatedOverride;
    const QString route = AudioRoute::describeOutput();
    return route == u"builtin-headphones"_s || route == u"bluetooth"_s || route == u"airplay"_s;
}

QList<ProvisionalLine> AppState::provisionalLines() const
{
    QList<ProvisionalLine> lines;
    const auto interim = provisional.value();
    for (TranscriptSource source :
        { TranscriptSource(TranscriptSource::system), TranscriptSource(TranscriptSource::mic) })
        if (const auto it = interim.constFind(source.value); it != interim.constEnd())
            lines.append({ source, *it });
    return TranscriptDeduplicator::withoutEchoedProvisionals(lines, !microphoneIsIsolated());
}

} // namespace velmora
