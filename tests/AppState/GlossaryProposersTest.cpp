// The glossary review's local proposers (a saved call's transcript, the excerpts a grounding read
// brought) and the review's reset when the account changes.
#include "AppStateTestFixture.h"

#include "AppState/AccountSession/AccountSession.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/StoreTestSeam.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Status = appstate::ConnectedGlossarySuggestionStatus;

namespace {

// Fills in the server name and the text and leaves the other fields at their defaults, so the text
// is what differs from one snippet to the next.
GroundingSnippet snippet(const QString &text)
{
    GroundingSnippet read;
    read.serverName = u"Notion"_s;
    read.text = text;
    return read;
}

// Each line becomes an entry of its own from the far side, so two lines reach the proposer as two
// entries rather than as one text.
SavedSession call(const QStringList &lines)
{
    SavedSession session;
    session.id = QUuid::createUuid();
    session.title = u"Weekly sync"_s;
    for (const QString &line : lines)
        session.entries.append(
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, line, QDateTime::currentDateTimeUtc()));
    return session;
}

class GlossaryProposers : public test::StoreFixture
{
protected:
    // The glossary setting lives in the shared user defaults and outlasts a test. It is removed
    // before and after each one, so the term one test stores cannot filter another's proposals.
    GlossaryProposers() { UserDefaults::standard().removeObject(u"transcription.glossary"_s); }
    ~GlossaryProposers() override { UserDefaults::standard().removeObject(u"transcription.glossary"_s); }

    appstate::Grounding &grounding() { return state->grounding(); }
    // Keeps the order of the suggestions, so comparing two results also compares their order.
    QStringList listed() const
    {
        QStringList terms;
        for (const ConnectedGlossarySuggestion &suggestion : state->contextState().connectedGlossarySuggestions.value())
            terms.append(suggestion.term);
        return terms;
    }
    Status::Kind status() const { return state->contextState().connectedGlossarySuggestionStatus.value().kind; }
};

TEST_F(GlossaryProposers, aGroundingReadProposesAtMostTwelveNewTermsOnce)
{
    // Fifteen distinct names, each ending in DB (ArvantixDB, BelcorixDB and so on), are three more
    // than the cap of twelve.
    QStringList names;
    for (const char *name : { "Arvantix", "Belcorix", "Cendrova", "Dalvimor", "Estravel", "Fendimar", "Gorvalis",
             "Helvantor", "Istrovan", "Jorvessa", "Kelvonar", "Lorventi", "Mirvadox", "Norvelin", "Orvantel" })
        names.append(QString::fromLatin1(name) + u"DB"_s);
    const QList<GroundingSnippet> read { snippet(u"We met "_s + names.join(u", "_s) + u"."_s) };

    grounding().proposeGlossaryFromConnectedSnippets({}, std::nullopt);
    EXPECT_EQ(status(), Status::idle);
    grounding().proposeGlossaryFromConnectedSnippets(read, std::nullopt);
    EXPECT_EQ(listed().size(), 12) << qPrintable(listed().join(u", "_s));
    EXPECT_EQ(status(), Status::ready);
    // A second pass over the same read must not bring in the three names left over. It would if
    // terms already listed were dropped before the twelve were counted.
    const QStringList first = listed();
    grounding().proposeGlossaryFromConnectedSnippets(read, std::nullopt);
    EXPECT_EQ(listed(), first) << "the same read looks at the same twelve";
}

TEST_F(GlossaryProposers, glossaryAndRejectedTermsAreNotProposedAgain)
{
    UserDefaults::standard().setString(u"transcription.glossary"_s, u"arvantixdb"_s);
    const QList<GroundingSnippet> read { snippet(u"ArvantixDB feeds BelcorixDB."_s) };
    grounding().proposeGlossaryFromConnectedSnippets(read, std::nullopt);
    ASSERT_EQ(listed(), QStringList { u"BelcorixDB"_s }) << "a glossary term in another case stays out";
    // The key is built from the term alone, with the other two members empty, and must still find
    // the listed suggestion.
    ASSERT_TRUE(grounding().rejectConnectedGlossarySuggestion(
        appstate::Grounding::connectedGlossaryKey({ u"BelcorixDB"_s, {}, {} })));
    // Both terms of the same read are now filtered, ArvantixDB by the glossary and BelcorixDB by
    // the rejection.
    grounding().proposeGlossaryFromConnectedSnippets(read, std::nullopt);
    EXPECT_TRUE(listed().isEmpty());
}

TEST_F(GlossaryProposers, aPastCallProposesTermsThatRecurInOverTwoHundredCharacters)
{
    const QString recurring = u"QuorvexAPI ships. Then QuorvexAPI ships again. ZentrilDB once."_s;
    // Pads the 62-character line with a second entry to reach an exact total, the minus one
    // allowing for a separator between the two. For 200 that is 62 + 1 + 137 filler characters,
    // and for 201 it is 138.
    const auto padded = [&](qsizetype length) {
        return call({ recurring, QString(length - recurring.size() - 1, u'x') });
    };
    grounding().proposeGlossaryFromPastTranscript(padded(200), std::nullopt);
    EXPECT_TRUE(listed().isEmpty()) << "200 characters are too few";
    grounding().proposeGlossaryFromPastTranscript(padded(201), std::nullopt);
    EXPECT_EQ(listed(), QStringList { u"QuorvexAPI"_s }) << "a term said once is not proposed";
}

TEST_F(GlossaryProposers, anAccountChangeResetsTheWholeReview)
{
    grounding().proposeGlossaryFromConnectedSnippets({ snippet(u"ArvantixDB feeds BelcorixDB."_s) }, std::nullopt);
    ASSERT_EQ(listed().size(), 2);
    // Rejecting one of the two terms leaves both a listed proposal and a rejection in place for
    // the reset to remove.
    ASSERT_TRUE(grounding().rejectConnectedGlossarySuggestion(
        appstate::Grounding::connectedGlossaryKey({ u"BelcorixDB"_s, {}, {} })));

    state->accountSession().supersedeAccountBoundWork(false);
    EXPECT_TRUE(listed().isEmpty()) << "the last account's proposals go";
    EXPECT_EQ(status(), Status::idle);
    EXPECT_EQ(state->contextState().connectedGlossaryRejectedCount.value(), 0);
    // Proposing the rejected term again shows that the rejection itself is gone, which a count of
    // zero alone would not prove.
    grounding().proposeGlossaryFromConnectedSnippets({ snippet(u"BelcorixDB again."_s) }, std::nullopt);
    EXPECT_EQ(listed(), QStringList { u"BelcorixDB"_s }) << "its rejections are forgotten too";
}

} // namespace

} // namespace VELMORA_UNITY_ID
