#pragma once

#include "AppState/StoreArea.h"
#include "Models/AIExchange.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

namespace velmora::appstate {

class StoreTestSeam;

// The answer on screen, as one value: what was asked, what came back so far, and how it ended.
struct LiveAnswerValue
{
    QString text;
    QString prompt;
    // The typed question shown while its clarification is assessed, before the answer starts.
    std::optional<QString> submittedPromptPreview;
    std::optional<QUuid> id;
    std::optional<QString> promptID;
    std::optional<QString> echo;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> completedAt;
    std::optional<AIExchangeStatus> status;
    std::optional<QString> modelID;
    // The title the answer's document export settled on, kept for the next export of it.
    std::optional<QString> exportTitle;

    bool isInProgress() const { return status == AIExchangeStatus::inProgress; }
    friend bool operator==(const LiveAnswerValue &, const LiveAnswerValue &) = default;
};

// What the live answer needs of the rest of the store.
struct LiveAnswerContext
{
    // The model an answer names when its run gives no selection of its own.
    std::function<QString()> selectedModelID;
};

// The one live answer and the run that writes it: the answer value, whether it is streaming and
// at which stage, the run's task and its generation (bumped whenever a run is superseded, so a
// stale run sees it is no longer current after each suspension).
class LiveAnswer final : public StoreArea
{
public:
    explicit LiveAnswer(LiveAnswerContext context);
    ~LiveAnswer();

    const StoreProperty<LiveAnswerValue> &answer() const { return m_answer; }
    const StoreProperty<bool> &streaming() const { return m_streaming; }
    const StoreProperty<std::optional<QString>> &stage() const { return m_stage; }
    const std::optional<AnyTaskHandle> &run() const { return m_run; }
    // Whether a run is held (started and not yet superseded): what run() holds, published.
    const StoreProperty<bool> &hasRun() const { return m_hasRun; }
    int runGeneration() const { return m_runGeneration; }

    // A new answer to `prompt`: its identity and start, in progress, with no failure kept. The
    // text stays until the run's surface is reset, so the previous answer can still be archived.
    void start(const QString &prompt, const std::optional<QString> &promptID, const std::optional<QString> &echo,
        const QUuid &id, const QDateTime &promptedAt, const std::optional<QString> &modelSelectionID);
    void setText(const QString &text);
    void appendText(const QString &text);
    // Ends the answer in progress with `status` (resolved from its text when none) at `at`; the
    // status it ended with, none when no answer was in progress.
    std::optional<AIExchangeStatus> finish(std::optional<AIExchangeStatus> status, const QDateTime &at);
    void setSubmittedPromptPreview(const std::optional<QString> &preview);
    void setExportTitle(const QString &title);
    // The answer a saved call kept: its text and prompt, ended as its text says, no run identity.
    void restore(const QString &savedText, const QString &prompt, const std::optional<QString> &exportTitle);
    void clear();

    void setStreaming(bool streaming);
    void setStage(const std::optional<QString> &stage);
    // Starts the answer's run in the area's own scope; a run still held is the caller's to supersede.
    template<typename F> void startRun(F &&body)
    {
        m_run = m_tasks.spawn(std::forward<F>(body));
        publish(m_hasRun, true);
    }
    // Cancels the run, forgets it and moves to the next generation.
    void supersedeRun();
    // Cancels every run and waits for them to unwind; the store calls it before it goes.
    void closeRuns() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    template<typename Change> void change(Change &&edit)
    {
        LiveAnswerValue next = m_answer.value();
        std::forward<Change>(edit)(next);
        publish(m_answer, std::move(next));
    }

    LiveAnswerContext m_context;
    StoreProperty<LiveAnswerValue> m_answer;
    // Observed by the store: a new trace when it turns on, the trace finished when it turns off.
    StoreProperty<bool> m_streaming { false };
    StoreProperty<std::optional<QString>> m_stage;
    std::optional<AnyTaskHandle> m_run;
    StoreProperty<bool> m_hasRun { false };
    int m_runGeneration = 0;
    TaskScope m_tasks;
};

} // namespace velmora::appstate
