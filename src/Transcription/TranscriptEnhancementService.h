#pragma once

// The merge of the app's transcript with the note-taking service's: its result and failures.

#include "Models/MCP/FirefliesTranscript.h"
#include "Models/MCP/GroundingSnippet.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace velmora {

class LLMGateway;

// TranscriptEnhancementService.Result
struct TranscriptEnhancementResult
{
    QList<TranscriptEntry> entries;
    QString summary;
    QString firefliesTitle;
    bool isPartial = false;

    bool operator==(const TranscriptEnhancementResult &) const = default;
};

class TranscriptEnhancementError final : public Error
{
public:
    enum class Kind { unparseable, summaryOnly, emptyFireflies, emptyWhisper, busy };

    static TranscriptEnhancementError unparseable(QString detail);
    static TranscriptEnhancementError summaryOnly(QString text);
    static TranscriptEnhancementError emptyFireflies();
    static TranscriptEnhancementError emptyWhisper();
    static TranscriptEnhancementError busy();

    Kind kind() const { return m_kind; }
    // The detail of unparseable, the text of summaryOnly.
    const QString &detail() const { return m_detail; }
    QString userMessage() const override;

private:
    TranscriptEnhancementError(Kind kind, QString detail);
    Kind m_kind;
    QString m_detail;
};

namespace TranscriptEnhancementService {

using Result = TranscriptEnhancementResult;

// Merges the app's lines with the note-taking service's transcript through one model request.
// The merge prompt and its parsing come with the transcript clean-up; until then this throws an
// Error saying the merge is not available.
QCoro::Task<Result> enhance(TaskContext context, QList<TranscriptEntry> whisper, FirefliesTranscript fireflies,
    QDateTime sessionStart, QString goal, QString digest, QList<GroundingSnippet> grounding,
    std::shared_ptr<LLMGateway> llm);

} // namespace TranscriptEnhancementService

} // namespace velmora
