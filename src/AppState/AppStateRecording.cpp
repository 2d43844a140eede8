/*
 * Ties the recording's status to its side effects and answers questions about the live audio. A
 * notifier on the status property advances a revision on real changes and starts or stops a CPU
 * sampler, which is created on first use and writes its readings to the call diagnostics.
 * Separately, the unfinished transcript lines are gathered per source and filtered for echo,
 * depending on whether the current output route keeps the speakers out of the microphone. The
 * observers must be installed before status changes can have these effects.
 */
#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"

#include "Audio/AudioRoute.h"
#include "Dev/DevCallDiagnostics.h"
#include "Diagnostics/CPUSampler.h"
#include "Transcription/TranscriptDeduplicator.h"

#include <QMetaObject>

#include <QPointer>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

void AppState::installRecordingObservers()
{
    // Seeded with the present status so that the first notification is compared with a real value.
    // The notifier itself does not run for the status already set.
    m_observedStatus = m_recording->status().value();
    m_notifiers.push_back(m_recording->status().addNotifier([this] {
        const appstate::RecordingStatus now = m_recording->status().value();
        // Compares the whole status, not just its kind, so two statuses of one kind that differ
        // otherwise still advance the revision.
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
        // A pause leaves the sampler running, so load readings continue until the recording goes
        // idle or fails.
        case appstate::RecordingStatus::starting:
        case appstate::RecordingStatus::paused:
        case appstate::RecordingStatus::stopping:
            break;
        }
    }));
}

// Creates the sampler once and returns the same one afterwards, so repeated starts after a pause
// do not replace it.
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
            // Appending requires the diagnostics lock to be held by the caller. Both figures are
            // rounded to whole numbers: 37.6 percent is logged as 38.
            std::lock_guard lock(state->devCallDiagnostics->lock);
            state->devCallDiagnostics->appendLocked(u"cpu_load"_s,
                { { u"percent"_s, qlonglong(std::lround(percent)) },
                    { u"window_s"_s, qlonglong(std::lround(windowSeconds)) } });
        };
    }
    return *cpuSampler;
}

// Tells whether the microphone is unlikely to pick up the call's own output. An override in the
// hooks wins; otherwise only the three listed routes count, and any other description, including
// an unknown one, is treated as not isolated.
bool AppState::microphoneIsIsolated() const
{
    if (m_dependencies.hooks.microphoneIsolatedOverride)
        return *m_dependencies.hooks.microphoneIsolatedOverride;
    const QString route = AudioRoute::describeOutput();
    return route == u"builtin-headphones"_s || route == u"bluetooth"_s || route == u"airplay"_s;
}

// Lists at most one unfinished line per source, system before microphone, and skips a source with
// no entry. Echo filtering is asked for only when the microphone is not isolated.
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
