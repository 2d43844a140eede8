#include "StructuredButtons.h"

namespace velmora::appstate {

StructuredButtons::StructuredButtons(StructuredButtonsContext context)
    : m_context(std::move(context))
{ }

StructuredButtons::~StructuredButtons() = default;

void StructuredButtons::run(
    const QString &promptID, StructuredButtonService::Kind kind, const std::optional<QString> &originatingPrompt)
{
    m_context.run(promptID, kind, originatingPrompt);
}

bool StructuredButtons::retry()
{
    if (!m_lastRun || !m_context.inputsAreCurrent(*m_lastRun))
        return false;
    const StructuredButtonRunInputs inputs = *m_lastRun;
    m_context.clearFailure();
    run(inputs.promptID, inputs.kind, inputs.originatingPrompt);
    return true;
}

void StructuredButtons::rememberRun(StructuredButtonRunInputs inputs)
{
    m_lastRun = std::move(inputs);
}

void StructuredButtons::publishArtifact(StructuredArtifact artifact)
{
    publish(m_artifact, std::move(artifact));
}

void StructuredButtons::clearArtifact()
{
    publish(m_artifact, std::nullopt);
}

} // namespace velmora::appstate
