#include "AI/PromptResearchSession.h"

#include <QMutexLocker>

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
    // A server the request was never allowed to read has nothing to retry.
    if (!researched.contains(providerID))
        co_return std::shared_ptr<PromptResearchSession>();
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
