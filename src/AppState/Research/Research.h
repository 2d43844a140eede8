#pragma once

#include "AppState/StoreArea.h"
#include "Models/AI/BlindSpotResearchHandoff.h"
#include "Models/PromptWorkflow.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class MCPConnectionManager;
class PromptResearchSession;
class Sleeper;
struct MCPConnectionLease;
class UserDefaults;
struct ImportedContextFile;

namespace appstate {

class AccountScope;
class Composer;
class Grounding;
class LiveAnswer;
class RecordingSession;
class StoreTestSeam;

// What a retried research reruns the live answer with besides its prompt: the images and skill of
// the answer's own last run, when that run was in this call and account.
struct ResearchRerunInputs
{
    QList<QByteArray> images;
    std::optional<QString> skillID;
};

// What the research area reaches of the rest of the store: the live answer whose research it holds
// and the run that answers again under a retried session, and what a request's session and
// context text are read from.
struct ResearchContext
{
    LiveAnswer &liveAnswer;
    // The account a session is read under and whether it still holds; the call's context files
    // and folders.
    const AccountScope &accountScope;
    // Whether the call records when the session is made.
    const RecordingSession &recording;
    // The custom prompts a prompt id may name.
    const Composer &composer;
    // The prompts' workflow designs and the apps a workflow reads.
    const Grounding &grounding;
    // The muted apps and the redaction terms are read from these settings.
    UserDefaults &defaults;
    // The call a session belongs to, its goal, notes, transcript as one text and the meeting
    // notes that go with a question (none when they do not).
    std::function<QUuid()> callID;
    std::function<QString()> callGoal;
    std::function<QString()> contextNotes;
    std::function<QString()> transcriptText;
    std::function<std::optional<QString>()> meetingNotes;
    // The connected-apps switch, the muted apps as read at launch, the designed prompt workflows
    // and the connector manager (none until the app hands one in).
    std::function<bool()> useConnectedApps;
    std::function<QSet<QString>()> mutedApps;
    std::function<QHash<QString, PromptWorkflow>()> designedWorkflows;
    std::function<MCPConnectionManager *()> connectorManager;
    // What the dock's research pass waits on for its deadline: the store's sleeper.
    Sleeper &sleeper;
    // The dock's research of the connected apps: whether a pass runs, whether one found material
    // in this call, the files it publishes into and the error line its empty outcome goes to.
    StoreProperty<bool> &researchIsRunning;
    StoreProperty<bool> &hasResearchEvidenceForThisCall;
    StoreProperty<QList<ImportedContextFile>> &contextFiles;
    StoreProperty<std::optional<QString>> &lastError;
    // Whether a context import runs, and how many: a Notion page import starts beside none and
    // counts itself in while it reads.
    StoreProperty<bool> &contextImporting;
    int &contextImportingCount;
    // The rerun inputs of the live answer's own last run; empty ones when it has none.
    std::function<ResearchRerunInputs()> rerunInputs;
    // Answers `prompt` again under `session`, echoing `echo`.
    std::function<void(const QString &prompt, const ResearchRerunInputs &inputs, const std::optional<QString> &echo,
        std::shared_ptr<PromptResearchSession> session)>
        rerun;
};

// The research sessions of requests (which connected apps a research pass may read, what it
// already knows of the call, and the check that ends its work when the call, the apps choice, the
// muted apps, the account or a read selection changes), the call's context text for a prompt, the
// live answer's session and the repeat of one connector's research: offered only for a failed
// connector step of a finished, current answer, and started only while that answer is still the
// live one. The retry's task runs in this area's scope; the store closes it with the other areas'
// tasks, before its own lifetime.
class Research final : public StoreArea
{
public:
    explicit Research(ResearchContext context);
    ~Research();

    // The live answer's session; the run that owns it passes it along explicitly.
    const std::shared_ptr<PromptResearchSession> &session() const { return m_session; }
    // Whether the session's reads still hold for a retry; none once the answer's trace restarted.
    const std::function<bool()> &retryIsCurrent() const { return m_retryIsCurrent; }
    // The connector whose research is being repeated.
    const StoreProperty<std::optional<QString>> &retryProviderID() const { return m_retryProviderID; }
    const std::optional<AnyTaskHandle> &retryTask() const { return m_retryTask; }

    void setSession(std::shared_ptr<PromptResearchSession> session);
    void setRetryIsCurrent(std::function<bool()> isCurrent);
    // The session and its retry check go.
    void clear();
    // A running retry ends without answering again.
    void cancelRetry();

    // What the research pass of one request may read; with a prompt id, under its workflow.
    std::shared_ptr<PromptResearchSession> makePromptResearchSession(const QString &question,
        const std::optional<QString> &promptID,
        const std::optional<BlindSpotResearchHandoff> &handoff = std::nullopt) const;
    // The workflow of a prompt id: designed, of a quick, custom or follow-up prompt, or built in.
    std::optional<PromptWorkflow> designedWorkflow(const QString &promptID) const;
    // The call's context text for a prompt: its files, the folders' excerpts for `query`, the
    // notes and the meeting notes.
    QString promptContext(const QString &query) const;
    // The keywords of the connected, unmuted connectors.
    QSet<QString> connectedConnectorKeywords() const;

    // A connected or authorised app that is not muted, and a goal to research.
    bool connectedAppResearchAvailable() const;
    // One pass over the connected apps for the call's goal, published as the call's research
    // files. Refused while one runs, without a goal or without a connector account; the account
    // lease, not cancellation, keeps a pass of another account from publishing. A pass that has
    // not finished within `researchPassDeadline` ends with a notice and publishes nothing.
    void runConnectedAppResearch();
    static constexpr std::chrono::seconds researchPassDeadline { 30 };

    // Whether a context file is one the last research pass published; research files are known
    // by id, never by name or origin.
    bool isResearchFile(const QUuid &fileID) const { return m_researchFileIDs.contains(fileID); }

    // A Notion page attached by its link: the lease is taken now, so a failure here keeps the
    // link sheet open (false, the reason in lastError: no Notion connector in the list, or the
    // connection lease refused); otherwise the page is read in a task of the area (true).
    bool startNotionImport(const QString &link);
    // Reads the page under `lease` and publishes it while the lease holds. Returns at once while
    // another context import runs; a failure is shown only while the lease is still current.
    QCoro::Task<void> importNotionViaMCP(TaskContext context, QString url, MCPConnectionLease lease);

    bool canRetry(const QString &providerID) const;
    bool retry(const QString &providerID);

    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    ResearchContext m_context;
    std::shared_ptr<PromptResearchSession> m_session;
    std::function<bool()> m_retryIsCurrent;
    std::optional<AnyTaskHandle> m_retryTask;
    StoreProperty<std::optional<QString>> m_retryProviderID;
    // The files the last research pass published.
    QSet<QUuid> m_researchFileIDs;
    // Expires with the area: a session's check after it went says the session no longer holds.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
