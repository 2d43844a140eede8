#include "AppState.h"

namespace velmora {

void AppState::installRecordingObservers()
{
    m_observedStatus = status.value();
    m_notifiers.push_back(status.addNotifier([this] {
        const RecordingStatus now = status.value();
        if (now != m_observedStatus)
            ++syntheticReplayStatusRevision;
        m_observedStatus = now;
    }));
}

} // namespace velmora
