// The call's rolling digest: every 120 s, once 4,000 characters of new transcript are pending, a
// fast model folds them into the digest it wrote before.

#include "LiveWatches.h"

#include "AI/LLMGateway.h"
#include "AI/SystemInstructions.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptLines.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <chrono>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace digestloop {

// Condenses the growing transcript step by step, so that early content stays available in short
// form. startDigestLoop clears the digest and its position for a fresh start, spawnDigestLoop
// replaces the running task, and digestLoop alternates a wait with one foldDigest. The digest text
// and the count of entries it covers belong together and change together. A generation number,
// raised at each spawn, keeps a replaced loop from writing its late result.
constexpr std::chrono::seconds betweenFolds { 120 };
// Measured on the formatted segment, so whatever formatEntries puts around the spoken words counts
// too.
constexpr qsizetype pendingNeeded = 4000;

} // namespace digestloop

// The limit of 300 words is only asked of the model; foldDigest stores the reply at whatever
// length it comes.
const QString &LiveWatches::digestFoldSystemText()
{
    static const QString text
        = u"You maintain the rolling digest of a live meeting so that later analysis retains early content. Fold "
          u"the NEW transcript segment into the CURRENT digest. Preserve: decisions (keep a short verbatim quote + "
          u"speaker), action items with stated owner/due, open questions, key numbers and claims, and topic shifts. "
          u"Update items that were superseded; drop chit-chat. At most 300 words, grouped bullets, oldest first. "
          u"Return ONLY the updated digest."_s;
    return text;
}

void LiveWatches::startDigestLoop()
{
    m_context.callDigest.clear();
    m_context.digestedEntryCount = 0;
    spawnDigestLoop();
}

void LiveWatches::spawnDigestLoop()
{
    if (m_context.digestTask)
        m_context.digestTask->cancel();
    // A fold still waiting on its reply belongs to the loop before this one.
    ++m_digestGeneration;
    m_context.digestTask = m_context.storeLifetime.spawn(
        [this](TaskContext context) -> QCoro::Task<void> { co_await digestLoop(context); });
}

QCoro::Task<void> LiveWatches::digestLoop(TaskContext context)
{
    // Read once, at the start of the loop. spawnDigestLoop raises the number before it spawns; a
    // loop that read the old one would have each of its folds dropped.
    const quint64 generation = m_digestGeneration;
    while (!context.isCancelled()) {
        co_await m_context.sleeper.sleep(context, digestloop::betweenFolds);
        // A pause ends the loop here, and resumeFramingLoops spawns the next one.
        if (!isRecording())
            co_return;
        co_await foldDigest(context, generation);
    }
}

QCoro::Task<void> LiveWatches::foldDigest(TaskContext context, quint64 generation)
{
    // A copy, so lines that arrive during the request stay out of this fold. With 40 entries
    // digested and 65 in the copy, indexes 40 to 64 are sent and 65 is stored; entry 65 and later
    // ones wait for the next fold.
    const QList<TranscriptEntry> lines = m_context.transcriptLines.value();
    const qsizetype count = lines.size();
    const qsizetype from = m_context.digestedEntryCount;
    if (from >= count)
        co_return;
    const QString segment = SystemInstructions::formatEntries(lines.mid(from));
    // The position stays where it was, so short segments add up: about 2,500 characters now and
    // 2,000 more by the next look make one fold.
    if (text::characterCount(segment) < digestloop::pendingNeeded)
        co_return;

    const std::optional<AccountOperationContext> account = m_context.framingAccess.captureAccount(true);
    if (!account)
        co_return;
    const std::optional<AccountBoundModelLease> lease
        = co_await m_context.framingAccess.captureLease(context, *account);
    if (!lease)
        co_return;
    const QUuid callID = m_context.currentSessionID;
    const auto current = [&] {
        return !context.isCancelled() && generation == m_digestGeneration && callID == m_context.currentSessionID
            && m_context.framingAccess.accountIsCurrent(*account, true)
            && m_context.framingAccess.leaseIsCurrent(*lease);
    };
    // The lease was awaited, so the loop, call or account may have changed before anything is
    // sent.
    if (!current())
        co_return;

    const QString digest = m_context.callDigest;
    const QString user = u"CURRENT digest:\n"_s + (digest.isEmpty() ? u"(empty)"_s : digest)
        + u"\n\nNEW transcript segment:\n"_s + segment;
    const LLMModel model
        = LLMCatalog::fastAudit(Config::selectedModel(m_context.defaults), Config::llmViaBackend(), m_context.defaults);
    QString reply;
    try {
        // The streamed pieces are ignored; only the complete reply is used.
        reply = co_await m_context.framingAccess.gateway(*lease, *account)
                    ->streamChat(context, digestFoldSystemText(), user, model, [](const QString &) {});
    } catch (const Error &) {
        // Neither digest nor position has moved, so the next look tries the same lines again, with
        // any new ones.
        co_return;
    }
    // A reply that lands after its loop was cancelled or replaced, or in another call, is dropped:
    // it must not become the next call's digest.
    const QString folded = text::trimmed(reply);
    // An empty reply must not replace the digest, or the earlier content would be lost.
    if (folded.isEmpty() || !current())
        co_return;
    // Both are written with no wait between them. A position moved alone would lose the lines, and
    // a digest written alone would have them folded in twice.
    m_context.callDigest = folded;
    m_context.digestedEntryCount = int(count);
}

} // namespace velmora::appstate
