/*
 * Checks how suggestions for a live call are built from its title, the saved calls, the saved
 * context sets and the documents linked to the meeting: which ones appear, with what wording and
 * score, and in what order. Small factories make the inputs, and a wrapper fills in empty lists so
 * that a test names just what it is about. Results are compared as whole values, or through their
 * keys or titles with the order kept. Ids are fresh on each run, so an expectation either takes
 * the id from the object made or cuts it away.
 */
#include "Context/ContextSuggestionEngine.h"
#include "Models/ContextSet.h"
#include "Models/Persistence/SavedSession.h"
#include "Platform/Text/MediumDate.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using ContextSuggestionEngine::Kind;
using ContextSuggestionEngine::Suggestion;

namespace {

// A fixed moment, so that the call dates and the date text expected in the reasons come from one
// value, whatever day the tests run.
const QDateTime now(QDate(2025, 6, 20), QTime(12, 0), Qt::UTC);

// A source session id marks the file as an excerpt of an earlier call, which does not count as a
// file used before. The id is fresh and matches no call of the test.
ImportedContextFile file(const QString &name, bool pastCallExcerpt = false)
{
    // Two files of one name get different ids, so a count over several calls cannot rest on the
    // id.
    ImportedContextFile made;
    made.id = QUuid::createUuid();
    made.name = name;
    made.text = u"text of "_s + name;
    if (pastCallExcerpt)
        made.sourceSessionID = QUuid::createUuid();
    return made;
}

// A larger `daysAgo` means an older call. The position in the list says nothing about age, which
// lets a test put the newest call anywhere.
SavedSession call(const QString &title, int daysAgo, const QList<ImportedContextFile> &files)
{
    SavedSession session;
    session.id = QUuid::createUuid();
    session.title = title;
    session.startedAt = now.addDays(-daysAgo);
    session.contextFiles = files;
    return session;
}

// Without further arguments the set has neither files nor notes. Such a set can still be
// suggested, as the "one shared word of two" row shows.
ContextSet set(const QString &name, int files = 0, const QString &notes = {})
{
    ContextSet made;
    made.id = QUuid::createUuid();
    made.name = name;
    for (int i = 0; i < files; ++i)
        made.files.append(file(u"f%1"_s.arg(i)));
    made.notes = notes;
    return made;
}

GoogleLinkedDocumentReference doc(GoogleService service, const QString &id)
{
    return { service, id };
}

// Keeps the order of the suggestions, so comparing keys checks the ranking too.
QStringList keys(const QList<Suggestion> &suggestions)
{
    QStringList result;
    for (const Suggestion &suggestion : suggestions)
        result << suggestion.key;
    return result;
}

QList<Suggestion> suggest(const QString &title, const QList<SavedSession> &sessions, const QList<ContextSet> &sets = {},
    const QList<GoogleLinkedDocumentReference> &documents = {}, const QSet<QString> &rejected = {})
{
    return ContextSuggestionEngine::suggest(title, sessions, sets, documents, rejected);
}

} // namespace

// The scores decide the order here. Linked documents get 100 and come first; brief.pdf, held by
// three calls, gets 6 and notes.txt, held by one, gets 2, which leaves the set with its 3 between
// them.
TEST(ContextSuggestionEngine, BuildsEachKindWithItsKeyTitleReasonAndScore)
{
    const ContextSet acme = set(u"Acme kickoff"_s, 1);
    // The newest call stands in the middle, so its title and date cannot end up in the reason just
    // by being first or last.
    const QList<SavedSession> sessions {
        call(u"Acme kickoff prep"_s, 9, { file(u"brief.pdf"_s) }),
        call(u"Acme kickoff"_s, 2, { file(u"brief.pdf"_s), file(u"notes.txt"_s) }),
        call(u"Acme kickoff retro"_s, 5, { file(u"brief.pdf"_s), file(u"brief.pdf"_s, true) }),
    };
    // The live title has blanks and a line break around it and one word more than the newest call,
    // and must match all the same.
    const QList<Suggestion> found = suggest(u"  Acme kickoff call \n"_s, sessions, { acme },
        { doc(GoogleService::docs, u"doc-1"_s), doc(GoogleService::drive, u"drv-1"_s) });

    const MediumDate mediumDate;
    const QString newest = mediumDate(now.addDays(-2));
    const QList<Suggestion> expected {
        { u"meeting-doc:docs:doc-1"_s, Kind::meetingDocumentOf(doc(GoogleService::docs, u"doc-1"_s)),
            u"Google Doc from this meeting"_s, u"This meeting points at it"_s, 100 },
        { u"meeting-doc:drive:drv-1"_s, Kind::meetingDocumentOf(doc(GoogleService::drive, u"drv-1"_s)),
            u"Google file from this meeting"_s, u"This meeting points at it"_s, 100 },
        // Three calls, the excerpt not counted; label and date of the newest.
        { u"file:brief.pdf"_s, Kind { Kind::priorFile }, u"brief.pdf"_s,
            u"On Acme kickoff · "_s + newest + u" · used 3×"_s, 6 },
        { u"set:"_s + acme.id.toString(QUuid::WithoutBraces).toUpper(), Kind { Kind::contextSet }, u"Acme kickoff"_s,
            u"Saved set matching this meeting · 1 sources"_s, 3 },
        { u"file:notes.txt"_s, Kind { Kind::priorFile }, u"notes.txt"_s, u"On Acme kickoff · "_s + newest, 2 },
    };
    EXPECT_EQ(found, expected);
}

// Titles are compared by shared words over the distinct words of both. "Budget planning" and
// "Budget forecast" have three between them and share one, 1/3, which is too little; "Budget" and
// "Budget forecast" share one of two, 1/2, which is enough.
TEST(ContextSuggestionEngine, MatchesTitlesAndFiltersAsTheTableSays)
{
    const struct
    {
        const char *why;
        QString title;
        QList<SavedSession> sessions;
        QList<ContextSet> sets;
        QList<GoogleLinkedDocumentReference> documents;
        // Dismissed keys are taken out before the list is cut to five: with six files and "b"
        // dismissed, "f" still gets in.
        QSet<QString> rejected;
        // In the last row, "x" held twice by one call is one candidate, so five documents, "x" and
        // "y" make seven and the two files fall out. Linked order holds among documents of one
        // service: slides "z" stays before slides "a".
        QStringList keys;
    } cases[] = {
        { "a blank title gives nothing, linked documents included", u" \n\t"_s,
            { call(u"Pricing"_s, 1, { file(u"a"_s) }) }, { set(u"Pricing"_s) }, { doc(GoogleService::docs, u"d"_s) },
            {}, {} },
        { "a document linked twice is suggested once", u"Pricing"_s, {}, {},
            { doc(GoogleService::sheets, u"s"_s), doc(GoogleService::sheets, u"s"_s) }, {},
            { u"meeting-doc:sheets:s"_s } },
        { "stop words alone match no call and no set", u"Weekly sync"_s,
            { call(u"Weekly sync"_s, 1, { file(u"a"_s) }) }, { set(u"Weekly sync"_s) }, {}, {}, {} },
        { "one shared word of three is below the threshold", u"Budget planning"_s, {}, { set(u"Budget forecast"_s) },
            {}, {}, {} },
        { "one shared word of two matches", u"Budget"_s, {}, { set(u"Budget forecast"_s) }, {}, {}, { u"set:"_s } },
        { "a call holding only excerpts is no matching call", u"Pricing"_s,
            { call(u"Pricing"_s, 1, { file(u"excerpt"_s, true) }) }, {}, {}, {}, {} },
        { "a call without files is no matching call", u"Pricing"_s, { call(u"Pricing"_s, 1, {}) }, {}, {}, {}, {} },
        { "a dismissed key is gone and the next one moves up", u"Pricing"_s,
            { call(u"Pricing"_s, 1,
                { file(u"a"_s), file(u"b"_s), file(u"c"_s), file(u"d"_s), file(u"e"_s), file(u"f"_s) }) },
            {}, {}, { u"file:b"_s }, { u"file:a"_s, u"file:c"_s, u"file:d"_s, u"file:e"_s, u"file:f"_s } },
        { "seven candidates give the best five; documents keep their linked order", u"Pricing"_s,
            { call(u"Pricing"_s, 1, { file(u"x"_s), file(u"x"_s), file(u"y"_s) }) }, {},
            { doc(GoogleService::slides, u"z"_s), doc(GoogleService::slides, u"a"_s), doc(GoogleService::forms, u"f"_s),
                doc(GoogleService::calendar, u"c"_s), doc(GoogleService::docs, u"d"_s) },
            {},
            { u"meeting-doc:docs:d"_s, u"meeting-doc:forms:f"_s, u"meeting-doc:slides:z"_s, u"meeting-doc:slides:a"_s,
                u"meeting-doc:calendar:c"_s } },
    };
    for (const auto &c : cases) {
        QStringList found = keys(suggest(c.title, c.sessions, c.sets, c.documents, c.rejected));
        // A set's key carries a fresh id: compare its prefix.
        for (QString &key : found)
            if (key.startsWith(u"set:"_s))
                key = u"set:"_s;
        EXPECT_EQ(found, c.keys) << c.why;
    }
}

// All four files come from one call and so score the same, which leaves the title to decide. "Z"
// is U+005A and "a" is U+0061, so "Zeta" leads, where sorting by a locale would usually put
// "alpha" first.
TEST(ContextSuggestionEngine, EqualScoresOrderByTitleInCodePointOrderNotByLocale)
{
    // "Zeta" before "alpha" (upper case first), and a composed "é" equal to its decomposed form.
    const QList<Suggestion> found = suggest(u"Pricing"_s,
        { call(
            u"Pricing"_s, 1, { file(u"alpha"_s), file(u"Zeta"_s), file(u"caf\u00e9 b"_s), file(u"cafe\u0301 a"_s) }) });
    QStringList titles;
    for (const Suggestion &suggestion : found)
        titles << suggestion.title;
    EXPECT_EQ(titles, (QStringList { u"Zeta"_s, u"alpha"_s, u"cafe\u0301 a"_s, u"caf\u00e9 b"_s }));
}

// The engine takes a list of summaries as well as a list of sessions. Both ways must give equal
// suggestions, reasons and scores included.
TEST(ContextSuggestionEngine, ReadsTheStoresListingOfSavedCallsAlike)
{
    const SavedSession session = call(u"Pricing review"_s, 3, { file(u"deck.key"_s) });
    SavedSessionSummary summary;
    // Just the session is filled in; the summary's other fields keep their defaults.
    summary.session = session;
    EXPECT_EQ(ContextSuggestionEngine::suggest(u"Pricing"_s, QList<SavedSessionSummary> { summary }, {}, {}, {}),
        suggest(u"Pricing"_s, { session }));
}

} // namespace VELMORA_UNITY_ID
