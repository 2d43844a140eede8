/*
 * Builds the bounded session for one research pass, runs that pass at most once and derives a
 * narrower session when one provider is to be read again. make trims and redacts the inputs, the
 * report store shares one spawned task among its callers, and retrying waits on that store before
 * it feeds the kept evidence back into make. The store and the external-material flag each have
 * their own lock, since both can change after creation.
 */
#include "AI/PromptResearchSession.h"

#include "Models/AI/OutboundRedactor.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QMutexLocker>

#include <algorithm>
#include <climits>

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
    // With 11 seed entries and a limit of 8, retained is 8, mid starts at index 3 and the 3 oldest
    // positions are added to the omission count below.
    const qsizetype retained = std::min<qsizetype>(inputs.seedEvidence.size(), PromptResearchReport::maxEvidence);
    for (PromptResearchReport::Evidence entry : inputs.seedEvidence.mid(inputs.seedEvidence.size() - retained)) {
        entry.text = OutboundRedactor::redact(entry.text, session->redactionTerms).text;
        session->seedEvidence.append(std::move(entry));
    }
    // A negative incoming count is taken as zero, so it cannot hide entries dropped here.
    session->seedOmissionCount = std::max(0, inputs.seedOmissionCount) + int(inputs.seedEvidence.size() - retained);
    // Reads the session's set, because the one in inputs has already been moved from.
    session->originalAllowedServerIDs = inputs.originalAllowedServerIDs.value_or(session->allowedServerIDs);
    session->isCurrent = std::move(inputs.isCurrent);
    // The handoff is likewise read from the session, while the seed list was only copied from and
    // is still whole. Testing the full list marks the session even before any entry is looked at.
    session->m_externalMaterial
        = (session->handoff && session->handoff->carriesGoogleData) || !inputs.seedEvidence.isEmpty();
    return session;
}

void PromptResearchSession::checkCurrent(const TaskContext &context) const
{
    // Cancellation is tested on both sides of isCurrent, so one that arrives while the callback
    // runs is still noticed.
    context.checkCancellation();
    if (!isCurrent || !isCurrent())
        throw CancellationError();
    context.checkCancellation();
}

QCoro::Task<std::shared_ptr<PromptResearchSession>> PromptResearchSession::retrying(
    TaskContext context, QString providerID, QStringList redactionTerms)
{
    // A server the request was never allowed to read has nothing to retry.
    if (!originalAllowedServerIDs.contains(providerID))
        co_return std::shared_ptr<PromptResearchSession>();
    checkCurrent(context);
    // With start false the store does not run the lambda; it only fills the parameter.
    const PromptResearchReport report = co_await store.report(
        context, false, [](TaskContext) -> QCoro::Task<PromptResearchReport> { co_return PromptResearchReport(); });
    // The wait may have been long, so the session can have gone stale since the first check.
    checkCurrent(context);
    if (report.evidence.isEmpty() && report.gaps.isEmpty())
        co_return std::shared_ptr<PromptResearchSession>();

    Inputs inputs;
    inputs.question = question;
    inputs.promptID = promptID;
    inputs.localContext = localContext;
    inputs.selectedInputs = selectedInputs;
    inputs.handoff = handoff;
    inputs.allowedServerIDs = { providerID };
    inputs.serverNames = serverNames;
    inputs.isRecording = isRecording;
    inputs.evidenceCharacterLimit = evidenceCharacterLimit;
    inputs.redactionTerms = std::move(redactionTerms);
    // Entries of the retried provider are left out because it is read afresh. With servers A and B
    // and a retry of A, only B's entries become seeds.
    for (const PromptResearchReport::Evidence &entry : report.evidence)
        if (entry.providerID != providerID && originalAllowedServerIDs.contains(entry.providerID))
            inputs.seedEvidence.append(entry);
    inputs.seedOmissionCount = int(std::clamp<qint64>(report.omittedEvidenceCount, 0, INT_MAX));
    // The new session may read one server only, but the full first set travels along, so a later
    // retry can still pick another server.
    inputs.originalAllowedServerIDs = originalAllowedServerIDs;
    inputs.isCurrent = isCurrent;
    co_return make(std::move(inputs));
}

bool PromptResearchSession::ReportStore::hasStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_task.has_value();
}

QCoro::Task<PromptResearchReport> PromptResearchSession::ReportStore::report(TaskContext context, bool start, Pass pass)
{
    std::optional<TaskHandle<PromptResearchReport>> task;
    {
        // Checking and starting under one lock: concurrent callers see one pass.
        std::lock_guard lock(m_mutex);
        if (!m_task && start)
            m_task = async::spawn(context.unlinked(), std::move(pass));
        // The handle is copied out under the lock and awaited after its release, so no caller
        // holds the mutex while suspended.
        task = m_task;
    }
    if (!task)
        co_return PromptResearchReport();
    const TaskHandle<PromptResearchReport> handle = *task;
    // A named local, so the registration lives in the coroutine frame until the await below ends.
    const CancellationHandler cancelPass = context.onCancel([handle] { handle.cancel(); });
    co_return co_await handle.value();
}

} // namespace velmora
