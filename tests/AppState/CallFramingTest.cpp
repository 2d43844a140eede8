/*
 * Checks how a call is framed for the assistant: the tagged transcript text, the roles of the
 * other side, the recording type and its detection, the automatic watches and the analysis
 * profile. The tests act mostly through the fixture's watches() and seams, then read the outcome
 * from the assistant and workspace state and from the recorded events. Detection runs as a spawned
 * task on the test's clock, so settle() and advance() decide when it looks at the call. A detected
 * type counts only for the current session, which is why the session id is set before one is
 * applied.
 */
#include "AppState/Conversation/Conversation.h"
#include "AppState/Workspace/Workspace.h"
#include "Config/ConfigKeys.h"
#include "FramingLoopFixture.h"
#include "Platform/Text/UnicodeText.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Mode = RecordingContextSelection::Mode;

class CallFraming : public FramingLoopFixture
{
protected:
    const AppStateAssistantState &assistant() const { return state->assistant(); }
    QStringList roles() const { return assistant().counterpartRoles.value(); }
    // Every call makes an entry with a new id, so a test that extends a transcript keeps its list
    // and appends to it instead of building the earlier lines again.
    TranscriptEntry line(TranscriptSource source, const QString &text) const
    {
        return TranscriptEntry(QUuid::createUuid(), source, text, clock.now());
    }
    // False both when no task was started and when it has finished.
    bool detectionRuns(const std::optional<TaskHandle<void>> &task) const { return task && !task->isFinished(); }
    std::optional<TaskHandle<void>> startDetection()
    {
        // Set before the task starts, because a result for a call that is not the current one is
        // ignored.
        seam::setCurrentSessionID(*state, callID);
        return async::spawn(state->lifetime(), [this](TaskContext context) -> QCoro::Task<void> {
            co_await watches().detectVisibleRecordingContext(context, callID);
        });
    }
    const QUuid callID = QUuid::createUuid();
};

TEST_F(CallFraming, theTranscriptTextIsOneSideTaggedLinePerEntryRebuiltAfterEveryEdit)
{
    EXPECT_TRUE(state->conversation().transcriptText().isEmpty());
    seam::setTranscript(*state,
        { line(TranscriptSource::system, u"We ship on Friday."_s),
            line(TranscriptSource::mic, u"Budget is \U0001F1E9\U0001F1EA 40k"_s) });
    EXPECT_EQ(state->conversation().transcriptText(),
        u"[system] We ship on Friday.\n[mic] Budget is \U0001F1E9\U0001F1EA 40k"_s);
    EXPECT_EQ(state->conversation().transcriptTextCharacters(), 27 + 1 + 21) << "a flag is one character";

    QList<TranscriptEntry> lines { line(TranscriptSource::mic, u"Only this"_s) };
    // The new transcript is shorter and shares no entry with the old one, so both the text and the
    // count must start afresh: 6 for the tag and its space, 9 for the words.
    seam::setTranscript(*state, lines);
    EXPECT_EQ(state->conversation().transcriptText(), u"[mic] Only this"_s);
    EXPECT_EQ(state->conversation().transcriptTextCharacters(), 15);

    // Lines admitted at the end extend the text; a carriage return that would join the next line
    // feed into one character is counted as the whole text counts it.
    for (const QString &text : { u"caf\u00E9 \U0001F680"_s, u"ends in a return\r"_s, u"after it"_s }) {
        // The second text, with its tag, counts 26 alone. Once a third line follows, its carriage
        // return and the joining line feed make one character, so adding up the parts would give
        // one too many.
        lines.append(line(TranscriptSource::system, text));
        seam::setTranscript(*state, lines);
        QStringList expected;
        for (const TranscriptEntry &entry : lines)
            expected.append(u"["_s + entry.source().rawValue() + u"] "_s + entry.text());
        EXPECT_EQ(state->conversation().transcriptText(), expected.join(u'\n'));
        // The expected count is taken from the whole joined text each time, which makes it
        // independent of how the running count is kept.
        EXPECT_EQ(state->conversation().transcriptTextCharacters(), text::characterCount(expected.join(u'\n')));
    }
}

TEST_F(CallFraming, customRolesAreSingleSpacedCutAndKeptOnceIgnoringCase)
{
    watches().addCustomCounterpartRole(u"  Head of\tPlatform   Engineering\n"_s);
    EXPECT_EQ(roles(), QStringList { u"Head of Platform Engineering"_s });
    watches().addCustomCounterpartRole(u"head of platform engineering"_s);
    // Nothing but white space is left empty by the trimming and adds no role.
    watches().addCustomCounterpartRole(u" \t\n"_s);
    EXPECT_EQ(roles().size(), 1);

    // The 60-character cut leaves a trailing space, which goes.
    const QString seventy = QString(59, u'x') + u" " + QString(10, u'y');
    // The 59 x's and the space fill the 60 characters, so none of the y's survives. Trimming has
    // to happen after the cut as well as before it.
    watches().addCustomCounterpartRole(seventy);
    EXPECT_EQ(roles().last(), QString(59, u'x'));
}

TEST_F(CallFraming, togglingRemovesTheExactTrimmedRoleAndAppendsAnyOther)
{
    watches().toggleCounterpartRole(u"  CFO "_s);
    // Toggling compares case, unlike addCustomCounterpartRole, so this adds a second role instead
    // of removing the first.
    watches().toggleCounterpartRole(u"cfo"_s);
    watches().toggleCounterpartRole(u"   "_s);
    EXPECT_EQ(roles(), (QStringList { u"CFO"_s, u"cfo"_s }));
    // Trimmed to "CFO", it matches the first role and takes out that one alone.
    watches().toggleCounterpartRole(u"CFO\n"_s);
    EXPECT_EQ(roles(), QStringList { u"cfo"_s });
}

TEST_F(CallFraming, theGuidanceCarriesTheRolesLineOnlyWhenARealRoleRemains)
{
    watches().selectRecordingContext(Mode::meeting, std::nullopt);
    const QString typeGuidance = RecordingContextSelection(Mode::meeting).promptGuidance(RecordingContextKind::meeting);
    EXPECT_EQ(watches().effectiveRecordingContextGuidance(), typeGuidance);
    EXPECT_FALSE(watches().counterpartRolesLine());

    // Both ways of adding a role feed one list, and the line names the roles in the order they
    // were added.
    watches().toggleCounterpartRole(u"Procurement lead"_s);
    watches().addCustomCounterpartRole(u"CTO"_s);
    const QString expected = u"Others on this call, by position: Procurement lead, CTO. Read the call from the "
                             u"user's side: their own position is stated separately, and these are the people "
                             u"across the table."_s;
    EXPECT_EQ(watches().counterpartRolesLine(), std::optional<QString>(expected));
    // The roles line follows the type's guidance after a line feed and leaves that guidance
    // unchanged.
    EXPECT_EQ(watches().effectiveRecordingContextGuidance(), typeGuidance + u"\n"_s + expected);
}

TEST_F(CallFraming, choosingTheCurrentTypeOnlyMarksTheChoiceAndANewOneIsRecordedAndSaved)
{
    watches().selectRecordingContext(Mode::meeting, std::nullopt);
    // Forgets the events of the first choice, so the check below speaks only of choosing the same
    // type again.
    events.clear();
    // Lowered by hand, since the first choice may already have raised it.
    seam::setHasChosenRecordingContext(*state, false);
    watches().selectRecordingContext(Mode::meeting, std::nullopt);
    EXPECT_TRUE(assistant().hasChosenRecordingContext.value());
    EXPECT_FALSE(eventNames().contains(u"recording_context_changed"_s));

    seam::setTranscript(*state, { line(TranscriptSource::system, u"Welcome to the show"_s) });
    watches().selectRecordingContext(Mode::podcast, std::nullopt);
    EXPECT_EQ(assistant().recordingContextSelection.value().mode, Mode(Mode::podcast));
    // Stops the test if the event is missing, because the lookup below would then use the index
    // -1.
    ASSERT_TRUE(eventNames().contains(u"recording_context_changed"_s));
    const QVariantMap fields = events.at(eventNames().indexOf(u"recording_context_changed"_s)).second;
    EXPECT_EQ(fields.value(u"selection"_s).toString(), u"podcast"_s);
    EXPECT_EQ(fields.value(u"resolved"_s).toString(), watches().effectiveRecordingContextLabel());
    EXPECT_TRUE(fields.value(u"manual"_s).toBool());
}

TEST_F(CallFraming, aDetectionForAnotherCallChangesNothingAndOneForThisCallIsApplied)
{
    watches().selectRecordingContext(Mode::automatic, std::nullopt);
    ASSERT_FALSE(state->workspace().hasDetectedRecordingContext().value());
    // The id is a fresh one that belongs to no call of this test, so the detected type keeps its
    // starting value, meeting.
    watches().applyDetectedRecordingContext(RecordingContextKind::podcast, QUuid::createUuid());
    EXPECT_FALSE(state->workspace().hasDetectedRecordingContext().value());
    EXPECT_EQ(assistant().detectedRecordingContext.value(), RecordingContextKind(RecordingContextKind::meeting));

    seam::setCurrentSessionID(*state, callID);
    watches().applyDetectedRecordingContext(RecordingContextKind::podcast, callID);
    EXPECT_TRUE(state->workspace().hasDetectedRecordingContext().value());
    EXPECT_EQ(assistant().detectedRecordingContext.value(), RecordingContextKind(RecordingContextKind::podcast));
    const QVariantMap fields = events.at(eventNames().indexOf(u"recording_context_detected"_s)).second;
    EXPECT_EQ(fields.value(u"detected"_s).toString(), u"podcast"_s);
    // The selection is automatic, so the detection does not go against a choice made by hand.
    EXPECT_FALSE(fields.value(u"manualOverride"_s).toBool());
}

TEST_F(CallFraming, aCallThatLooksLikeAMeetingIsLookedAtAgainAfter8_20And40SecondsAPodcastOnce)
{
    watches().selectRecordingContext(Mode::automatic, std::nullopt);
    std::optional<TaskHandle<void>> detection = startDetection();
    // Lets the first look happen before the clock moves.
    settle();
    // The waits follow one another, so the looks fall at 0, 8, 28 and 68 seconds. Each wait is
    // split one second before its end to show that the task is still running then.
    for (const auto wait : { 8s, 20s, 40s }) {
        ASSERT_TRUE(detectionRuns(detection));
        advance(wait - 1s);
        EXPECT_TRUE(detectionRuns(detection));
        advance(1s);
    }
    EXPECT_FALSE(detectionRuns(detection)) << "four looks, then no more";

    // The title alone makes the first look find a podcast, so the task ends without the clock
    // moving.
    seam::setMeetingTitle(*state, u"Podcast episode 12"_s);
    detection = startDetection();
    settle();
    EXPECT_FALSE(detectionRuns(detection));
    EXPECT_EQ(assistant().detectedRecordingContext.value(), RecordingContextKind(RecordingContextKind::podcast));
}

TEST_F(CallFraming, theAutomaticWatchesCountTheMeetingOnlyWatchesOnlyForAMeeting)
{
    UserDefaults &defaults = state->userDefaults();
    // Writes all five switches each time, as the settings carry over from case to case. With the
    // last three off, the result depends on brainstorm and agenda alone.
    const auto set = [&](bool brainstorm, bool agenda) {
        defaults.setBool(QString(Config::Keys::brainstorm), brainstorm);
        defaults.setBool(QString(Config::Keys::agendaCheck), agenda);
        defaults.setBool(QString(Config::Keys::factCheck), false);
        defaults.setBool(QString(Config::Keys::rhetoric), false);
        defaults.setBool(QString(Config::Keys::facilitation), false);
    };
    // The agenda check counts for a meeting but not for a podcast or a custom type, whereas
    // brainstorm is enough for a custom type.
    const struct
    {
        Mode mode;
        bool brainstorm;
        bool agenda;
        bool enabled;
    } cases[] = {
        { Mode::meeting, false, true, true },
        { Mode::podcast, false, true, false },
        { Mode::custom, false, true, false },
        { Mode::custom, true, false, true },
        { Mode::meeting, false, false, false },
    };
    for (const auto &c : cases) {
        set(c.brainstorm, c.agenda);
        watches().selectRecordingContext(c.mode, u"Board review"_s);
        EXPECT_EQ(watches().automaticCopilotEnabled(), c.enabled) << c.mode.rawValue().toStdString();
    }
}

TEST_F(CallFraming, onlyASupportedChangedProfileMovesTheRevision)
{
    const quint64 revision = assistant().callAnalysisProfileRevision.value();
    CallAnalysisProfile profile;
    // An untouched profile equals the one in use, so it counts as no change.
    watches().updateCallAnalysisProfile(profile);
    // The lens differs now, but version 2 is not supported, so this update is ignored too.
    profile.version = 2;
    profile.lens = CallAnalysisLens::risks;
    watches().updateCallAnalysisProfile(profile);
    EXPECT_EQ(assistant().callAnalysisProfileRevision.value(), revision);

    // Only the version goes back to 1. The lens that was just refused is now accepted and moves
    // the revision by one.
    profile.version = 1;
    // A message is put in place first, so the check below can show that the accepted profile
    // clears it.
    seam::setBlindSpotFailureMessage(*state, u"Scan failed"_s);
    watches().updateCallAnalysisProfile(profile);
    EXPECT_EQ(assistant().callAnalysisProfileRevision.value(), revision + 1);
    EXPECT_EQ(state->workspace().callAnalysisProfile().value(), profile);
    EXPECT_FALSE(assistant().blindSpotFailureMessage.value());
    EXPECT_TRUE(assistant().blindSpotProfileRefreshPending);
}

} // namespace

} // namespace VELMORA_UNITY_ID
