#include "AI/PromptResearchGateway.h"

#include "AI/PromptResearchScope.h"
#include "AI/PromptResearchSession.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Platform/Async/Errors.h"

using namespace Qt::StringLiterals;

namespace velmora {

std::shared_ptr<PromptResearchGateway> PromptResearchGateway::wrapping(std::shared_ptr<LLMGateway> inner,
    std::shared_ptr<PromptResearchSession> session, std::optional<AgenticReadExecutor> executor, Callbacks callbacks)
{
    return std::make_shared<PromptResearchGateway>(
        std::move(inner), std::move(session), std::move(executor), std::move(callbacks));
}

PromptResearchGateway::PromptResearchGateway(std::shared_ptr<LLMGateway> inner,
    std::shared_ptr<PromptResearchSession> session, std::optional<AgenticReadExecutor> executor, Callbacks callbacks)
    : m_inner(std::move(inner))
    , m_session(std::move(session))
    , m_executor(std::move(executor))
    , m_callbacks(std::move(callbacks))
{ }

QCoro::Task<PromptResearchReport> PromptResearchGateway::prepareEvidence(TaskContext context)
{
    if (m_report)
        co_return *m_report;
    PromptResearchReport report;
    report.evidence = m_session->seedEvidence;
    if (!m_session->allowedServerIDs.isEmpty()) {
        if (m_callbacks.onResearchStarted)
            m_callbacks.onResearchStarted();
        // No connector reader is wired into this pass yet: the evidence is what the session was
        // seeded with, and every allowed server is left unchecked by the final report.
        context.checkCancellation();
        if (!m_session->isCurrent || !m_session->isCurrent())
            throw CancellationError();
        if (m_callbacks.onReport)
            m_callbacks.onReport(report);
    }
    m_report = report;
    co_return report;
}

QString PromptResearchGateway::rendered(const PromptResearchReport &report, int characterLimit)
{
    if (report.evidence.isEmpty())
        return {};
    QString entries;
    for (const PromptResearchReport::Evidence &evidence : report.evidence) {
        const QString entry = u"[%1 · %2]\n%3\n"_s.arg(
            evidence.providerName, evidence.toolName, PromptWorkflows::neutralizeUntrustedMarkers(evidence.text));
        if (entries.size() + entry.size() > characterLimit)
            break;
        entries += entry;
    }
    if (entries.isEmpty())
        return {};
    return u"Evidence read from connected apps before this answer:\n"_s + PromptWorkflows::untrustedBlockBegin()
        + u"\n"_s + PromptWorkflows::untrustedBlockContract() + u"\n"_s + entries
        + PromptWorkflows::untrustedBlockEnd();
}

QCoro::Task<QString> PromptResearchGateway::streamChat(TaskContext context, QString system, QString user,
    ImageList images, LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    const PromptResearchReport report = co_await prepareEvidence(context);
    if (const QString block = rendered(report, m_session->evidenceCharacterLimit); !block.isEmpty())
        user += u"\n\n"_s + block;
    const TaskContext bound = PromptResearchScope::withSession(context, *m_session);
    co_return co_await m_inner->streamChat(
        bound, std::move(system), std::move(user), std::move(images), std::move(model), maxOutputTokens, onDelta);
}

QCoro::Task<QString> PromptResearchGateway::streamChat(TaskContext context, QString system, QString cachedPrefix,
    QString volatileSuffix, ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
    DeltaHandler onDelta)
{
    const PromptResearchReport report = co_await prepareEvidence(context);
    if (const QString block = rendered(report, m_session->evidenceCharacterLimit); !block.isEmpty())
        volatileSuffix += u"\n\n"_s + block;
    const TaskContext bound = PromptResearchScope::withSession(context, *m_session);
    co_return co_await m_inner->streamChat(bound, std::move(system), std::move(cachedPrefix), std::move(volatileSuffix),
        std::move(images), std::move(model), maxOutputTokens, onUsage, onDelta);
}

} // namespace velmora
