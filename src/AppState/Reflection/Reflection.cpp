/*
 * Publishes each reported state into its store property, and on a reset advances the run counter
 * before publishing the cleared values.
 */
#include "AppState/Reflection/Reflection.h"

namespace velmora::appstate {

void Reflection::setRunning(bool running)
{
    publish(m_running, running);
}

void Reflection::setArtefact(std::optional<PostCallReflection::Artefact> artefact)
{
    publish(m_artefact, std::move(artefact));
}

void Reflection::reset()
{
    ++m_runRevision;
    publish(m_running, false);
    publish(m_artefact, std::nullopt);
}

} // namespace velmora::appstate
