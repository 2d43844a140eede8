// The research session of one request: which connected apps the research pass may read, what it
// already knows of the call, and the check that ends its work when the call, the apps choice, the
// muted apps, the account or a read selection changes.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"

#include "AI/DecisionLogService.h"
#include "AI/PromptResearchMethods.h"
#include "AI/PromptResearchSession.h"
#include "Config/Config.h"
#include "Context/ContextFolderRetriever.h"
#include "Context/LiveHistoryContextService.h"
#include "Models/AI/PromptOriginContext.h"
#include "Models/Glossary.h"
#include "Models/MCP/MCPImportToolPolicy.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Models/QuickPromptResolver.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int promptContextFolderCharacters = 12000;
constexpr int promptContextFolderFiles = 6;

// "apps.muted" as it is stored now; empty when absent or not a list of texts.
QSet<QString> researchMutedApps(const UserDefaults &defaults)
{
    return Config::mutedConnectedApps(defaults);
}

// The text occurs in the question as a whole word: no letter, digit or underscore touches it.
bool researchMentions(const QString &question, const QString &text)
{
    const QString needle = text::trimmed(text);
    if (needle.isEmpty())
        return false;
    const QRegularExpression pattern(
        u"(?<![\\p{L}\\p{N}_])"_s + QRegularExpression::escape(needle) + u"(?![\\p{L}\\p{N}_])"_s,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(question).hasMatch();
}

QString researchToolText(const QList<MCPTool> &tools)
{
    QStringList lines;
    for (const MCPTool &tool : tools)
        lines.append(tool.name + u" "_s + tool.description.value_or(QString()));
    return lines.join(u'\n');
}

QString researchSelectedInputs(const QList<std::pair<QString, ConnectorReadContext>> &contexts)
{
    QList<std::pair<QString, ConnectorReadContext>> sorted = contexts;
    std::sort(
        sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first.toUtf8() < b.first.toUtf8(); });
    QJsonArray list;
    for (const auto &[serverID, context] : sorted) {
        QJsonObject bindings;
        for (auto it = context.bindings.cbegin(); it != context.bindings.cend(); ++it)
            bindings.insert(it.key(), it.value());
        QJsonObject entry { { u"providerID"_s, serverID }, { u"bindings"_s, bindings } };
        if (const auto &report = context.analyticsReport)
            entry.insert(u"analyticsReport"_s,
                QJsonObject { { u"propertyID"_s, report->propertyID }, { u"startDate"_s, report->startDate },
                    { u"endDate"_s, report->endDate }, { u"metrics"_s, QJsonArray::fromStringList(report->metrics) },
                    { u"dimensions"_s, QJsonArray::fromStringList(report->dimensions) } });
        list.append(entry);
    }
    const QByteArray json = QJsonDocument(list).toJson(QJsonDocument::Compact);
    return json.isEmpty() ? u"[]"_s : QString::fromUtf8(json);
}

} // namespace

std::shared_ptr<PromptResearchSession> AppState::makePromptResearchSession(const QString &question,
    const std::optional<QString> &promptID, const std::optional<BlindSpotResearchHandoff> &handoff)
{
    const QUuid callID = currentSessionID;
    const std::optional<appstate::AccountOperationContext> account = m_accountScope->captureOperationContext(true);
    const bool appsFlag = useConnectedAppsInPrompts.value();
    const QSet<QString> muted = researchMutedApps(userDefaults());

    std::optional<PromptWorkflow> workflow = promptID ? designedWorkflow(*promptID) : std::nullopt;
    if (!workflow) {
        QuickPrompt adHoc { u"custom-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), u"✨"_s,
            u"Untitled"_s, std::nullopt, text::prefixCharacters(question, 80), question, true };
        workflow = PromptWorkflows::workflowFor(adHoc);
    }

    bool localOnly = false;
    if (promptID) {
        const PromptResearchMethods::Lookup lookup = PromptResearchMethods::bundled().value(*promptID);
        localOnly = lookup.kind == PromptResearchMethods::Lookup::available && lookup.method
            && lookup.method->externalResearch == PromptResearchMethod::ExternalResearch::localOnly;
    }

    QList<MCPServerDescriptor> selected;
    MCPConnectionManager *const manager = mcp.data();
    if (!localOnly && appsFlag && manager) {
        for (const MCPServerDescriptor &server : manager->servers) {
            if (!manager->isConnected(server.id) || muted.contains(u"mcp:"_s + server.id))
                continue;
            const bool named = !text::trimmed(server.name).isEmpty() ? researchMentions(question, server.name)
                                                                     : researchMentions(question, server.id);
            if (named
                || PromptWorkflows::isRelevant(server.id, server.name,
                    researchToolText(MCPImportToolPolicy::filter(manager->toolCache.value(server.id))), *workflow))
                selected.append(server);
        }
    }

    QHash<QString, std::optional<ConnectorReadContext>> readContexts;
    QList<std::pair<QString, ConnectorReadContext>> kept;
    for (const MCPServerDescriptor &server : selected) {
        const std::optional<ConnectorReadContext> context = manager->opportunityReadContext(server.id);
        readContexts.insert(server.id, context);
        if (context)
            kept.append({ server.id, *context });
    }

    const QString goal = effectiveCallGoal();
    auto session = std::make_shared<PromptResearchSession>();
    session->question = question;
    session->promptID = promptID;
    session->handoff = handoff;
    session->selectedInputs = researchSelectedInputs(kept);
    session->localContext = QStringList {
        u"Call goal: "_s + text::prefixCharacters(goal, 600),
        u"Call notes: "_s + text::prefixCharacters(contextNotes.value(), 1000),
        u"Selected local context (excerpt): "_s
            + text::prefixCharacters(promptContext(question + u"\n"_s + goal), 2000),
        u"Recent transcript: "_s + text::suffixCharacters(transcriptText(), 2200),
    }.join(u'\n');
    for (const MCPServerDescriptor &server : selected) {
        session->allowedServerIDs.insert(server.id);
        session->serverNames.insert(server.id, server.name.isEmpty() ? server.id : server.name);
    }
    session->isRecording = m_recording->status().value().kind == appstate::RecordingStatus::recording;
    session->redactionTerms = Glossary::terms(userDefaults().string(u"privacy.redactionTerms"_s).value_or(QString()));

    QPointer<AppState> self(this);
    session->isCurrent = [self, callID, account, appsFlag, muted, readContexts] {
        if (!self || self->currentSessionID != callID || self->useConnectedAppsInPrompts.value() != appsFlag
            || researchMutedApps(self->userDefaults()) != muted || !account
            || !self->m_accountScope->operationContextIsCurrent(*account, true))
            return false;
        MCPConnectionManager *const now = self->mcp.data();
        for (auto it = readContexts.cbegin(); it != readContexts.cend(); ++it)
            if ((now ? now->opportunityReadContext(it.key()) : std::nullopt) != it.value())
                return false;
        return true;
    };

    // Material from outside the call: anything but a prompt that reads only the call (and
    // connectors, none selected here) while the Google-data probe says no.
    const auto &probe = PromptOriginContext::shared().carriesGoogleData;
    const QList<WorkflowApp> apps = grounding().workflowApps(*workflow);
    const bool workflowStaysInConnectors
        = std::all_of(apps.cbegin(), apps.cend(), [](const WorkflowApp &app) { return app.id.startsWith(u"mcp:"_s); });
    const bool callOnly = probe && !probe() && selected.isEmpty() && (localOnly || workflowStaysInConnectors);
    session->setExternalMaterial(!callOnly);
    return session;
}

std::optional<PromptWorkflow> AppState::designedWorkflow(const QString &promptID) const
{
    if (const auto designed = designedPromptWorkflows.value().constFind(promptID);
        designed != designedPromptWorkflows.value().constEnd())
        return *designed;
    for (const QList<QuickPrompt> &prompts :
        { QuickPrompts::all(), m_composer->customPrompts().value(), m_liveAnswer->followUpPrompts().value() })
        for (const QuickPrompt &prompt : prompts)
            if (prompt.id == promptID)
                return grounding().designWorkflow(prompt).first;
    if (const auto builtIn = PromptWorkflows::byID().constFind(promptID); builtIn != PromptWorkflows::byID().constEnd())
        return *builtIn;
    return std::nullopt;
}

QString AppState::promptContext(const QString &query) const
{
    QStringList blocks;
    for (const ImportedContextFile &file :
        LiveHistoryContextService::boundedForPrompt(m_accountScope->safeContextFiles()))
        blocks.append(u"=== "_s + file.name + u" ===\n"_s + file.text);
    if (const QString folders = ContextFolderRetriever::render(
            m_accountScope->visibleContextFolders(), query, promptContextFolderCharacters, promptContextFolderFiles);
        !folders.isEmpty())
        blocks.append(folders);
    if (const QString notes = text::trimmed(contextNotes.value()); !notes.isEmpty())
        blocks.append(u"=== Notes ===\n"_s + notes);
    if (const std::optional<QString> meetingNotes = meetingNotesForPrompt())
        blocks.append(u"=== Your meeting notes ===\n"_s + *meetingNotes);
    return blocks.join(u"\n\n"_s);
}

QSet<QString> AppState::connectedConnectorKeywords() const
{
    MCPConnectionManager *const manager = mcp.data();
    if (!manager)
        return {};
    QList<MCPServerDescriptor> connected;
    for (const MCPServerDescriptor &server : manager->servers)
        if (manager->isConnected(server.id))
            connected.append(server);
    return QuickPromptResolver::connectorKeywords(connected, mutedAppIDs.value());
}

std::unique_ptr<appstate::Research> AppState::makeResearch()
{
    return std::make_unique<appstate::Research>(appstate::ResearchContext {
        .liveAnswer = *m_liveAnswer,
        // The last run counts only when it is this answer's own, in this call and account.
        .rerunInputs =
            [this] {
                const appstate::LiveAnswerValue &answer = m_liveAnswer->answer().value();
                if (lastAssistantRun && lastAssistantRun->prompt == answer.prompt && answer.promptID
                    && lastAssistantRun->promptID.value_or(u"freeform"_s) == *answer.promptID
                    && lastAssistantRun->callID == currentSessionID
                    && m_accountScope->operationContextIsCurrent(lastAssistantRun->account, true))
                    return appstate::ResearchRerunInputs { lastAssistantRun->images, lastAssistantRun->skillID };
                return appstate::ResearchRerunInputs {};
            },
        .rerun =
            [this](const QString &prompt, const appstate::ResearchRerunInputs &inputs,
                const std::optional<QString> &echo, std::shared_ptr<PromptResearchSession> session) {
                const std::optional<QString> promptID = session->promptID;
                const std::optional<BlindSpotResearchHandoff> handoff = session->handoff;
                m_answerRun->run(prompt, inputs.images, inputs.skillID, promptID, echo, std::move(session), handoff);
            },
    });
}

} // namespace velmora
