#include "AI/PromptResearchSession.h"

#include "Models/AI/OutboundRedactor.h"
#include "Platform/Text/UnicodeText.h"

#include <QMutexLocker>

#include <algorithm>

namespace velmora {

bool PromptResearchSession::externalMaterial() const
{
    QMutexLocker lock(&m_originLock);
    return m_externalMaterial;
}

void PromptResearchSession::markExternalMaterial()
{
    QMutexLocker lock(&m_originLock);
    m_externalMaterial = true;
}

std::shared_ptr<PromptResearchSession> PromptResearchSession::make(Inputs inputs)
{
    auto session = std::make_shared<PromptResearchSession>();
    session->question = text::prefixCharacters(inputs.question, maxQuestionCharacters);
    session->promptID = std::move(inputs.promptID);
    session->localContext = text::suffixCharacters(inputs.localContext, maxLocalContextCharacters);
    session->selectedInputs = text::prefixCharacters(inputs.selectedInputs, maxSelectedInputCharacters);
    session->handoff = std::move(inputs.handoff);
    session->allowedServerIDs = std::move(inputs.allowedServerIDs);
    session->serverNames = std::move(inputs.serverNames);
    session->isRecording = inputs.isRecording;
    session->evidenceCharacterLimit
        = std::clamp(inputs.evidenceCharacterLimit, minEvidenceCharacters, maxEvidenceCharacters);
    session->redactionTerms = std::move(inputs.redactionTerms);
    const qsizetype retained = std::min<qsizetype>(inputs.seedEvidence.size(), PromptResearchReport::maxEvidence);
    for (PromptResearchReport::Evidence entry : inputs.seedEvidence.mid(inputs.seedEvidence.size() - retained)) {
        entry.text = OutboundRedactor::redact(entry.text, session->redactionTerms).text;
        session->seedEvidence.append(std::move(entry));
    }
    session->seedOmissionCount = std::max(0, inputs.seedOmissionCount) + int(inputs.seedEvidence.size() - retained);
    session->isCurrent = std::move(inputs.isCurrent);
    session->m_externalMaterial
        = (session->handoff && session->handoff->carriesGoogleData) || !inputs.seedEvidence.isEmpty();
    return session;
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
    if (externalMaterial())
        copy->markExternalMaterial();
    co_return copy;
}

} // namespace velmora
