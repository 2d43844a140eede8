/*
 * Gathers suggestions from three sources, scores them on one scale and returns the best few. Both
 * suggest overloads reduce their saved calls to CallView records, dropping calls without a file of
 * their own, and hand them to suggestFor. That function produces linked documents first, then
 * files from earlier calls with a matching title, then matching saved sets. Dismissed keys are
 * removed next, and only then is the list sorted and cut. No state is kept between runs; the views
 * point into the caller's sessions, which must stay alive and unchanged during the call.
 */
#include "Context/ContextSuggestionEngine.h"

#include "Models/Coding/JsonCoding.h"
#include "Models/ContextSet.h"
#include "Models/OpenCommitments.h"
#include "Models/Persistence/SavedSession.h"
#include "Platform/Text/MediumDate.h"
#include "Platform/Text/UnicodeText.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::ContextSuggestionEngine {

namespace {

// Shared by titleMatches and by both filters in suggestFor, so the public check and the ranking
// agree on which call titles are near enough.
constexpr double titleThreshold = 0.34;
// A prior file scores 2 per use, so a linked document stays ahead of it until the file has more
// than 50 uses.
constexpr double meetingDocumentScore = 100;
// Sits between one use of a prior file (2) and two uses (4): a matching set beats a file seen once
// and loses to one seen twice.
constexpr double contextSetScore = 3;
constexpr qsizetype maximumSuggestions = 5;

// What the engine reads of a saved call, whichever form the caller holds.
struct CallView
{
    QString title;
    QDateTime startedAt;
    const QList<ImportedContextFile> *files;
};

QString meetingDocumentTitle(GoogleService service)
{
    switch (service.value) {
    case GoogleService::docs:
        return u"Google Doc from this meeting"_s;
    case GoogleService::sheets:
        return u"Google Sheet from this meeting"_s;
    case GoogleService::slides:
        return u"Google Slides from this meeting"_s;
    case GoogleService::forms:
        return u"Google Form from this meeting"_s;
    case GoogleService::calendar:
    case GoogleService::drive:
        break;
    }
    return u"Google file from this meeting"_s;
}

bool isPastCallExcerpt(const ImportedContextFile &file)
{
    return file.sourceSessionID.has_value();
}

// Only a call with a file of its own can be a matching call.
bool holdsOwnFile(const QList<ImportedContextFile> &files)
{
    // An empty list gives false, so calls without files are dropped along with those holding only
    // excerpts.
    return std::any_of(
        files.cbegin(), files.cend(), [](const ImportedContextFile &file) { return !isPastCallExcerpt(file); });
}

// Takes the calls by value because it filters and reorders them; the file lists behind the
// pointers are only read.
QList<Suggestion> suggestFor(const QString &meetingTitle, QList<CallView> calls, const QList<ContextSet> &sets,
    const QList<GoogleLinkedDocumentReference> &meetingDocuments, const QSet<QString> &rejected)
{
    const QString title = text::trimmed(meetingTitle);
    if (title.isEmpty())
        return {};
    QList<Suggestion> suggestions;

    // A document linked twice is suggested once, at its first place, which also keeps suggestion
    // keys distinct.
    QSet<GoogleLinkedDocumentReference> seen;
    for (const GoogleLinkedDocumentReference &reference : meetingDocuments) {
        if (seen.contains(reference))
            continue;
        seen.insert(reference);
        suggestions.append({ u"meeting-doc:"_s + reference.service.rawValue() + u":"_s + reference.id,
            Kind::meetingDocumentOf(reference), meetingDocumentTitle(reference.service), u"This meeting points at it"_s,
            meetingDocumentScore });
    }

    calls.removeIf(
        [&](const CallView &call) { return !OpenCommitments::titlesMatch(call.title, title, titleThreshold); });
    // Newest first, because the tally below takes its label and date from the first call it meets
    // for each file name.
    std::stable_sort(
        calls.begin(), calls.end(), [](const CallView &a, const CallView &b) { return a.startedAt > b.startedAt; });

    struct Tally
    {
        qsizetype count = 0;
        QString label;
        QDateTime date;
    };
    QHash<QString, Tally> tallies;
    QStringList names; // first-met order, for a stable production order
    for (const CallView &call : calls) {
        for (const ImportedContextFile &file : *call.files) {
            if (isPastCallExcerpt(file))
                continue;
            // The lookup creates a zero tally for a new name. Files are matched by name alone, and
            // two of the same name on one call count as two uses.
            Tally &tally = tallies[file.name];
            if (tally.count++ == 0) {
                tally.label = call.title;
                tally.date = call.startedAt;
                names.append(file.name);
            }
        }
    }
    if (!names.isEmpty()) {
        const MediumDate mediumDate;
        for (const QString &name : names) {
            const Tally &tally = tallies.value(name);
            // Only the count piece goes through arg, so a call title containing "%1" is left as it
            // is. A file used three times scores 6 and its reason ends in "used 3×".
            QString reason = u"On "_s + tally.label + u" · "_s + mediumDate(tally.date);
            if (tally.count >= 2)
                reason += u" · used %1×"_s.arg(tally.count);
            suggestions.append(
                { u"file:"_s + name, Kind { Kind::priorFile }, name, reason, 2.0 * double(tally.count) });
        }
    }

    const QSet<QString> titleWords = OpenCommitments::titleWords(title);
    for (const ContextSet &set : sets) {
        if (!OpenCommitments::wordSetsMatch(OpenCommitments::titleWords(set.name), titleWords, titleThreshold))
            continue;
        suggestions.append({ u"set:"_s + json::uuidString(set.id), Kind { Kind::contextSet }, set.name,
            u"Saved set matching this meeting · %1 sources"_s.arg(set.sourceCount()), contextSetScore });
    }

    // Done before the cut to five, so a dismissed suggestion gives its place to the next best one.
    suggestions.removeIf([&](const Suggestion &suggestion) { return rejected.contains(suggestion.key); });
    // Titles compare as the same text whatever their normal form, by code point, locale aside.
    QHash<QString, QString> normalTitles;
    for (const Suggestion &suggestion : suggestions)
        normalTitles.insert(suggestion.title, suggestion.title.normalized(QString::NormalizationForm_C));
    // Equal scores fall back to the title; where that ties too, the stable sort keeps production
    // order: documents, files, sets.
    std::stable_sort(suggestions.begin(), suggestions.end(), [&](const Suggestion &a, const Suggestion &b) {
        if (a.score != b.score)
            return a.score > b.score;
        return text::compareByScalars(normalTitles.value(a.title), normalTitles.value(b.title)) < 0;
    });
    if (suggestions.size() > maximumSuggestions)
        suggestions.resize(maximumSuggestions);
    return suggestions;
}

const QList<ImportedContextFile> &filesOf(const SavedSession &session)
{
    // Static, because the function returns a reference and needs a list that outlives the call
    // when the session has none.
    static const QList<ImportedContextFile> none;
    return session.contextFiles ? *session.contextFiles : none;
}

} // namespace

bool titleMatches(const QString &meetingTitle, const QString &callTitle)
{
    const QString title = text::trimmed(meetingTitle);
    return !title.isEmpty() && OpenCommitments::titlesMatch(callTitle, title, titleThreshold);
}

QList<Suggestion> suggest(const QString &meetingTitle, const QList<SavedSession> &sessions,
    const QList<ContextSet> &sets, const QList<GoogleLinkedDocumentReference> &meetingDocuments,
    const QSet<QString> &rejected)
{
    QList<CallView> calls;
    for (const SavedSession &session : sessions)
        if (holdsOwnFile(filesOf(session)))
            calls.append({ session.displayTitle(), session.startedAt, &filesOf(session) });
    return suggestFor(meetingTitle, std::move(calls), sets, meetingDocuments, rejected);
}

QList<Suggestion> suggest(const QString &meetingTitle, const QList<SavedSessionSummary> &sessions,
    const QList<ContextSet> &sets, const QList<GoogleLinkedDocumentReference> &meetingDocuments,
    const QSet<QString> &rejected)
{
    QList<CallView> calls;
    for (const SavedSessionSummary &summary : sessions)
        if (holdsOwnFile(filesOf(summary.session)))
            calls.append({ summary.displayTitle(), summary.session.startedAt, &filesOf(summary.session) });
    return suggestFor(meetingTitle, std::move(calls), sets, meetingDocuments, rejected);
}

} // namespace velmora::ContextSuggestionEngine
