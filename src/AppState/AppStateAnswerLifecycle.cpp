// The one live answer: how it begins, is set aside, stopped and ended, and how finished
// exchanges enter the call's history.

#include "AppState.h"

#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/AnswerRefinement/AnswerRefinement.h"
#include "AppState/Composer/Composer.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/Research/Research.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Dev/DevCallDiagnostics.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Integrations/FunnelTracker.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/TestHost.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype maxKeptExchanges = 20;

double secondsSince1970(const QDateTime &at)
{
    return double(at.toMSecsSinceEpoch()) / 1000.0;
}

void keepNewest(QList<AIExchange> &exchanges)
{
    if (exchanges.size() > maxKeptExchanges)
        exchanges.remove(0, exchanges.size() - maxKeptExchanges);
}

QString providerOfModel(const std::optional<QString> &modelID, const UserDefaults &defaults)
{
    if (modelID)
        for (const LLMModel &model : LLMCatalog::all(defaults))
            if (model.id == *modelID)
                return model.provider.rawValue();
    return u"orchestrated"_s;
}

} // namespace

void AppState::recordCallDiagnostic(const QString &event, const QVariantMap &fields)
{
    if (!devCallDiagnostics)
        return;
    std::lock_guard guard(devCallDiagnostics->lock);
    devCallDiagnostics->appendLocked(event, fields);
}

void AppState::beginAssistantAnswer(const QString &prompt, const std::optional<QString> &promptID,
    const std::optional<QString> &echo, const QUuid &id, const QDateTime &promptedAt,
    const std::optional<QString> &modelSelectionID)
{
    supersedePendingClarification();
    archiveLiveExchange();
    m_liveAnswer->start(prompt, promptID, echo, id, promptedAt, modelSelectionID);
    assistantFailure = std::nullopt;

    // Prompts are user text: the diagnostics keep only their private digest.
    const appstate::LiveAnswerValue &started = m_liveAnswer->answer().value();
    recordCallDiagnostic(u"assistant_prompt"_s,
        { { u"exchange"_s, id.toString(QUuid::WithoutBraces) }, { u"promptID"_s, promptID.value_or(u"freeform"_s) },
            { u"prompt"_s, Log::privateValue(started.prompt) }, { u"model"_s, started.modelID.value_or(u"unknown"_s) },
            { u"promptedAt"_s, secondsSince1970(promptedAt) } });
}

void AppState::resetAnswerSurfaceForRun(std::shared_ptr<PromptResearchSession> session)
{
    m_liveAnswer->stopFollowUps();
    m_liveAnswer->carryFollowUpPrompts();
    m_answerActions->clearOffers();
    m_liveAnswer->setText(QString());
    // The research session belongs to this answer from here on.
    m_research->setSession(std::move(session));
    m_liveAnswer->setStreaming(true);
}

void appstate::closeInterruptedSteps(QList<WorkflowStep> &steps)
{
    for (WorkflowStep &step : steps) {
        if (step.status == WorkflowStep::Status::pending)
            step.status = WorkflowStep::Status::skipped;
        else if (step.status == WorkflowStep::Status::running)
            step.status = WorkflowStep::Status::cancelled;
    }
}

void AppState::supersedePendingClarification()
{
    m_composer->supersedeClarification();
}

void AppState::archiveLiveExchange()
{
    AIExchange exchange;
    const appstate::LiveAnswerValue &live = m_liveAnswer->answer().value();
    exchange.id = live.id.value_or(QUuid::createUuid());
    exchange.prompt = live.prompt.trimmed();
    exchange.answer = live.text.trimmed();
    exchange.at = storeClockRef().now();
    exchange.promptedAt = live.startedAt;
    exchange.promptID = live.promptID;
    exchange.echo = live.echo;
    exchange.completedAt = live.completedAt;
    exchange.status = live.status.value_or(AIExchangeStatus::succeeded);
    exchange.followUpPrompts = m_liveAnswer->followUpPrompts().value();
    exchange.answerActions = m_answerActions->actions().value();
    exchange.activity = m_liveAnswer->currentActivity();
    if (!exchange.isArchivable())
        return;
    QList<AIExchange> history = aiHistory.value();
    history.append(exchange);
    keepNewest(history);
    aiHistory = history;
}

void AppState::supersedeActiveAI(AIExchangeStatus status, const QDateTime &at)
{
    m_research->cancelRetry();
    if (m_liveAnswer->streaming().value())
        m_liveAnswer->closeInterruptedSteps();
    terminalizeAssistantAnswer(status, at);
    m_liveAnswer->supersedeRun();
    m_factCheck->endRun();
    m_liveAnswer->setStreaming(false);
    m_liveAnswer->setStage(std::nullopt);
}

void AppState::terminalizeAssistantAnswer(std::optional<AIExchangeStatus> status, const QDateTime &at)
{
    const std::optional<AIExchangeStatus> ended = m_liveAnswer->finish(status, at);
    if (!ended)
        return;
    const AIExchangeStatus resolved = *ended;
    const appstate::LiveAnswerValue &live = m_liveAnswer->answer().value();
    const QString answer = live.text.trimmed();
    if (resolved == AIExchangeStatus::succeeded && m_dependencies.funnelRoute)
        FunnelTracker::trackOnce(
            m_lifetime, AnalyticsEvent::firstOptionalAIResult(), userDefaults(), *m_dependencies.funnelRoute);

    AIExchange record;
    record.id = *live.id;
    record.prompt = live.prompt.trimmed();
    record.answer = answer;
    record.at = at;
    record.promptedAt = live.startedAt;
    record.promptID = live.promptID;
    record.completedAt = at;
    record.status = resolved;
    record.activity = m_liveAnswer->currentActivity();
    QList<AIExchange> evidence = aiExchangeEvidence.value();
    const auto same
        = std::find_if(evidence.begin(), evidence.end(), [&](const AIExchange &kept) { return kept.id == record.id; });
    if (same != evidence.end())
        *same = record;
    else
        evidence.append(record);
    keepNewest(evidence);
    aiExchangeEvidence = evidence;

    const QDateTime startedAt = *live.startedAt;
    const qint64 latencyMs = std::max<qint64>(0, startedAt.msecsTo(at));
    recordCallDiagnostic(u"assistant_terminal"_s,
        { { u"exchange"_s, record.id.toString(QUuid::WithoutBraces) },
            { u"promptID"_s, record.promptID.value_or(u"freeform"_s) },
            { u"prompt"_s, Log::privateValue(record.prompt) }, { u"response"_s, Log::privateValue(answer) },
            { u"status"_s, resolved.rawValue() }, { u"model"_s, live.modelID.value_or(u"unknown"_s) },
            { u"provider"_s, providerOfModel(live.modelID, userDefaults()) },
            { u"startedAt"_s, secondsSince1970(startedAt) }, { u"completedAt"_s, secondsSince1970(at) },
            { u"latencyMs"_s, latencyMs }, { u"estimatedOutputTokens"_s, (answer.size() + 3) / 4 } });
}

bool AppState::stopAnswer()
{
    if (!m_liveAnswer->streaming().value() && !m_liveAnswer->run())
        return false;
    if (!m_liveAnswer->answer().value().isInProgress()) {
        supersedeActiveAI(AIExchangeStatus::cancelled, storeClockRef().now());
        return true;
    }
    const bool hadNoText = m_liveAnswer->answer().value().text.trimmed().isEmpty();
    supersedeActiveAI(AIExchangeStatus::cancelled, storeClockRef().now());
    // Stopping is the user's choice, not a failure; with nothing shown, say so, with no retry.
    if (hadNoText)
        assistantFailure
            = AssistantFailure { u"Answer cancelled."_s, false, AssistantFailure::RetryRoute::lastAssistantRun() };
    return true;
}

bool AppState::debugCancelAssistantPrompt(const QString &exchangeID)
{
    if (!TestHost::isActive())
        return false;
    const appstate::LiveAnswerValue &live = m_liveAnswer->answer().value();
    if (!live.isInProgress() || !live.id || live.id->toString(QUuid::WithoutBraces).toUpper() != exchangeID)
        return false;
    supersedeActiveAI(AIExchangeStatus::cancelled, storeClockRef().now());
    return true;
}

void AppState::deleteExchange(const QUuid &id)
{
    QList<AIExchange> history = aiHistory.value();
    if (history.removeIf([&](const AIExchange &exchange) { return exchange.id == id; }) > 0)
        aiHistory = history;
    m_answerRefinement->forgetExchange(id);
}

void AppState::recordAnswerFeedback(const std::optional<AnswerFeedback> &feedback, const QUuid &exchangeID)
{
    QList<AIExchange> history = aiHistory.value();
    const auto archived = std::find_if(
        history.begin(), history.end(), [&](const AIExchange &exchange) { return exchange.id == exchangeID; });
    if (archived == history.end())
        return;
    archived->feedback = feedback;
    aiHistory = history;
    QList<AIExchange> evidence = aiExchangeEvidence.value();
    const auto terminal = std::find_if(
        evidence.begin(), evidence.end(), [&](const AIExchange &exchange) { return exchange.id == exchangeID; });
    if (terminal != evidence.end()) {
        terminal->feedback = feedback;
        aiExchangeEvidence = evidence;
    }
    m_savedCalls->save(false);
}

QVariantMap appstate::diagnosticWorkflowStep(const WorkflowStep &step)
{
    QVariantMap form { { u"id"_s, step.id }, { u"label"_s, step.label }, { u"status"_s, step.status.rawValue() },
        { u"done"_s, step.status != WorkflowStep::Status::pending && step.status != WorkflowStep::Status::running } };
    if (step.detail)
        form.insert(u"detail"_s, *step.detail);
    if (step.app)
        form.insert(u"app"_s,
            QVariantMap { { u"id"_s, step.app->id }, { u"name"_s, step.app->name },
                { u"connection"_s, step.app->kind.rawValue() } });
    if (step.tool)
        form.insert(u"tool"_s, *step.tool);
    return form;
}

} // namespace velmora
