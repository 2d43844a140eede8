/*
 * Checks how action items saved with calls become a flat list of commitments, and how promises
 * made in more than one call are found. Titles are first reduced to a key, which decides whether
 * two promises are the same; a separate word comparison with a threshold decides whether two
 * titles match. The two small builders make items and calls with fixed scores and March 2026
 * dates, so the expected records can be written out in full.
 */
#include "Models/OpenCommitments.h"

#include "Models/Persistence/SavedSession.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

SavedActionItem item(QString title, std::optional<QString> owner = {}, std::optional<QString> due = {})
{
    SavedActionItem value;
    value.title = std::move(title);
    value.owner = std::move(owner);
    value.due = std::move(due);
    value.score = 0.5;
    return value;
}

// Without a follow-up the field stays absent, which differs from a follow-up holding no items.
// Each call gets a new id, so calls with equal titles stay distinct.
SavedSession call(QString title, int day, QList<SavedActionItem> items, bool withFollowUp = true)
{
    SavedSession session;
    session.id = QUuid::createUuid();
    session.title = std::move(title);
    session.startedAt = QDateTime(QDate(2026, 3, day), QTime(10, 0), Qt::UTC);
    if (withFollowUp) {
        SavedFollowUp followUp;
        followUp.actionItems = std::move(items);
        session.followUp = followUp;
    }
    return session;
}

TEST(OpenCommitmentsTitles, KeysTokensAndMatching)
{
    EXPECT_EQ(OpenCommitments::key(u"Q3 Roadmap \u2014 Sync!"_s), u"q3 roadmap sync"_s);
    EXPECT_EQ(OpenCommitments::key(u"  follow-up\n\tSTRASSE Stra\u00DFe "_s), u"followup strasse stra\u00DFe"_s);
    struct Case
    {
        QString a, b;
        double threshold;
        bool match;
    };
    // The results fit shared words divided by all distinct words, with the threshold included:
    // "alpha beta" and "alpha" share 1 of 2, which passes at 0.5. The Acme pair would reach just 1
    // of 5 if general meeting words counted; without them it is 1 of 2. Titles left with no words
    // never match, even against themselves at 0.0.
    const Case cases[] = {
        { u"Acme weekly sync"_s, u"Acme pricing review"_s, 0.34, true },
        { u"Budget review"_s, u"Weekly sync"_s, 0.34, false },
        { u"Weekly sync"_s, u"Weekly sync"_s, 0.0, false },
        { u"\u2014"_s, u"\u2014"_s, 0.0, false },
        { u"alpha beta"_s, u"alpha gamma"_s, 0.3333, true },
        { u"alpha beta"_s, u"alpha gamma"_s, 0.34, false },
        { u"alpha beta"_s, u"alpha"_s, 0.5, true },
    };
    for (const Case &c : cases)
        EXPECT_EQ(OpenCommitments::titlesMatch(c.a, c.b, c.threshold), c.match)
            << c.a.toStdString() << " / " << c.b.toStdString() << " at " << c.threshold;
}

TEST(OpenCommitmentsAll, OnePerActionItemInOrderWithoutEmptyOwnerOrDue)
{
    EXPECT_TRUE(OpenCommitments::all({}).isEmpty());
    const SavedSession none = call(u"No follow-up"_s, 1, {}, false);
    const SavedSession first = call(u"Planning"_s, 2,
        { item(u"Send the deck"_s, u""_s, u""_s), item(u"Send the deck"_s), item(u""_s, u"Ana"_s, u"Friday"_s) });
    const QList<OpenCommitments::Commitment> listed = OpenCommitments::all({ none, first });
    ASSERT_EQ(listed.size(), 3);
    // The empty owner and due texts of the first item come out as nullopt, equal to never having
    // been set.
    EXPECT_EQ(listed[0],
        (OpenCommitments::Commitment {
            u"Send the deck"_s, std::nullopt, std::nullopt, first.id, u"Planning"_s, first.startedAt, 0.5 }));
    EXPECT_EQ(listed[2].owner, u"Ana"_s);
    EXPECT_EQ(listed[2].due, u"Friday"_s);
    // One call repeating a promise is no repeated promise.
    EXPECT_TRUE(OpenCommitments::repeatedPromises({ none, first }).isEmpty());
}

TEST(OpenCommitmentsRepeated, GroupsByKeyAcrossCallsOldestFirst)
{
    const SavedSession older = call(
        u"Kickoff"_s, 3, { item(u"Send the deck!"_s, u"Ana"_s), item(u"send the deck"_s), item(u"Book room"_s) });
    const SavedSession newer = call(u"Review"_s, 9, { item(u"send the  deck"_s), item(u"Call Bo"_s) });
    const SavedSession middle = call(u"Check-in"_s, 5, { item(u"Call Bo"_s, u"Cy"_s), item(u"Book room"_s) });
    const SavedSession latest = call(u"Wrap"_s, 12, { item(u"Call  bo!"_s) });
    // The calls go in out of date order, so the expected order of titles and dates must come from
    // sorting by start time.
    const QList<OpenCommitments::RepeatedPromise> promises
        = OpenCommitments::repeatedPromises({ newer, older, middle, latest });
    ASSERT_EQ(promises.size(), 3);
    // Three calls first; then two calls each, the more recently repeated first.
    EXPECT_EQ(promises[0],
        (OpenCommitments::RepeatedPromise { u"Call  bo!"_s, u"Cy"_s, 3, middle.startedAt, latest.startedAt,
            { u"Check-in"_s, u"Review"_s, u"Wrap"_s } }));
    // The number counts calls while the title list counts occurrences: "Kickoff" made the promise
    // twice, so it appears twice beside a count of 2. The spelling is taken from the newest call,
    // and the owner from the one item that names one.
    EXPECT_EQ(promises[1],
        (OpenCommitments::RepeatedPromise { u"send the  deck"_s, u"Ana"_s, 2, older.startedAt, newer.startedAt,
            { u"Kickoff"_s, u"Kickoff"_s, u"Review"_s } }));
    // Last repeated on day 5, it ranks after the deck, which was last repeated on day 9.
    EXPECT_EQ(promises[2].title, u"Book room"_s);
    EXPECT_EQ(promises[2].owner, std::nullopt);
}

} // namespace
} // namespace velmora
