#pragma once

#include "AppState/StoreArea.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class PromptResearchSession;

namespace appstate {

class LiveAnswer;

// What a retried research reruns the live answer with besides its prompt: the images and skill of
// the answer's own last run, when that run was in this call and account.
struct ResearchRerunInputs
{
    QList<QByteArray> images;
    std::optional<QString> skillID;
};

// What the research area reaches of the rest of the store: the live answer whose research it holds
// and the run that answers again under a retried session.
struct ResearchContext
{
    LiveAnswer &liveAnswer;
    // The rerun inputs of the live answer's own last run; empty ones when it has none.
    std::function<ResearchRerunInputs()> rerunInputs;
    // Answers `prompt` again under `session`, echoing `echo`.
    std::function<void(const QString &prompt, const ResearchRerunInputs &inputs, const std::optional<QString> &echo,
        std::shared_ptr<PromptResearchSession> session)>
        rerun;
};

// The research session of the live answer and the repeat of one connector's research: offered only
// for a failed connector step of a finished, current answer, and started only while that answer is
// still the live one. The retry's task runs in this area's scope; the store closes it with the
// other areas' tasks, before its own lifetime.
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

    bool canRetry(const QString &providerID) const;
    bool retry(const QString &providerID);

    void closeTasks() { m_tasks.close(); }

private:
    ResearchContext m_context;
    std::shared_ptr<PromptResearchSession> m_session;
    std::function<bool()> m_retryIsCurrent;
    std::optional<AnyTaskHandle> m_retryTask;
    StoreProperty<std::optional<QString>> m_retryProviderID;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
