/*
 * Checks the fixed wording and choices of two text helpers by calling their static functions with
 * plain values and comparing what comes back. The first group covers the history section: what it
 * draws, its menu, its rows and its confirmations. The second follows the import sheet from
 * picking a source through files, review and importing to the done step. Most tests walk a table
 * of cases, so a new rule usually means a new row. The wording is compared character by character,
 * including the middle dots, dashes and curly quotes. One test changes the process-wide default
 * locale and has to put it back.
 */
#include "Presentation/HistorySectionRules.h"
#include "Presentation/HistoryImportSheetText.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Layout = HistorySectionRules::Layout;
using Menu = HistorySectionRules::Menu;

TEST(HistorySectionRules, whatTheSectionDrawsFollowsTheLiveCallAndTheListedCalls)
{
    // Layout is filled by position: header, suggestions, empty state, number of rows, browser
    // link. The second case passes two suggestions but no visible call and expects a default
    // Layout, so suggestions alone don't bring up the section during a call.
    const struct
    {
        const char *name;
        bool live;
        qsizetype visible, suggestions;
        Layout layout;
    } cases[] = {
        { "no calls, idle: header and the empty state", false, 0, 0, { true, false, true, 0, false } },
        { "live with nothing eligible: nothing at all", true, 0, 2, {} },
        { "twenty calls: fifteen rows and the link", false, 20, 0, { true, false, false, 15, true } },
        { "live with suggestions", true, 3, 2, { true, true, false, 3, true } },
        { "suggestions only show while live", false, 3, 2, { true, false, false, 3, true } },
    };
    // The case name is streamed into the failure message, since the loop would otherwise report
    // the same source line for whichever row failed.
    for (const auto &c : cases)
        EXPECT_EQ(HistorySectionRules::layout(c.live, c.visible, c.suggestions), c.layout) << c.name;
}

TEST(HistorySectionRules, theMenuOffersTheBrowserWhileLiveAndGreysWhatWouldActOnTheHistory)
{
    // Menu is compared by position too. The first field is set during a live call and the second,
    // fourth and fifth are cleared by it, while the third repeats the third argument. A count of 0
    // instead of 5 leaves the idle result otherwise the same, as the last expectation shows.
    EXPECT_EQ(HistorySectionRules::menu(false, 5, false), (Menu { false, true, false, true, true }));
    EXPECT_EQ(HistorySectionRules::menu(true, 5, true), (Menu { true, false, true, false, false }));
    EXPECT_EQ(HistorySectionRules::menu(false, 0, true), (Menu { false, true, true, true, true }));
}

TEST(HistorySectionRules, aRowPreviewsWhileLiveAndWaitsWhileARecordingStartsOrStops)
{
    // Two flags describe three states. A row is disabled when the recorder is neither live nor
    // idle, as during a start or stop, and it is preview only when live.
    const struct
    {
        const char *name;
        bool live, idle;
        bool disabled, previewOnly;
        QString help, accessible;
    } cases[] = {
        { "idle", false, true, false, false, u"Open this meeting"_s, u"Open Weekly sync"_s },
        { "recording or paused", true, false, false, true, u"Preview without replacing the live call"_s,
            u"Preview Weekly sync without leaving the live call"_s },
        { "starting, stopping or an error", false, false, true, false, u"Wait for the recording transition to finish"_s,
            u"Open Weekly sync"_s },
    };
    for (const auto &c : cases) {
        const HistorySectionRules::RowMode mode = HistorySectionRules::rowMode(c.live, c.idle);
        EXPECT_EQ(mode.disabled, c.disabled) << c.name;
        EXPECT_EQ(mode.previewOnly, c.previewOnly) << c.name;
        // The help text is derived from the mode just computed, so a wrong mode shows up here as
        // well. The accessible name takes previewOnly alone, which is why a disabled row still
        // announces itself as "Open" while its help asks the user to wait.
        EXPECT_EQ(HistorySectionRules::rowHelp(mode), c.help) << c.name;
        EXPECT_EQ(HistorySectionRules::rowAccessibleName(u"Weekly sync"_s, mode.previewOnly), c.accessible) << c.name;
    }
}

TEST(HistorySectionRules, theStartIsToldInTheLargestUnitItFills)
{
    // A fixed moment in UTC keeps the results independent of the machine's clock and of daylight
    // saving changes.
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // The remainder below the chosen unit is dropped, not rounded: 5 * 60 + 10 is 310 seconds and
    // reads 5 minutes, 15 days are two weeks and a day and read 2 weeks, and 800 days read 2
    // years. Among these units only "day" changes for the plural.
    const struct
    {
        qint64 secondsAgo;
        QString text;
    } cases[] = {
        { 0, u"0 sec. ago"_s },
        { 59, u"59 sec. ago"_s },
        { 5 * 60 + 10, u"5 min. ago"_s },
        { 3600, u"1 hr. ago"_s },
        { 86'400, u"1 day ago"_s },
        { 3 * 86'400, u"3 days ago"_s },
        { 15 * 86'400, u"2 wk. ago"_s },
        { 65 * 86'400, u"2 mo. ago"_s },
        { 800 * 86'400, u"2 yr. ago"_s },
        { -120, u"in 2 min."_s },
    };
    // The age is subtracted from now, so the negative row of -120 puts the start two minutes ahead
    // and has to read "in 2 min." instead of "ago".
    for (const auto &c : cases)
        EXPECT_EQ(HistorySectionRules::relativeStart(now.addSecs(-c.secondsAgo), now), c.text) << c.secondsAgo;
    // A call waiting for its words says so after its start.
    EXPECT_EQ(HistorySectionRules::rowSubtitle(now.addSecs(-310), now, true), u"5 min. ago · no transcript yet"_s);
    // The same start without the flag carries no suffix, which shows that the addition comes from
    // the flag and not from the age.
    EXPECT_EQ(HistorySectionRules::rowSubtitle(now.addSecs(-310), now, false), u"5 min. ago"_s);
}

TEST(HistorySectionRules, theConfirmationsCarryTheCallsTitleAndTheCount)
{
    EXPECT_EQ(HistorySectionRules::deleteTitle(u"Pricing review"_s), u"Delete “Pricing review”?"_s);
    // A call without a title still needs something to point at in the question, so a null string
    // is replaced by a placeholder name.
    EXPECT_EQ(HistorySectionRules::deleteTitle(QString()), u"Delete “Untitled meeting”?"_s);
    // Zero takes the plural, and the singular is kept for exactly 1.
    EXPECT_EQ(HistorySectionRules::clearAllButton(0), u"Remove all 0 meetings"_s);
    EXPECT_EQ(HistorySectionRules::clearAllButton(1), u"Remove all 1 meeting"_s);
    EXPECT_EQ(HistorySectionRules::clearAllButton(20), u"Remove all 20 meetings"_s);
    EXPECT_EQ(HistorySectionRules::deleteMessage(),
        u"This permanently deletes the recording, its transcript and its notes from this computer, and queues the "
        u"account copy for deletion. It cannot be undone."_s);
    EXPECT_EQ(HistorySectionRules::browserLinkTitle(), u"Search all calls · Ctrl+K"_s);
}

TEST(HistoryImportSheetText, theSheetNamesItsStepTheQueuedEntriesAndTheDropPrompt)
{
    using Step = HistoryImportCoordinator::Step;
    // The tests below rely on the plain file source being last in the list. The ASSERT stops here
    // if the order changes, before the later expectations fail for a reason that is harder to see.
    const HistoryImportSource file = HistoryImportSource::all().last();
    ASSERT_EQ(file.id, u"file"_s);
    EXPECT_EQ(HistoryImportSheetText::title(Step::source, std::nullopt), u"Bring your history"_s);
    EXPECT_EQ(HistoryImportSheetText::title(Step::files, file), u"From Any transcript file"_s);
    // The files step needs a source for its heading. Without one the title falls back to that of
    // the source step and the subtitle is empty.
    EXPECT_EQ(HistoryImportSheetText::title(Step::files, std::nullopt), u"Bring your history"_s);
    EXPECT_TRUE(HistoryImportSheetText::subtitle(Step::files, std::nullopt).isEmpty());
    EXPECT_EQ(HistoryImportSheetText::dropPrompt(0), u"Drop files, a folder or a zip here"_s);
    EXPECT_EQ(HistoryImportSheetText::dropPrompt(2), u"Drop more, or continue"_s);
    EXPECT_EQ(HistoryImportSheetText::extensionsLine(file), u".srt  .vtt  .txt  .md  .docx  .pdf  .csv  .zip"_s);
    // The folder's URL ends in a slash and the document's does not. QUrl::fileName() is empty for
    // a path with a trailing slash, so entryName needs more than that call to arrive at the
    // folder's name.
    const QUrl folder = QUrl::fromLocalFile(u"/home/sam/Otter archive/"_s);
    const QUrl document = QUrl::fromLocalFile(u"/home/sam/Board prep.docx"_s);
    EXPECT_TRUE(HistoryImportSheetText::isFolder(folder));
    EXPECT_FALSE(HistoryImportSheetText::isFolder(document));
    EXPECT_EQ(HistoryImportSheetText::entryName(folder), u"Otter archive"_s);
    EXPECT_EQ(HistoryImportSheetText::entryName(document), u"Board prep.docx"_s);
    EXPECT_EQ(HistoryImportSheetText::title(Step::importing, file), u"Importing…"_s);
    EXPECT_EQ(HistoryImportSheetText::subtitle(Step::review, file),
        u"Nothing is written until you press Import. Uncheck what should stay out."_s);
    EXPECT_EQ(HistoryImportSheetText::subtitle(Step::importing, file),
        u"Cancel keeps what is already in; Undo can take it all back afterwards."_s);
    EXPECT_EQ(HistoryImportSheetText::subtitle(Step::done, file),
        u"Imported calls are in History, dated when they happened."_s);
    // The title and the button choose their words separately. With conversations only, the button
    // says "Archive" instead of "Import", and with nothing selected it drops the count while the
    // title still shows 0 meetings.
    const struct
    {
        qsizetype meetings, conversations;
        const char16_t *review, *button;
    } counts[] = {
        { 1, 0, u"Review 1 meeting", u"Import 1 meeting" },
        { 2, 0, u"Review 2 meetings", u"Import 2 meetings" },
        { 1, 1, u"Review 1 meetings and 1 conversations", u"Import 1 meetings and 1 conversations" },
        { 0, 1, u"Review 1 conversations", u"Archive 1 conversation" },
        { 0, 3, u"Review 3 conversations", u"Archive 3 conversations" },
        { 0, 0, u"Review 0 meetings", u"Import" },
    };
    for (const auto &c : counts) {
        EXPECT_EQ(HistoryImportSheetText::reviewTitle(c.meetings, c.conversations), QString::fromUtf16(c.review));
        EXPECT_EQ(HistoryImportSheetText::importButtonTitle(c.meetings, c.conversations), QString::fromUtf16(c.button));
    }
    // The id is random on each run, so the badge can depend only on the kind of disposition and,
    // for a merge, on the title.
    EXPECT_EQ(HistoryImportSheetText::badge(HistoryImportDisposition::mergesInto(QUuid::createUuid(), u"Board"_s)),
        u"merges into “Board”"_s);
    EXPECT_EQ(HistoryImportSheetText::badge(HistoryImportDisposition::mergesInto(QUuid::createUuid(), {})),
        u"merges into “”"_s);
    EXPECT_EQ(HistoryImportSheetText::badge(HistoryImportDisposition::alreadyImported(QUuid::createUuid())),
        u"imported before"_s);
    EXPECT_TRUE(HistoryImportSheetText::badge(HistoryImportDisposition::makeNew()).isEmpty());
    // A default candidate has neither a start nor utterances, and each gap has its own words in
    // the subtitle.
    HistoryImportCandidate notesOnly;
    EXPECT_EQ(HistoryImportSheetText::candidateSubtitle(notesOnly), u"date unknown · notes only"_s);
    HistoryImportCandidate spoken;
    // One utterance is enough to turn "notes only" into speaker, line count and length.
    spoken.transcript.utterances = { { u"Ann"_s, u"Hi"_s, 0 } };
    // Seconds become whole minutes by rounding: 29 / 60 is about 0.48 and gives 0, while the 90
    // below is 1.5 and gives 2.
    spoken.durationSeconds = 29;
    EXPECT_EQ(HistoryImportSheetText::candidateSubtitle(spoken), u"date unknown · Ann · 1 lines · 0 min"_s);
    spoken.durationSeconds = 90;
    EXPECT_TRUE(HistoryImportSheetText::candidateSubtitle(spoken).endsWith(u" · 2 min"_s)) << "halves away from zero";
    EXPECT_EQ(HistoryImportSheetText::conversationTitle({}), u"Untitled conversation"_s);
    // Parts with a count of zero are left out of the sentence, and skipped entries follow as a
    // sentence of their own. When nothing came in, the skipped count is not mentioned, as in the
    // first row with its 5.
    const struct
    {
        int created, merged, chats, skipped;
        const char16_t *line;
    } outcomes[] = {
        { 0, 0, 0, 5, u"Nothing was imported." },
        { 1, 0, 0, 0, u"1 call added." },
        { 2, 1, 3, 4, u"2 calls added, 1 merged into call you already had, 3 conversations archived. 4 skipped." },
        { 0, 2, 1, 0, u"2 merged into calls you already had, 1 conversation archived." },
    };
    // The outcome is built by position, so reordering its integer members would still compile and
    // silently swap the counts. The leading braces leave the first member empty.
    for (const auto &o : outcomes)
        EXPECT_EQ(HistoryImportSheetText::summaryLine({ {}, o.created, o.merged, o.chats, o.skipped }),
            QString::fromUtf16(o.line));
    // This overload takes the coordinator itself, and one that has just been created gives the
    // heading of the source step.
    HistoryImportCoordinator fresh(u"owner"_s);
    EXPECT_EQ(HistoryImportSheetText::title(fresh), u"Bring your history"_s);
    const QList<HistoryImportSheetText::SourceGroup> groups = HistoryImportSheetText::sourceGroups();
    // Each group is folded into "title: size", so a single comparison covers the order, the
    // headings and the number of sources. Adding a source changes one of these numbers.
    QStringList shape;
    for (const HistoryImportSheetText::SourceGroup &group : groups)
        shape.append(group.title + u": "_s + QString::number(group.sources.size()));
    EXPECT_EQ(shape,
        (QStringList { u"Meeting notetakers: 15"_s, u"Meeting platforms: 3"_s, u"Chats: 2"_s, u"Anything else: 1"_s }));
    EXPECT_EQ(groups.first().sources.at(1).id, u"granola-api"_s);
    EXPECT_EQ(HistoryImportSheetText::rememberKeyLine(), u"Keep the key in the keyring for next time"_s);
    EXPECT_EQ(HistoryImportSheetText::keyUseLine(),
        u"The key is used from this computer only, to read your meetings. It never reaches Brindove's servers."_s);
    const HistoryImportSource fireflies = *HistoryImportSource::withID(u"fireflies-api"_s);
    // The source is named while no meeting has arrived. From the first one on, the running count
    // takes its place.
    EXPECT_EQ(HistoryImportSheetText::fetchStatus(0, fireflies), u"Asking Fireflies (API key)…"_s);
    EXPECT_EQ(HistoryImportSheetText::fetchStatus(1, fireflies), u"1 meetings so far…"_s);
}

TEST(HistoryImportSheetText, theReviewSumsUpItsMeetingsAndTheListsSayWhatHasNoRow)
{
    // A default-constructed QLocale copies the current default. It is kept because the summary's
    // dates follow the default locale, and the change below would otherwise leak into tests that
    // run later in the same process.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Each candidate gets its own id because dispositions are looked up by id. Leaving out the
    // utterance makes it count as notes only.
    const auto meeting = [](std::optional<QDateTime> startedAt, bool spoken) {
        HistoryImportCandidate candidate;
        candidate.id = QUuid::createUuid();
        candidate.startedAt = startedAt;
        if (spoken)
            candidate.transcript.utterances = { { u"Ann"_s, u"Hi"_s, 0 } };
        return candidate;
    };
    // Local time at ten in the morning keeps the calendar day at March 5 wherever the test runs. A
    // UTC value could show as a neighbouring day once converted.
    const QDateTime march5(QDate(2024, 3, 5), QTime(10, 0), Qt::LocalTime);
    HistoryImportPlanner::Plan plan;
    EXPECT_EQ(HistoryImportSheetText::reviewSummary(plan, {}), u"Everything looks new."_s) << "conversations only";
    // A single dated call still prints as a range, with the same day at both ends.
    plan.candidates = { meeting(march5, true) };
    EXPECT_EQ(HistoryImportSheetText::reviewSummary(plan, {}), u"Mar 5, 2024 – Mar 5, 2024"_s);
    const HistoryImportCandidate merging = meeting(march5.addDays(-1), true);
    const HistoryImportCandidate again = meeting(march5.addDays(3), false);
    // The candidates are deliberately out of date order: March 5, March 4, undated, March 8. The
    // range must therefore come from the earliest and latest start, and the undated call must not
    // disturb it.
    plan.candidates = { meeting(march5, true), merging, meeting(std::nullopt, true), again };
    const QHash<QUuid, HistoryImportDisposition> dispositions {
        { merging.id, HistoryImportDisposition::mergesInto(QUuid::createUuid(), u"Board"_s) },
        { again.id, HistoryImportDisposition::alreadyImported(QUuid::createUuid()) },
    };
    // The March 8 call is counted twice, once as imported before and once as notes only, because
    // the phrases describe separate properties. It also sets the end of the range although it is
    // unchecked.
    EXPECT_EQ(HistoryImportSheetText::reviewSummary(plan, dispositions),
        u"Mar 4, 2024 – Mar 8, 2024 · 1 already in History and will be merged, keeping your notes and answers"
        " · 1 imported before, unchecked · 1 without a date will show under today · 1 notes only"_s);
    // A merge that replaces the recorded transcript says so, not that it keeps everything.
    EXPECT_EQ(HistoryImportSheetText::reviewSummary(plan, dispositions, { merging.id }),
        u"Mar 4, 2024 – Mar 8, 2024 · 1 already in History and will be merged, the imported transcript replacing the"
        " recorded one (Undo brings it back), keeping your notes and answers · 1 imported before, unchecked"
        " · 1 without a date will show under today · 1 notes only"_s);
    // The expectations above don't end the test when they fail, so this line is reached in that
    // case too.
    QLocale::setDefault(before);

    // The meetings button offers to clear only when the whole list is selected, so 2 of 3 still
    // reads "Select all". The conversations button below gets just the selected count and offers
    // to clear at 1.
    EXPECT_EQ(HistoryImportSheetText::meetingsSelectTitle(3, 3), u"Select none"_s);
    EXPECT_EQ(HistoryImportSheetText::meetingsSelectTitle(2, 3), u"Select all"_s);
    EXPECT_EQ(HistoryImportSheetText::conversationsSelectTitle(1), u"Select none"_s);
    EXPECT_EQ(HistoryImportSheetText::conversationsSelectTitle(0), u"Select all"_s);
    EXPECT_EQ(HistoryImportSheetText::conversationNote(1, 3),
        u"1 of 3 selected. They go to the private chat archive, not to History, and reach a prompt only when you "
        "attach one."_s);
    // The list shows up to 200 conversations and the line counts the rest, so 201 leaves 1.
    // Skipped entries work the same way with a limit of 40.
    EXPECT_TRUE(HistoryImportSheetText::moreConversationsLine(200).isEmpty());
    EXPECT_EQ(HistoryImportSheetText::moreConversationsLine(201), u"…and 1 more, selected with the rest."_s);
    EXPECT_TRUE(HistoryImportSheetText::moreSkippedLine(40).isEmpty());
    EXPECT_EQ(HistoryImportSheetText::moreSkippedLine(41), u"…and 1 more"_s);
    EXPECT_EQ(HistoryImportSheetText::skippedLabel(1), u"1 skipped — why"_s);
    EXPECT_EQ(HistoryImportSheetText::progressLine(3, 10), u"3 of 10"_s);
}

TEST(HistoryImportSheetText, theDoneStepOffersTheUndoForWhatTheBatchHoldsAndHistoryForCallsThatCameIn)
{
    // A cancelled import that brought nothing in has an empty batch, so there is nothing to take
    // back or to show.
    HistoryImportCoordinator::Outcome cancelledEmpty;
    cancelledEmpty.cancelled = true;
    EXPECT_FALSE(HistoryImportSheetText::offersUndo(cancelledEmpty));
    EXPECT_FALSE(HistoryImportSheetText::offersHistory(cancelledEmpty));
    HistoryImportCoordinator::Outcome chatsOnly;
    chatsOnly.chats = 2;
    // Archived chats can be undone, but they don't appear in History, so only the first of the two
    // offers is made.
    chatsOnly.batch.chatEntryIDs = { u"c-1"_s, u"c-2"_s };
    EXPECT_TRUE(HistoryImportSheetText::offersUndo(chatsOnly));
    EXPECT_FALSE(HistoryImportSheetText::offersHistory(chatsOnly));
    HistoryImportCoordinator::Outcome created;
    created.created = 1;
    created.batch.createdSessionIDs = { QUuid::createUuid() };
    EXPECT_TRUE(HistoryImportSheetText::offersUndo(created));
    EXPECT_TRUE(HistoryImportSheetText::offersHistory(created));
    // Marking the batch as undone withdraws both offers, although the created count and the
    // session ids are still in the outcome.
    created.batch.undoneAt = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(HistoryImportSheetText::offersUndo(created));
    EXPECT_FALSE(HistoryImportSheetText::offersHistory(created));
}

} // namespace

} // namespace VELMORA_UNITY_ID
