#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/StoreArea.h"
#include "Models/PromptWorkflow.h"
#include "Models/StructuredArtifact.h"
#include "Platform/Async/Task.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class AppState;

namespace StructuredButtonService {
enum class Kind;
}

namespace appstate {

class StoreTestSeam;

// Inputs of the last summary or tasks button run, kept for its own retry route.
struct StructuredButtonRunInputs
{
    QString promptID;
    StructuredButtonService::Kind kind;
    std::optional<QString> originatingPrompt;
    QUuid callID;
    AccountOperationContext account;
};

// What a button run's grounding reads gave: the context the draft sees, the snippets read and the
// ledger, connector and linked-document gaps to disclose under the answer.
using StructuredButtonGrounding = GroundedRequest;

// Reads grounding for a designed workflow (workflow, prompt id, query, run generation, account,
// lease, base context); none runs the store's grounding pass.
using StructuredButtonGroundingSource
    = std::function<QCoro::Task<StructuredButtonGrounding>(TaskContext, AppState &, PromptWorkflow, QString promptID,
        QString query, int generation, AccountOperationContext, AccountBoundModelLease, QString context)>;

// What the buttons reach of the rest of the store: the run's body, which reads most of the store
// (the call, the account and its model lease, grounding, the live answer and the saved call), and
// the checks of the retry route.
struct StructuredButtonsContext
{
    // Drafts, validates and publishes the button's artefact as the live answer.
    std::function<void(
        const QString &promptID, StructuredButtonService::Kind kind, const std::optional<QString> &originatingPrompt)>
        run;
    // Whether a run's inputs still belong to this call and account.
    std::function<bool(const StructuredButtonRunInputs &)> inputsAreCurrent;
    // The answer's failure strip goes.
    std::function<void()> clearFailure;
};

// The summary and tasks buttons: their last run's inputs for the retry route, the artefact last
// published and the grounding stand-in. A run is a live answer: it runs in the live answer's run
// slot, so a newer answer supersedes it and the store closes it with the live answer's runs; the
// area has no tasks of its own.
class StructuredButtons final : public StoreArea
{
public:
    explicit StructuredButtons(StructuredButtonsContext context);
    ~StructuredButtons();

    const StoreProperty<std::optional<StructuredArtifact>> &artifact() const { return m_artifact; }
    const std::optional<StructuredButtonRunInputs> &lastRun() const { return m_lastRun; }
    const StructuredButtonGroundingSource &groundingSource() const { return m_groundingSource; }

    // Runs the button; a failed run is retried by `retry`, never by replaying a typed question.
    void run(
        const QString &promptID, StructuredButtonService::Kind kind, const std::optional<QString> &originatingPrompt);
    // Repeats the last run when it is still this call's and account's; false, changing nothing, otherwise.
    bool retry();

    // The run's own steps: its inputs as it starts, the artefact it publishes.
    void rememberRun(StructuredButtonRunInputs inputs);
    void publishArtifact(StructuredArtifact artifact);
    void clearArtifact();

private:
    friend class StoreTestSeam;

    StructuredButtonsContext m_context;
    std::optional<StructuredButtonRunInputs> m_lastRun;
    StructuredButtonGroundingSource m_groundingSource;
    StoreProperty<std::optional<StructuredArtifact>> m_artifact;
};

} // namespace appstate

} // namespace velmora
