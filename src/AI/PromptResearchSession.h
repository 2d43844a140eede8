#pragma once

#include "Models/AI/BlindSpotResearchHandoff.h"
#include "Models/AI/PromptResearchReport.h"
#include "Platform/Async/TaskContext.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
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
    // The servers of the first pass, kept by a retry copy; absent on a first session.
    std::optional<QSet<QString>> originalAllowedServerIDs;
    // The one provider a retry copy reads again.
    std::optional<QString> retryProviderID;
    // The card the request asks about, whose origin the answer's trace shows.
    std::optional<BlindSpotResearchHandoff> handoff;
    // Whether the session's work still counts; main thread. None counts as stale.
    std::function<bool()> isCurrent;

    // Whether the request may carry material read from outside the call.
    bool externalMaterial() const;
    void setExternalMaterial(bool value);

    // The servers the research pass was allowed to read: the first pass's set on a retry copy.
    QSet<QString> researchedServerIDs() const { return originalAllowedServerIDs.value_or(allowedServerIDs); }

    // A copy that repeats the reads of one provider; none when the request was never allowed to
    // read it.
    QCoro::Task<std::shared_ptr<PromptResearchSession>> retrying(TaskContext context, QString providerID) const;

private:
    mutable QMutex m_originLock;
    bool m_externalMaterial = false;
};

} // namespace velmora
