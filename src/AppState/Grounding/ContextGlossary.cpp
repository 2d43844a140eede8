// Glossary proposals mined from the call's attached context: names, acronyms and technical terms
// of its files, offered beside the connected apps' proposals.

#include "Grounding.h"

#include "AI/EmailDomainGlossary.h"
#include "AI/GlossaryMiner.h"
#include "AppState/StoreRules/ContextRules.h"
#include "Models/Glossary.h"
#include "Models/ImportedContextFile.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/ConnectedGlossarySuggestionService.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Upper bound on the file names listed as sources of one proposal.
constexpr qsizetype contextGlossarySourceNames = 3;
// The attendee, past-call and snippet proposers add at most this many terms per call.
constexpr qsizetype proposalLimit = 12;
// A past call shorter than this says too little to tell its recurring terms.
constexpr qsizetype pastTranscriptMinimumCharacters = 200;

} // namespace

// Normalized keys of the vocabulary to compare with. No value means the stored vocabulary, while a
// given string is used as it is, so an empty one yields no keys.
QSet<QString> Grounding::glossaryKeys(const std::optional<QString> &existingGlossary) const
{
    QSet<QString> keys;
    for (const QString &term : Glossary::terms(existingGlossary ? *existingGlossary : connectedGlossaryVocabulary()))
        keys.insert(normalizedGlossaryTerm(term));
    return keys;
}

// Appends proposals to the list under review and keeps what is already there, in its order. The
// first of several equal keys wins. Neither the vocabulary nor the rejected keys are checked here,
// so callers must filter by both beforehand.
void Grounding::mergeGlossaryProposals(const QList<ConnectedGlossarySuggestion> &candidates)
{
    QList<ConnectedGlossarySuggestion> listed = m_context.connectedGlossarySuggestions.value();
    QSet<QString> seen;
    for (const ConnectedGlossarySuggestion &suggestion : listed)
        seen.insert(connectedGlossaryKey(suggestion));
    bool added = false;
    for (const ConnectedGlossarySuggestion &candidate : candidates) {
        const QString key = connectedGlossaryKey(candidate);
        // A term that normalizes to nothing has no identity by which it could be accepted or
        // rejected.
        if (key.isEmpty() || seen.contains(key))
            continue;
        seen.insert(key);
        listed.append(candidate);
        added = true;
    }
    if (!added)
        return;
    publish(m_context.connectedGlossarySuggestions, std::move(listed));
    // Only an idle review becomes ready. During a run the status stays loading, since changing it
    // would let a second run start beside the first.
    if (m_context.connectedGlossarySuggestionStatus.value().kind == ConnectedGlossarySuggestionStatus::idle)
        publish(m_context.connectedGlossarySuggestionStatus,
            ConnectedGlossarySuggestionStatus(ConnectedGlossarySuggestionStatus::ready));
}

void Grounding::proposeGlossaryFromPastTranscript(
    const SavedSession &session, const std::optional<QString> &existingGlossary)
{
    QStringList lines;
    lines.reserve(session.entries.size());
    for (const TranscriptEntry &entry : session.entries)
        lines.append(entry.text());
    const QString transcript = lines.join(u'\n');
    // The limit itself is also too short: 200 UTF-16 units are skipped and 201 are read. The line
    // breaks added by the join count too.
    if (transcript.size() <= pastTranscriptMinimumCharacters)
        return;
    const QSet<QString> known = glossaryKeys(existingGlossary) | m_context.connectedGlossaryRejectedKeys;
    const QList<ConnectedGlossarySuggestion> candidates = ConnectedGlossarySuggestionService::extractCandidates(
        { ConnectedGlossarySuggestionService::Source { session.title, transcript } }, known, 2);
    // Cut before merging, so terms already listed use up places. Of 15 candidates 12 are passed
    // on, and if 4 of those are listed, 8 are added.
    mergeGlossaryProposals(candidates.mid(0, proposalLimit));
}

void Grounding::proposeGlossaryFromConnectedSnippets(
    const QList<GroundingSnippet> &snippets, const std::optional<QString> &existingGlossary)
{
    if (snippets.isEmpty())
        return;
    // Vocabulary and rejected keys joined into one set, which gives the filtering that the merge
    // relies on.
    const QSet<QString> known = glossaryKeys(existingGlossary) | m_context.connectedGlossaryRejectedKeys;
    const QList<ConnectedGlossarySuggestion> candidates = ConnectedGlossarySuggestionService::extractCandidates(
        ConnectedGlossarySuggestionService::boundedSources(snippets), known, 1);
    mergeGlossaryProposals(candidates.mid(0, proposalLimit));
}

void Grounding::proposeGlossaryFromContextFiles(
    const QList<ImportedContextFile> &files, const std::optional<QString> &existingGlossary)
{
    if (files.isEmpty())
        return;
    const QString glossary = existingGlossary ? *existingGlossary : connectedGlossaryVocabulary();
    QStringList texts;
    texts.reserve(files.size());
    for (const ImportedContextFile &file : files)
        texts.append(file.text);
    // The miner is given the vocabulary but not the rejected keys, so those are filtered in the
    // loop below. The number of proposals is not capped here.
    const QList<GlossaryMiner::Candidate> candidates = GlossaryMiner::candidates(texts, Glossary::terms(glossary));
    if (candidates.isEmpty())
        return;

    QList<ConnectedGlossarySuggestion> proposed;
    for (const GlossaryMiner::Candidate &candidate : candidates) {
        const QString key = normalizedGlossaryTerm(candidate.term);
        if (key.isEmpty() || m_context.connectedGlossaryRejectedKeys.contains(key))
            continue;
        QStringList sources;
        for (const ImportedContextFile &file : files) {
            // Names are taken in file order. If five files contain the term, the first three are
            // listed.
            if (sources.size() == contextGlossarySourceNames)
                break;
            // Matched as literal text without regard to case. A term found in no file this way is
            // still proposed, with an empty source list.
            if (file.text.contains(candidate.term, Qt::CaseInsensitive))
                sources.append(file.name);
        }
        proposed.append(ConnectedGlossarySuggestion {
            .term = candidate.term, .reason = candidate.reason + u" in attached context"_s, .sources = sources });
    }
    mergeGlossaryProposals(proposed);
}

// Proposes company names derived from the attendees' addresses. It compares against the stored
// vocabulary, and does nothing when there are no meetings.
void Grounding::proposeGlossaryFromAttendeeDomains(const QList<UpcomingMeeting> &meetings)
{
    if (meetings.isEmpty())
        return;
    const QSet<QString> inGlossary = glossaryKeys(std::nullopt);
    QList<ConnectedGlossarySuggestion> listed = m_context.connectedGlossarySuggestions.value();
    // Seeded with the listed keys, so terms already under review are skipped before the cut and
    // all 12 places go to new ones.
    QSet<QString> seen;
    for (const ConnectedGlossarySuggestion &suggestion : listed)
        seen.insert(connectedGlossaryKey(suggestion));
    QList<ConnectedGlossarySuggestion> proposed;
    for (const UpcomingMeeting &meeting : meetings) {
        for (const QString &address : meeting.attendees) {
            for (const QString &company : EmailDomainGlossary::candidates(address)) {
                const QString key = normalizedGlossaryTerm(company);
                if (key.isEmpty() || inGlossary.contains(key) || m_context.connectedGlossaryRejectedKeys.contains(key)
                    || seen.contains(key))
                    continue;
                // Recorded at once, so a company with several attendees or meetings is proposed
                // once and its reason names the first meeting in the list.
                seen.insert(key);
                proposed.append(ConnectedGlossarySuggestion { .term = company,
                    .reason = u"Attendee company on "_s + meeting.title,
                    .sources = { meeting.title } });
            }
        }
    }
    mergeGlossaryProposals(proposed.mid(0, proposalLimit));
}

} // namespace velmora::appstate
