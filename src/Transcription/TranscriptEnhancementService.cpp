/*
 * Carries the failures of a transcript merge as one error type: a factory per failure fixes the
 * kind and the detail, and `userMessage` turns the two into a sentence. The merge entry point
 * itself only checks for cancellation and then throws a plain `Error`, not one of these kinds.
 */
#include "Transcription/TranscriptEnhancementService.h"

using namespace Qt::StringLiterals;

namespace velmora {

TranscriptEnhancementError::TranscriptEnhancementError(Kind kind, QString detail)
    : Error(u"transcript enhancement failed"_s)
    , m_kind(kind)
    , m_detail(std::move(detail))
{ }

TranscriptEnhancementError TranscriptEnhancementError::unparseable(QString detail)
{
    return { Kind::unparseable, std::move(detail) };
}

TranscriptEnhancementError TranscriptEnhancementError::summaryOnly(QString text)
{
    return { Kind::summaryOnly, std::move(text) };
}

TranscriptEnhancementError TranscriptEnhancementError::emptyFireflies()
{
    return { Kind::emptyFireflies, {} };
}

TranscriptEnhancementError TranscriptEnhancementError::emptyWhisper()
{
    return { Kind::emptyWhisper, {} };
}

TranscriptEnhancementError TranscriptEnhancementError::busy()
{
    return { Kind::busy, {} };
}

QString TranscriptEnhancementError::userMessage() const
{
    // Only two kinds read the detail: one quotes it inside a fixed sentence, the other returns it
    // as the whole message, so that text must read well alone.
    switch (m_kind) {
    case Kind::unparseable:
        return u"Couldn't merge the transcripts ("_s + m_detail + u")."_s;
    case Kind::summaryOnly:
        return m_detail;
    case Kind::emptyFireflies:
        return u"Fireflies returned an empty transcript."_s;
    case Kind::emptyWhisper:
        return u"There's no on-device transcript to enhance yet."_s;
    case Kind::busy:
        return u"Transcript enhancement is already running."_s;
    }
    return {};
}

namespace TranscriptEnhancementService {

QCoro::Task<Result> enhance(TaskContext context, QList<TranscriptEntry>, FirefliesTranscript, QDateTime, QString,
    QString, QList<GroundingSnippet>, std::shared_ptr<LLMGateway>)
{
    context.checkCancellation();
    throw Error(u"Merging transcripts isn't available in this build yet."_s);
    // Control doesn't get here, but `co_return` makes the function a coroutine, so the throw above
    // reaches the caller when it awaits the task, not at the call.
    co_return Result();
}

} // namespace TranscriptEnhancementService

} // namespace velmora
