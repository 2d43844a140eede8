// Small rules many areas share: a help text, the speaker-audio hookup, an error probe and the
// list-pruning rules.

#include "AppState/StoreRules/AnswerRules.h"
#include "AppState/StoreRules/ContextRules.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/StoreRules/TranscriptRules.h"

#include "Audio/AudioChunkBuffer.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Models/AI/LedgerDecision.h"
#include "Models/ImportedContextFile.h"
#include "Models/Integrations/ConnectedGlossarySuggestion.h"
#include "Models/Persistence/SavedSession.h"
#include "Net/LLMError.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/LocalDiarizedTranscription.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Leaves one space where a run stood at either end, so "  a   b " becomes " a b ". A caller that
// wants clean ends must trim first.
QString collapsedWhiteSpace(const QString &text)
{
    // Built on the first call and reused. The Unicode option lets \s match spaces beyond ASCII,
    // such as the no-break space.
    static const QRegularExpression runs(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString collapsed = text;
    collapsed.replace(runs, u" "_s);
    return collapsed;
}

} // namespace

// Trimming comes before collapsing, so only inner runs are left to shrink: "  Budget   Risk "
// gives "budget risk".
QString appstate::suggestionTitleKey(const QString &title)
{
    return collapsedWhiteSpace(text::lowercased(text::trimmed(title)));
}

// The full stop is added here, so `destination` must come without one: "our server" ends the text
// with "remote audio to our server."
QString appstate::diarizationHelp(const QString &destination, bool firefliesPending)
{
    QString help;
    if (firefliesPending)
        help += u"Fireflies is already merging its own transcript at no extra cost. "_s;
    help += u"Adds speaker labels to the retained remote-audio transcript; "_s;
    help += u"it does not replace or rewrite recognized words. Sends retained "_s;
    help += u"remote audio to "_s;
    help += destination + u'.';
    return help;
}

void appstate::attachLocalSpeakerAudio(
    AudioChunkBuffer *buffer, const std::shared_ptr<TranscriptionService> &transcriber)
{
    if (!buffer)
        return;
    // The cast gives null for a null transcriber as well as for one of another type, so both take
    // the clearing branch.
    const auto labelling = std::dynamic_pointer_cast<LocalDiarizedTranscription>(transcriber);
    if (!labelling) {
        // An earlier labelling engine must stop receiving audio.
        buffer->setTimedSampleHandler({});
        return;
    }
    // The buffer keeps the handler, and a strong pointer in it would keep the engine alive with
    // it. Once the engine is gone, lock() fails and the samples are dropped; while it lives,
    // lock() holds it for the length of the append.
    const std::weak_ptr<LocalDiarizedTranscription> weak = labelling;
    buffer->setTimedSampleHandler([weak](std::span<const qint16> samples, qint64 startSample) {
        if (const auto alive = weak.lock())
            alive->appendSystemSamples(samples, startSample);
    });
}

std::optional<int> appstate::diagnosticHTTPStatus(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    // An exception_ptr can only be examined by throwing it again. The last catch swallows every
    // other type, so nothing escapes, and an LLMError of another kind falls through to the empty
    // result.
    try {
        std::rethrow_exception(error);
    } catch (const LLMError &llmError) {
        if (llmError.kind() == LLMError::Kind::http)
            return llmError.httpStatus();
    } catch (...) { }
    return std::nullopt;
}

QString appstate::normalizedGlossaryTerm(const QString &term)
{
    return ConnectedGlossarySuggestion::termKey(term);
}

QList<ConnectedGlossarySuggestion> appstate::suggestionsWithoutTerms(
    const QList<ConnectedGlossarySuggestion> &suggestions, const QSet<QString> &normalizedTerms)
{
    QList<ConnectedGlossarySuggestion> kept;
    for (const ConnectedGlossarySuggestion &suggestion : suggestions) {
        // Only the suggestion's side is normalized here, so the set must already hold keys from
        // normalizedGlossaryTerm; a raw "Roadmap" in it would not match the key "roadmap".
        if (!normalizedTerms.contains(appstate::normalizedGlossaryTerm(suggestion.term)))
            kept.append(suggestion);
    }
    return kept;
}

QList<LedgerDecision> appstate::decisionsWithoutTitles(
    const QList<LedgerDecision> &decisions, const QSet<QString> &lowercasedTitles)
{
    QList<LedgerDecision> kept;
    for (const LedgerDecision &decision : decisions) {
        // The title is lower-cased but not trimmed, so "Ship it " with its trailing space survives
        // a set that holds "ship it".
        if (!lowercasedTitles.contains(text::lowercased(decision.title)))
            kept.append(decision);
    }
    return kept;
}

QList<ImportedContextFile> appstate::contextFilesWithoutName(
    const QList<ImportedContextFile> &files, const QString &name)
{
    QList<ImportedContextFile> kept;
    for (const ImportedContextFile &file : files) {
        // Case counts, and when several files share the name all of them go.
        if (file.name != name)
            kept.append(file);
    }
    return kept;
}

QString appstate::calendarContextFileName(const QString &eventTitle)
{
    return u"Calendar · "_s + eventTitle;
}

} // namespace velmora
