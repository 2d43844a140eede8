// Glossary proposals mined from the call's attached context: names, acronyms and technical terms
// of its files, offered beside the connected apps' proposals.

#include "Grounding.h"

#include "AI/EmailDomainGlossary.h"
#include "AI/GlossaryMiner.h"
#include "AppState/StoreRules/ContextRules.h"
#include "Models/Glossary.h"
#include "Models/ImportedContextFile.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Settings/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

constexpr qsizetype contextGlossarySourceNames = 3;
constexpr qsizetype attendeeGlossaryLimit = 12;

} // namespace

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
    const QList<GlossaryMiner::Candidate> candidates = GlossaryMiner::candidates(texts, Glossary::terms(glossary));
    if (candidates.isEmpty())
        return;

    QList<ConnectedGlossarySuggestion> listed = m_context.connectedGlossarySuggestions.value();
    QSet<QString> seen;
    for (const ConnectedGlossarySuggestion &suggestion : listed)
        seen.insert(connectedGlossaryKey(suggestion));
    QList<ConnectedGlossarySuggestion> proposed;
    for (const GlossaryMiner::Candidate &candidate : candidates) {
        const QString key = normalizedGlossaryTerm(candidate.term);
        if (key.isEmpty() || m_context.connectedGlossaryRejectedKeys.contains(key) || seen.contains(key))
            continue;
        seen.insert(key);
        QStringList sources;
        for (const ImportedContextFile &file : files) {
            if (sources.size() == contextGlossarySourceNames)
                break;
            if (file.text.contains(candidate.term, Qt::CaseInsensitive))
                sources.append(file.name);
        }
        proposed.append(ConnectedGlossarySuggestion {
            .term = candidate.term, .reason = candidate.reason + u" in attached context"_s, .sources = sources });
    }
    if (proposed.isEmpty())
        return;
    listed += proposed;
    publish(m_context.connectedGlossarySuggestions, std::move(listed));
    if (m_context.connectedGlossarySuggestionStatus.value().kind == ConnectedGlossarySuggestionStatus::idle)
        publish(m_context.connectedGlossarySuggestionStatus,
            ConnectedGlossarySuggestionStatus(ConnectedGlossarySuggestionStatus::ready));
}

void Grounding::proposeGlossaryFromAttendeeDomains(const QList<UpcomingMeeting> &meetings)
{
    if (meetings.isEmpty())
        return;
    QSet<QString> glossaryKeys;
    for (const QString &term : Glossary::terms(connectedGlossaryVocabulary()))
        glossaryKeys.insert(normalizedGlossaryTerm(term));
    QList<ConnectedGlossarySuggestion> listed = m_context.connectedGlossarySuggestions.value();
    QSet<QString> seen;
    for (const ConnectedGlossarySuggestion &suggestion : listed)
        seen.insert(connectedGlossaryKey(suggestion));
    QList<ConnectedGlossarySuggestion> proposed;
    for (const UpcomingMeeting &meeting : meetings) {
        for (const QString &address : meeting.attendees) {
            for (const QString &company : EmailDomainGlossary::candidates(address)) {
                const QString key = normalizedGlossaryTerm(company);
                if (key.isEmpty() || glossaryKeys.contains(key) || m_context.connectedGlossaryRejectedKeys.contains(key)
                    || seen.contains(key))
                    continue;
                seen.insert(key);
                proposed.append(ConnectedGlossarySuggestion { .term = company,
                    .reason = u"Attendee company on "_s + meeting.title,
                    .sources = { meeting.title } });
            }
        }
    }
    if (proposed.isEmpty())
        return;
    listed += proposed.mid(0, attendeeGlossaryLimit);
    publish(m_context.connectedGlossarySuggestions, std::move(listed));
    if (m_context.connectedGlossarySuggestionStatus.value().kind == ConnectedGlossarySuggestionStatus::idle)
        publish(m_context.connectedGlossarySuggestionStatus,
            ConnectedGlossarySuggestionStatus(ConnectedGlossarySuggestionStatus::ready));
}

} // namespace velmora::appstate
