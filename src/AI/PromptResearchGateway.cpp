#include "AI/PromptResearchGateway.h"

#include "AI/PromptResearchScope.h"
#include "AI/PromptResearchSession.h"
#include "AI/ResearchGuardedGateway.h"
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

QString PromptResearchGateway::unsupportedGaps()
{
    return u"No supported research method or read schema was available for the relevant connected apps. Their "
           u"contents were not checked in this attempt."_s;
}

QCoro::Task<PromptResearchReport> PromptResearchGateway::prepareEvidence(TaskContext context, LLMModel model)
{
    m_session->checkCurrent(context);
    PromptResearchReport report = co_await m_session->store.report(
        context, true, [self = shared_from_this(), model](TaskContext pass) { return self->research(pass, model); });
    m_session->checkCurrent(context);
    co_return report;
}

std::optional<PromptResearchMethod> PromptResearchGateway::researchMethod() const
{
    if (!m_session->promptID)
        return PromptResearchMethods::defaultResearchMethod();
    const QHash<QString, PromptResearchMethods::Lookup> &methods = PromptResearchMethods::bundled();
    if (const auto found = methods.constFind(*m_session->promptID);
        found != methods.constEnd() && found->kind == PromptResearchMethods::Lookup::available)
        return found->method;
    // A built-in prompt whose method is missing or broken researches nothing; the user's own
    // prompts research by the default method.
    if (PromptResearchMethods::supportedPromptIDs().contains(*m_session->promptID))
        return std::nullopt;
    return PromptResearchMethods::defaultResearchMethod();
}

QCoro::Task<PromptResearchReport> PromptResearchGateway::research(TaskContext context, LLMModel model)
{
    Q_UNUSED(model)
    const std::optional<PromptResearchMethod> method = researchMethod();
    if (method && method->externalResearch == PromptResearchMethod::ExternalResearch::localOnly)
        co_return PromptResearchReport();
    if (m_session->allowedServerIDs.isEmpty())
        co_return PromptResearchReport();
    // The executor lists no read tools for the research model yet, so no research turn can run:
    // the allowed apps are reported as not checked, and retained evidence is kept.
    m_session->checkCurrent(context);
    PromptResearchReport report
        = PromptResearchReport::make(m_session->seedEvidence, unsupportedGaps(), m_session->seedOmissionCount);
    if (m_callbacks.onReport)
        m_callbacks.onReport(report);
    co_return report;
}

QCoro::Task<QString> PromptResearchGateway::send(TaskContext context, QString system, QString cachedPrefix,
    QString volatileSuffix, ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
    DeltaHandler onDelta)
{
    const PromptResearchReport report = co_await prepareEvidence(context, model);
    if (m_session->handoff)
        volatileSuffix += u"\n\n"_s + m_session->handoff->rendered;
    if (const QString block = report.rendered(); !block.isEmpty())
        volatileSuffix += u"\n\n"_s + block;

    const auto gate = std::make_shared<PromptResearchOutputGate>(std::move(onDelta));
    const TaskContext bound = PromptResearchScope::withSession(context, *m_session);
    QString text;
    try {
        const CancellationHandler closeOnCancel = context.onCancel([gate] { gate->close(); });
        text = co_await m_inner->streamChat(bound, std::move(system), std::move(cachedPrefix),
            std::move(volatileSuffix), std::move(images), std::move(model), maxOutputTokens, std::move(onUsage),
            [gate](const QString &delta) { gate->pass(delta); });
        m_session->checkCurrent(context);
    } catch (...) {
        gate->close();
        throw;
    }
    gate->close();
    co_return text;
}

QCoro::Task<QString> PromptResearchGateway::streamChat(TaskContext context, QString system, QString user,
    ImageList images, LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    return send(std::move(context), std::move(system), QString(), std::move(user), std::move(images), std::move(model),
        maxOutputTokens, nullptr, std::move(onDelta));
}

QCoro::Task<QString> PromptResearchGateway::streamChat(TaskContext context, QString system, QString cachedPrefix,
    QString volatileSuffix, ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
    DeltaHandler onDelta)
{
    return send(std::move(context), std::move(system), std::move(cachedPrefix), std::move(volatileSuffix),
        std::move(images), std::move(model), maxOutputTokens, std::move(onUsage), std::move(onDelta));
}

} // namespace velmora
