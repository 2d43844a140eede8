#pragma once

// The call context's keys and pruning rules: how glossary terms and card titles compare, and the
// lists a removal leaves. They read no store state.

#include <QList>
#include <QSet>
#include <QString>

namespace velmora {

struct ConnectedGlossarySuggestion;
struct ImportedContextFile;
struct LedgerDecision;

namespace appstate {

// A card's title as dismissals remember it: trimmed, lower-cased, inner white space runs made one
// space.
QString suggestionTitleKey(const QString &title);
// Case and diacritics folded, trimmed, inner white space runs made one space.
QString normalizedGlossaryTerm(const QString &term);
// The suggestions whose normalized term is not among `normalizedTerms`, order kept.
QList<ConnectedGlossarySuggestion> suggestionsWithoutTerms(
    const QList<ConnectedGlossarySuggestion> &suggestions, const QSet<QString> &normalizedTerms);
// The decisions whose lower-cased title is not among `lowercasedTitles`, order kept.
QList<LedgerDecision> decisionsWithoutTitles(
    const QList<LedgerDecision> &decisions, const QSet<QString> &lowercasedTitles);
// The files not named exactly `name`, order kept.
QList<ImportedContextFile> contextFilesWithoutName(const QList<ImportedContextFile> &files, const QString &name);
// The name of the context file a synced calendar event adds: "Calendar · " + title.
QString calendarContextFileName(const QString &eventTitle);

} // namespace appstate

} // namespace velmora
