// Read-only views of the call's conversation for prompts and the clipboard.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"

#include "AI/FullContextRequest.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/StoreRules/TranscriptRules.h"
#include "Config/Config.h"
#include "Context/LiveHistoryContextService.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Turns the conversation into bounded text for prompts, into clipboard text and into a size for
// the attached context. The transcript for a prompt is chosen in order: a granted full context,
// then the whole text, then a digest followed by the most recent lines. The constant is the least
// number of recent characters requested beside a digest, however long that digest is.
constexpr qsizetype minimumRecentTranscriptCharacters = 2000;

} // namespace

QString AppState::transcriptText() const
{
    return appstate::formatEntriesForPrompt(transcript.value());
}

QString AppState::promptTranscript(qsizetype cap) const
{
    const QString whole = transcriptText();
    // The selected model, not the request model: the latter carries no context window, so its
    // quote would never grant the full context the user asked for.
    if (fullContextRequested.value()) {
        // Transcript and attached context are counted together for the quote. If it is refused,
        // the ordinary cap below applies.
        const FullContextRequest::Quote quote = FullContextRequest::quote(
            Config::selectedModel(userDefaults()), true, text::characterCount(whole) + attachedContextCharacters());
        if (quote.fullContext)
            return text::suffixCharacters(whole, quote.inputCharLimit);
    }
    const QString digest = text::trimmed(callDigest);
    // Without a digest the whole transcript is returned even above the cap, since nothing would
    // stand in for the part cut off.
    if (digest.isEmpty() || text::characterCount(whole) <= cap)
        return whole;
    const QString head = u"Call so far (rolling digest of earlier discussion):\n"_s + digest
        + u"\n\nRecent transcript (verbatim):\n"_s;
    // With a cap of 12000 and a head of 3000 the tail gets 9000 characters. With a cap of 4000 it
    // would get 1000, so the minimum raises it to 2000 and the result may exceed the cap.
    QString tail
        = text::suffixCharacters(whole, std::max(cap - text::characterCount(head), minimumRecentTranscriptCharacters));
    // The tail starts at a line boundary.
    if (const qsizetype lineBreak = tail.indexOf(u'\n'); lineBreak >= 0)
        tail.remove(0, lineBreak + 1);
    return head + tail;
}

bool AppState::hasContent() const
{
    // A failure counts as content even when no answer text has arrived.
    return assistantFailure.value() || !text::isBlank(m_liveAnswer->answer().value().text);
}

QString AppState::dialogClipboardText() const
{
    QStringList blocks;
    for (const AIExchange &exchange : aiHistory.value()) {
        if (!exchange.isArchivable())
            continue;
        const QString prompt = text::trimmed(exchange.prompt);
        blocks.append(prompt.isEmpty() ? exchange.answer : prompt + u"\n\n"_s + exchange.answer);
    }
    const std::optional<AssistantFailure> failure = assistantFailure.value();
    // A failure message takes the place of any partial answer, yet still goes out under the live
    // prompt.
    const QString live = failure ? failure->message : text::trimmed(m_liveAnswer->answer().value().text);
    if (!live.isEmpty()) {
        const QString prompt = text::trimmed(m_liveAnswer->answer().value().prompt);
        blocks.append(prompt.isEmpty() ? live : prompt + u"\n\n"_s + live);
    }
    return blocks.join(u"\n\n---\n\n"_s);
}

qsizetype AppState::attachedContextCharacters() const
{
    qsizetype characters = text::characterCount(contextNotes.value());
    // Measures the files after the prompt's bounding, so text dropped by it does not inflate the
    // full-context quote.
    for (const ImportedContextFile &file :
        LiveHistoryContextService::boundedForPrompt(m_accountScope->safeContextFiles()))
        characters += text::characterCount(file.text);
    return characters;
}

} // namespace velmora
