#include "AppState.h"

#include "Dev/DevCallDiagnostics.h"
#include "Diagnostics/CPUSampler.h"

#include <QPointer>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

void AppState::installRecordingObservers()
{
    m_observedStatus = status.value();
    m_notifiers.push_back(status.addNotifier([this] {
        const RecordingStatus now = status.value();
        if (now != m_observedStatus)
            ++syntheticReplayStatusRevision;
        m_observedStatus = now;
        switch (now.kind) {
        case RecordingStatus::recording:
            ensureCPUSampler().start();
            break;
        case RecordingStatus::idle:
        case RecordingStatus::error:
            if (cpuSampler)
                cpuSampler->stop();
            break;
        case RecordingStatus::starting:
        case RecordingStatus::paused:
        case RecordingStatus::stopping:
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
            state->devCallDiagnostics->appendLocked(
                u"cpu_load"_s, {{u"percent"_s, qlonglong(std::lround(percent))},
                                {u"window_s"_s, qlonglong(std::lround(windowSeconds))}});
        };
    }
    return *cpuSampler;
}

} // namespace velmora
