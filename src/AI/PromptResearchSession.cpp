#include "AI/PromptResearchSession.h"

#include <QMutexLocker>

#include <stdexcept>

namespace velmora {

bool PromptResearchSession::externalMaterial() const
{
    QMutexLocker lock(&m_originLock);
    return m_externalMaterial;
}

void PromptResearchSession::setExternalMaterial(bool value)
{
    QMutexLocker lock(&m_originLock);
    m_externalMaterial = value;
}

QCoro::Task<std::shared_ptr<PromptResearchSession>> PromptResearchSession::retrying(
    TaskContext context, QString providerID) const
{
    context.checkCancellation();
    const QSet<QString> researched = researchedServerIDs();
    if (!researched.contains(providerID))
        throw std::invalid_argument("the research session never read this provider");
    auto copy = std::make_shared<PromptResearchSession>();
    copy->question = question;
    copy->promptID = promptID;
    copy->localContext = localContext;
    copy->selectedInputs = selectedInputs;
    copy->allowedServerIDs = allowedServerIDs;
    copy->serverNames = serverNames;
    copy->isRecording = isRecording;
    copy->evidenceCharacterLimit = evidenceCharacterLimit;
    copy->redactionTerms = redactionTerms;
    copy->seedEvidence = seedEvidence;
    copy->seedOmissionCount = seedOmissionCount;
    copy->originalAllowedServerIDs = researched;
    copy->retryProviderID = providerID;
    copy->handoff = handoff;
    copy->isCurrent = isCurrent;
    copy->setExternalMaterial(externalMaterial());
    co_return copy;
}

} // namespace velmora
