#pragma once

// The merge of the app's transcript with the note-taking service's: its result and failures.

#include "Config/LLMModel.h"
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

// Merges the app's lines (source A) with the note-taking service's transcript (B) and the
// connected apps' reads (C) through one model request; the newest part of an input that is too
// long is sent. The imported transcript and the reads go in as untrusted data. A merge whose lines
// miss too much of either transcript, or whose answer was cut off, comes back partial. Gateway
// errors pass through unchanged.
QCoro::Task<Result> enhance(TaskContext context, QList<TranscriptEntry> whisper, FirefliesTranscript fireflies,
    QDateTime sessionStart, QString goal, QString digest, QList<GroundingSnippet> grounding,
    std::shared_ptr<LLMGateway> llm, LLMModel model);

// The connected-apps block: the policy's choice of at most six reads, 8,000 characters of their
// text in all, one "[app/tool] text" block each; empty without reads.
QString renderGrounding(const QList<GroundingSnippet> &snippets);

// The system text of the merge request.
QString systemText();

// The share of the distinct words of `source` that occur in `merged` (1 when `source` has none).
double recall(const QString &source, const QString &merged);

} // namespace TranscriptEnhancementService

} // namespace velmora
