#pragma once

#include "AppState/StoreArea.h"
#include "Models/AI/PostCallReflection.h"

#include <QtGlobal>

#include <optional>

namespace velmora::appstate {

// The post-call reflection the store holds: the artefact, whether one is being produced, and a
// counter of runs that a producer compares against to drop a result that a reset overtook. The
// area produces nothing itself; it only holds and resets. Main thread.
class Reflection final : public StoreArea
{
public:
    Reflection() = default;

    const StoreProperty<std::optional<PostCallReflection::Artefact>> &artefact() const { return m_artefact; }
    const StoreProperty<bool> &running() const { return m_running; }
    quint64 runRevision() const { return m_runRevision; }

    // A producer's report: its state while it works, then its result.
    void setRunning(bool running);
    void setArtefact(std::optional<PostCallReflection::Artefact> artefact);

    // With the rest of the grounded assistant state: the counter advances first, so a run still
    // under way knows it was overtaken, then the flag and the artefact go.
    void reset();

private:
    StoreProperty<std::optional<PostCallReflection::Artefact>> m_artefact;
    StoreProperty<bool> m_running { false };
    quint64 m_runRevision = 0;
};

} // namespace velmora::appstate
