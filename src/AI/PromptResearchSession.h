#pragma once

#include "Models/AI/BlindSpotResearchHandoff.h"
#include "Models/AI/PromptResearchReport.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskContext.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

// What the research pass before one answer may read, what it already knows of the call and how
// long its work stays valid. Made by the store per request and passed along with the run that
// owns it; fixed after creation except for the external-material flag.
class PromptResearchSession final
{
public:
    PromptResearchSession() = default;
    Q_DISABLE_COPY_MOVE(PromptResearchSession)

    static constexpr qsizetype maxQuestionCharacters = 4000;
    static constexpr qsizetype maxLocalContextCharacters = 6000;
    static constexpr qsizetype maxSelectedInputCharacters = 4000;
    static constexpr int minEvidenceCharacters = 600;
    static constexpr int maxEvidenceCharacters = 6000;

    // What the store knows of a request when it starts researching it.
    struct Inputs
    {
        QString question;
        std::optional<QString> promptID;
        QString localContext;
        QString selectedInputs { QStringLiteral("[]") };
        std::optional<BlindSpotResearchHandoff> handoff;
        QSet<QString> allowedServerIDs;
        QHash<QString, QString> serverNames;
        bool isRecording = false;
        int evidenceCharacterLimit = maxEvidenceCharacters;
        QStringList redactionTerms;
        QList<PromptResearchReport::Evidence> seedEvidence;
        int seedOmissionCount = 0;
        // The servers of the request's first attempt; none means `allowedServerIDs`.
        std::optional<QSet<QString>> originalAllowedServerIDs;
        std::function<bool()> isCurrent;
    };

    // The session's one research pass: started at most once, then every caller waits for the
    // same pass and gets its report or its failure.
    class ReportStore final
    {
    public:
        ReportStore() = default;
        Q_DISABLE_COPY_MOVE(ReportStore)

        using Pass = std::function<QCoro::Task<PromptResearchReport>(TaskContext)>;

        // The pass's report. Without a pass under way or made: starts `pass` when `start` holds,
        // else gives the empty report without running it. A cancelled waiter cancels the pass,
        // and every other waiter then gets that cancellation.
        QCoro::Task<PromptResearchReport> report(TaskContext context, bool start, Pass pass);

        bool hasStarted() const;

    private:
        mutable std::mutex m_mutex;
        std::optional<TaskHandle<PromptResearchReport>> m_task;
    };

    // A session within its limits: the first 4,000 characters of the question and of the
    // selections, the last 6,000 of the local context (the most recent survives), an evidence
    // budget of 600 to 6,000 characters, and the last 8 seed entries redacted with the user's terms,
    // the others counted as omitted. A blind-spot card that carries Google data, or retained
    // evidence, is material from outside the call from the start.
    static std::shared_ptr<PromptResearchSession> make(Inputs inputs);

    QString question;
    std::optional<QString> promptID;
    QString localContext;
    QString selectedInputs { QStringLiteral("[]") }; // JSON array of the per-call read selections
    QSet<QString> allowedServerIDs;
    QHash<QString, QString> serverNames; // allowed server id → display name
    bool isRecording = false;
    int evidenceCharacterLimit = 6000;
    QStringList redactionTerms;
    QList<PromptResearchReport::Evidence> seedEvidence;
    int seedOmissionCount = 0;
    // The servers of the request's first attempt, which every retry passes on.
    QSet<QString> originalAllowedServerIDs;
    // The card the request asks about, whose origin the answer's trace shows.
    std::optional<BlindSpotResearchHandoff> handoff;
    // Whether the session's work still counts; main thread. None counts as stale.
    std::function<bool()> isCurrent;
    ReportStore store;

    // Whether the request may carry material read from outside the call; once set it stays set.
    bool externalMaterial() const;
    void markExternalMaterial();

    // Fails with a cancellation when the task was cancelled or the session is no longer current.
    void checkCurrent(const TaskContext &context) const;

    // A new session that reads one provider again, seeded with the evidence the pass kept from
    // the request's other servers, under the user's present `redactionTerms`. None when the
    // request was never allowed to read the provider or when no pass left evidence or gaps; it
    // waits for a pass under way and never starts one.
    QCoro::Task<std::shared_ptr<PromptResearchSession>> retrying(
        TaskContext context, QString providerID, QStringList redactionTerms);

private:
    mutable QMutex m_originLock;
    bool m_externalMaterial = false;
};

} // namespace velmora
