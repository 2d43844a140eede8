// Saved context sets in the store: saving, which account sees which set, applying, deleting with
// the preparations bound to a set, and preparations kept per account.
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/EventPrep/EventPrep.h"
#include "Context/EventPrepStore.h"
#include "GoogleWorkspaceTestSupport.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

using Kind = EventPrepMatcher::Offer::Kind;

// Leaves sourceSessionID and accountOwnerNamespace unset. A test that needs an excerpt or an
// account's file sets them afterwards.
ImportedContextFile localFile(const QString &name, const QString &text)
{
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = name;
    file.text = text;
    file.origin = ImportedContextOrigin::local;
    return file;
}

// The owner namespace ties the file to an account. It is separate from the owner recorded on a
// context set, and the tests vary the two independently.
ImportedContextFile googleFile(const QString &name, const std::optional<QString> &ownerNamespace)
{
    ImportedContextFile file = localFile(name, u"doc text"_s);
    file.origin = ImportedContextOrigin::googleWorkspace;
    file.accountOwnerNamespace = ownerNamespace;
    return file;
}

class ContextSets : public GoogleWorkspaceFixture
{
protected:
    appstate::EventPrep &prep() { return state->eventPrep(); }
    const AppStateContextState &fields() const { return state->contextState(); }
    // Goes through contextSets(), which filters by the current account, whereas storedContextSets
    // holds the sets of every account. The account test depends on that difference.
    QStringList visibleNames()
    {
        QStringList names;
        for (const ContextSet &set : prep().contextSets())
            names.append(set.name);
        return names;
    }
    // Times are relative to the fixture's clock, not the real one. With 600 seconds the meeting
    // starts in ten minutes and ends thirty minutes later.
    UpcomingMeeting meetingIn(qint64 seconds, const QString &id, const QString &title)
    {
        const QDateTime start = clock.now().addSecs(seconds);
        return UpcomingMeeting { id, title, start, start.addSecs(1800), {} };
    }
};

TEST_F(ContextSets, SavingKeepsTheCallsOwnFilesAndNotesUnderTheTrimmedName)
{
    ImportedContextFile excerpt = localFile(u"Past call"_s, u"excerpt"_s);
    // A source session marks the file as an excerpt of a past call, which a saved set must leave
    // out.
    excerpt.sourceSessionID = QUuid::createUuid();
    const ImportedContextFile brief = localFile(u"Brief"_s, u"pricing"_s);
    seam::setContextFiles(*state, { brief, excerpt, googleFile(u"Other account's doc"_s, u"account-other"_s) });
    seam::setContextNotes(*state, u"  ask about renewal \n"_s);

    // A blank name returns true although no set is made, so the result alone does not tell whether
    // something was saved.
    EXPECT_TRUE(prep().saveContextSet(u" \n\t "_s));
    EXPECT_TRUE(fields().storedContextSets.value().isEmpty()) << "a blank name saves nothing";
    EXPECT_FALSE(state->userDefaults().contains(u"context.sets"_s));

    ASSERT_TRUE(prep().saveContextSet(u"  Client onboarding \n"_s));
    ASSERT_TRUE(prep().saveContextSet(u"Client onboarding"_s));
    const QList<ContextSet> sets = fields().storedContextSets.value();
    ASSERT_EQ(sets.size(), 2) << "names need not be unique";
    // Refers into the local copy of the list, so it stays valid while the store changes further
    // down.
    const ContextSet &saved = sets.first();
    EXPECT_EQ(saved.name, u"Client onboarding"_s);
    EXPECT_EQ(saved.files, QList<ImportedContextFile> { brief }) << "no excerpt, nothing of another account";
    // Just the name is trimmed; the notes keep their spaces and line break.
    EXPECT_EQ(saved.notes, u"  ask about renewal \n"_s);
    EXPECT_FALSE(saved.googleOwnerAccountID);

    // Stored as the settings read it back, ids in upper case.
    EXPECT_EQ(Config::contextSets(state->userDefaults()), sets);
    const QJsonArray stored = json::parse(*state->userDefaults().data(u"context.sets"_s)).toArray();
    const QString storedID = stored.first().toObject().value(u"id"_s).toString();
    // Qt writes UUIDs in lower case, so the upper case has to come from the code that stores the
    // set. An empty id would pass this check but fail the next one.
    EXPECT_EQ(storedID, storedID.toUpper());
    EXPECT_EQ(QUuid::fromString(storedID), saved.id);

    // Applying brings the set's files and notes in place of the call's, never an excerpt.
    seam::setContextFiles(*state, { excerpt, localFile(u"Mine"_s, u"x"_s) });
    seam::setContextNotes(*state, u"mine"_s);
    prep().applyContextSet(saved.id);
    // The call's excerpt and its own file are both gone: applying replaces the list and does not
    // merge into it.
    EXPECT_EQ(fields().contextFiles.value(), QList<ImportedContextFile> { brief });
    EXPECT_EQ(fields().contextNotes.value(), saved.notes);
    EXPECT_FALSE(fields().appliedAccountContextSet) << "a set without account-derived files";
}

TEST_F(ContextSets, EachAccountSeesOnlyTheSetsItMayUseAndNoOtherCanBeAppliedOrDeleted)
{
    // The namespace depends on who is signed in, so both values are collected first. Signing out
    // again lets the first visibility check run without an account.
    const std::optional<QString> localNamespace = state->accountScope().contextOwnerNamespace();
    const KestromSession dana = account(u"dana"_s);
    signIn(dana);
    const std::optional<QString> danaNamespace = state->accountScope().contextOwnerNamespace();
    ASSERT_NE(localNamespace, danaNamespace);
    signOut();

    const ContextSet plain { QUuid::createUuid(), u"Plain"_s, { localFile(u"Brief"_s, u"b"_s) }, u"n"_s, {} };
    // Has a Google file but no recorded owner. It is visible while signed out and hidden once dana
    // signs in.
    const ContextSet googleNoOwner { QUuid::createUuid(), u"Google, no owner"_s,
        { googleFile(u"Doc"_s, localNamespace) }, {}, {} };
    // The owner may be given by e-mail address as well as by scope id, and the blanks around it
    // must not prevent the match.
    const ContextSet googleByEmail { QUuid::createUuid(), u"Google, by e-mail"_s,
        { googleFile(u"Doc"_s, danaNamespace) }, {}, u" email:dana@example.com "_s };
    const ContextSet googleByScope { QUuid::createUuid(), u"Google, by scope id"_s,
        { googleFile(u"Doc"_s, danaNamespace) }, {}, dana.accountScopeID() };
    // The file's namespace is dana's, yet the recorded owner is someone else. The owner decides,
    // so dana does not see the set.
    const ContextSet googleOther { QUuid::createUuid(), u"Google, another owner"_s,
        { googleFile(u"Doc"_s, danaNamespace) }, {}, u"someone-else"_s };
    seam::setStoredContextSets(*state, { plain, googleNoOwner, googleByEmail, googleByScope, googleOther });

    EXPECT_EQ(visibleNames(), (QStringList { u"Plain"_s, u"Google, no owner"_s }));
    signIn(dana);
    EXPECT_EQ(visibleNames(), (QStringList { u"Plain"_s, u"Google, by e-mail"_s, u"Google, by scope id"_s }));

    // Hidden: neither applied nor deleted.
    seam::setContextNotes(*state, u"mine"_s);
    // Both calls are ignored without an error, so the proof is that the notes and all five stored
    // sets are unchanged.
    prep().applyContextSet(googleOther.id);
    prep().deleteContextSet(googleNoOwner.id);
    EXPECT_EQ(fields().contextNotes.value(), u"mine"_s);
    EXPECT_EQ(fields().storedContextSets.value().size(), 5);

    // A visible one with a Google file records what was applied, for the account checks.
    prep().applyContextSet(googleByEmail.id);
    // Recorded because this set has a Google file; applying a set of purely local files leaves
    // this empty.
    ASSERT_TRUE(fields().appliedAccountContextSet);
    EXPECT_EQ(fields().appliedAccountContextSet->id, googleByEmail.id);
    EXPECT_EQ(fields().appliedAccountContextSet->ownerNamespace, danaNamespace);
    EXPECT_TRUE(fields().appliedAccountContextSet->containsGoogleWorkspaceSource);
}

TEST_F(ContextSets, DeletingASetTakesItsPreparationsAndTheirOfferWithItAndLeavesTheCall)
{
    const UpcomingMeeting soon = meetingIn(600, u"evt-1"_s, u"Acme review"_s);
    const UpcomingMeeting later = meetingIn(86'400, u"evt-2"_s, u"Vendor sync"_s);
    seam::setUpcomingMeetings(*state, { soon, later });
    seam::setContextFiles(*state, { localFile(u"Brief"_s, u"pricing"_s) });
    seam::setContextNotes(*state, u"notes"_s);
    // Saving a preparation creates a context set and a binding from the meeting to it, so two
    // saves leave two of each. The flag is the binding's auto-apply setting.
    ASSERT_TRUE(prep().savePreparedContext(soon, false));
    ASSERT_TRUE(prep().savePreparedContext(later, false));
    const QUuid soonSet = fields().eventBindings.value().first().contextSetID;
    // The offer is for the meeting ten minutes away; the other one starts a full day later.
    ASSERT_EQ(fields().prepOffer.value().kind, Kind::ready);

    prep().deleteContextSet(soonSet);
    EXPECT_EQ(fields().prepOffer.value().kind, Kind::none) << "the offer goes at once";
    ASSERT_EQ(fields().eventBindings.value().size(), 1);
    EXPECT_EQ(fields().eventBindings.value().first().eventID, u"evt-2"_s);
    // The stored copy must change together with the one in memory, or the removed binding would
    // return at the next load. "local" is the key used while signed out.
    EXPECT_EQ(EventPrepStore::load(u"local"_s, state->userDefaults()).bindings, fields().eventBindings.value());
    ASSERT_EQ(fields().storedContextSets.value().size(), 1);
    EXPECT_EQ(Config::contextSets(state->userDefaults()), fields().storedContextSets.value());
    EXPECT_EQ(fields().contextNotes.value(), u"notes"_s) << "the call keeps what it holds";
    EXPECT_EQ(fields().contextFiles.value().size(), 1);

    // Stored preparations that do not read stay as they are.
    const QByteArray unreadable = R"([{"eventID":"evt-3"}])";
    state->userDefaults().setData(EventPrepStore::key(u"local"_s), unreadable);
    // Makes the store read the entry just written, so that the delete below runs with stored
    // bindings it could not read.
    prep().reloadEventBindings();
    prep().deleteContextSet(fields().storedContextSets.value().first().id);
    EXPECT_TRUE(fields().storedContextSets.value().isEmpty());
    // Deleting the set must not write the bindings back: a rewrite from what was readable would
    // lose this entry. The next check shows that no copy was set aside either.
    EXPECT_EQ(state->userDefaults().data(EventPrepStore::key(u"local"_s)), unreadable);
    EXPECT_FALSE(state->userDefaults().contains(EventPrepStore::key(u"local"_s) + u".unreadable"_s));
}

TEST_F(ContextSets, PreparationsAreKeptPerAccountAndTheOfferFollowsTheSignedInOne)
{
    const UpcomingMeeting soon = meetingIn(600, u"evt-1"_s, u"Acme review"_s);
    seam::setUpcomingMeetings(*state, { soon });
    seam::setContextNotes(*state, u"prepared signed out"_s);
    // Saved with auto-apply on, while the account's preparation for the same meeting has it off.
    // That difference tells the two apart at the end.
    ASSERT_TRUE(prep().savePreparedContext(soon, true));
    EXPECT_EQ(EventPrepStore::load(u"local"_s, state->userDefaults()).bindings.size(), 1);
    EXPECT_EQ(fields().prepOffer.value().kind, Kind::ready);

    signIn(account(u"Dana"_s));
    EXPECT_TRUE(fields().eventBindings.value().isEmpty()) << "the device's preparations are not merged in";
    EXPECT_EQ(fields().prepOffer.value().kind, Kind::none);
    seam::setContextNotes(*state, u"prepared for Dana"_s);
    ASSERT_TRUE(prep().savePreparedContext(soon, false));
    // The account's preparations go under its e-mail address in lower case, though the account was
    // made as "Dana". The signed-out list keeps its one entry.
    EXPECT_EQ(EventPrepStore::load(u"dana@example.com"_s, state->userDefaults()).bindings.size(), 1);
    EXPECT_EQ(EventPrepStore::load(u"local"_s, state->userDefaults()).bindings.size(), 1);

    signOut();
    // Signing out loads the device's bindings again in place of the account's, so there is one and
    // not two.
    ASSERT_EQ(fields().eventBindings.value().size(), 1);
    EXPECT_TRUE(fields().eventBindings.value().first().autoApply) << "the device's own preparation again";
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
