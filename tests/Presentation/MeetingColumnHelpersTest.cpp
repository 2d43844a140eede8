#include "AppState/AppState.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/StoreTestSeam.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Export/MeetingContentExport.h"
#include "Export/TranscriptExporter.h"
#include "FacadeTestFixture.h"
#include "Models/NotesRtf.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/EngineFacade.h"
#include "Presentation/ErrorRecovery.h"
#include "Presentation/MeetingColumnText.h"
#include "Presentation/MeetingTab.h"
#include "Presentation/PostCallFacade.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(MeetingTabs, acceptExactlyTheThreeRawValues)
{
    EXPECT_EQ(MeetingTabs::fromRawValue(u"notes"_s), MeetingTab::notes);
    EXPECT_EQ(MeetingTabs::fromRawValue(u"transcript"_s), MeetingTab::transcript);
    EXPECT_EQ(MeetingTabs::fromRawValue(u"summary"_s), MeetingTab::summary);
    for (const QString &raw : { u"Notes"_s, u"summary "_s, QString() })
        EXPECT_FALSE(MeetingTabs::fromRawValue(raw).has_value()) << raw.toStdString();
    EXPECT_EQ(MeetingTabs::all(), (QList { MeetingTab::notes, MeetingTab::transcript, MeetingTab::summary }));
    EXPECT_EQ(MeetingTabs::title(MeetingTab::summary), u"Live Summary"_s);
    EXPECT_EQ(MeetingTabs::identifier(MeetingTab::notes), u"meeting.tab.notes"_s);
}

TEST(MeetingColumnText, contextLabelIsSingularForOneOnly)
{
    EXPECT_EQ(MeetingColumnText::contextLabel(0), u"0 context sources"_s);
    EXPECT_EQ(MeetingColumnText::contextLabel(1), u"1 context source"_s);
    EXPECT_EQ(MeetingColumnText::contextLabel(2), u"2 context sources"_s);
}

TEST(MeetingColumnText, heldAudioIsTimeAndWholeMebibytesAtLeastOne)
{
    const QString tail = u" Cleared when a new recording starts or the app quits."_s;
    EXPECT_EQ(
        MeetingColumnText::retainedAudioText(125, 200'000), u"Audio kept in memory for polish: 2m 5s · 1 MB."_s + tail);
    EXPECT_EQ(MeetingColumnText::retainedAudioText(125, 1'048'576),
        u"Audio kept in memory for polish: 2m 5s · 2 MB."_s + tail);
    EXPECT_EQ(MeetingColumnText::retainedAudioText(59, 0), u"Audio kept in memory for polish: 0m 59s · 1 MB."_s + tail);
}

TEST(ErrorRecovery, namesThePermissionOnlyNextToAPhraseThatSaysItIsMissing)
{
    using Kind = PermissionPrompt::Kind;
    const struct
    {
        QString message;
        std::optional<Kind> kind;
    } cases[] = {
        { u"Microphone access denied. Open System Settings → Privacy & Security → Microphone, allow Brindove, then "
          "quit and reopen the app."_s,
            Kind::microphone },
        { u"Screen Recording is required to capture system audio."_s, Kind::screenRecording },
        { u"PERMISSION needed for Screen Recording and the Microphone."_s, Kind::screenRecording },
        { u"Access denied to screen recording."_s, Kind::screenRecording },
        { u"Microphone not authorized."_s, Kind::microphone },
        { u"Permission missing for the calendar."_s, std::nullopt },
        { u"The microphone stopped delivering audio."_s, std::nullopt },
        { QString(), std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ErrorRecovery::permissionKind(c.message), c.kind) << c.message.toStdString();
    EXPECT_FALSE(ErrorRecovery::settingsCommand(Kind::microphone).isEmpty());
    EXPECT_TRUE(ErrorRecovery::settingsCommand(Kind::screenRecording).isEmpty());
}

TEST(TranscriptExporter, proposesASafeFileNameAndWritesOneLinePerSpokenLine)
{
    const QDateTime date(QDate(2026, 3, 3), QTime(14, 5), QTimeZone::utc());
    const struct
    {
        QString title;
        QString name;
    } names[] = {
        { u"Weekly sync"_s, u"Weekly-sync-2026-03-03.txt"_s },
        { u"   "_s, u"transcript-2026-03-03.txt"_s },
        { u"a/b: c?"_s, u"a-b-c-2026-03-03.txt"_s },
        { u"..--.."_s, u"transcript-2026-03-03.txt"_s },
        { u"<*|\"%>"_s, u"transcript-2026-03-03.txt"_s },
    };
    for (const auto &c : names)
        EXPECT_EQ(TranscriptExporter::suggestedFilename(c.title, date), c.name) << c.title.toStdString();

    const QList<TranscriptEntry> lines {
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u" hello "_s, date.addSecs(7), u"Alice"_s),
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"   "_s, date.addSecs(8)),
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"hi"_s, date.addSecs(9)),
    };
    EXPECT_EQ(TranscriptExporter::plainText(u" "_s, date, lines, QTimeZone::utc()),
        u"Meeting transcript\nTuesday, 3 March 2026 at 14:05\n\n14:05:07  Alice: hello\n14:05:09  You: hi\n"_s);
}

TEST(MeetingNotesEditor, plainNotesGoToRTFAndBackUnchanged)
{
    for (const QString &text : { u"Agenda\n- budget {draft}\\ok"_s, u"Итоги: 5 €\tготово"_s, u"a"_s }) {
        const std::optional<QByteArray> rtf = NotesRtf::rtf(text);
        ASSERT_TRUE(rtf.has_value());
        EXPECT_EQ(NotesRtf::plainText(rtf), text) << rtf->toStdString();
    }
    EXPECT_FALSE(NotesRtf::rtf(QString()).has_value());
}

using MeetingColumnCommandsTest = test::FacadeTest<>;

TEST_F(MeetingColumnCommandsTest, theCloudRemedyChangesNothingWhileTheCloudCannotBeUsed)
{
    EngineFacade engine(store);
    const TranscriptionPerformanceNotice notice { u"Captions fall behind."_s,
        TranscriptionPerformanceNotice::Action { TranscriptionPerformanceNotice::Action::Kind::useDeepgram, {} } };
    UserDefaults::standard().setString(u"transcription.engine"_s, u"local"_s);
    appstate::StoreTestSeam::setTranscriptionPerformanceNotice(store, std::optional(notice));
    turn();
    ASSERT_EQ(engine.performanceActionLabel(), u"Use Deepgram next recording"_s);
    // No signed-in account in a fresh home: the stream is unavailable.
    engine.performPerformanceNoticeAction();
    turn();
    EXPECT_TRUE(engine.hasPerformanceNotice());
    EXPECT_EQ(UserDefaults::standard().string(u"transcription.engine"_s).value_or(QString()), u"local"_s);
}

TEST(MeetingColumnCommands, theCloudRemedyPicksTheStreamForTheNextRecordingWhenItCanRun)
{
    test::TempHome home;
    AppStateDependencies dependencies;
    dependencies.transcriptionEngineAvailability = [](TranscriptionEngine) { return true; };
    AppState store { std::move(dependencies) };
    const TranscriptionPerformanceNotice notice { u"Captions fall behind."_s,
        TranscriptionPerformanceNotice::Action { TranscriptionPerformanceNotice::Action::Kind::useDeepgram, {} } };
    appstate::StoreTestSeam::setTranscriptionPerformanceNotice(store, std::optional(notice));
    EXPECT_TRUE(store.engineSelection().useDeepgramForNextRecording());
    EXPECT_EQ(store.transcriptionRoute().selectedTranscriptionEngine().value(), TranscriptionEngine::deepgram);
    EXPECT_FALSE(store.transcriptionRoute().transcriptionPerformanceNotice().value().has_value());
    EXPECT_EQ(UserDefaults::standard().string(u"transcription.engine"_s).value_or(QString()), u"deepgram"_s);
}

TEST_F(MeetingColumnCommandsTest, theHeaderCountsContextSourcesAndAdoptsASuggestedTitle)
{
    ContextFacade context(store);
    EXPECT_EQ(context.contextSourceCount(), 0);
    appstate::StoreTestSeam::setContextNotes(store, u"  \n "_s);
    turn();
    EXPECT_EQ(context.contextSourceCount(), 0) << "blank notes are no source";
    appstate::StoreTestSeam::setContextNotes(store, u"Bring the numbers"_s);
    turn();
    EXPECT_EQ(context.contextSourceCount(), 1);

    context.acceptSuggestedMeetingTitle();
    turn();
    EXPECT_EQ(context.meetingTitle(), QString()) << "nothing proposed, nothing adopted";
    appstate::StoreTestSeam::setSuggestedMeetingTitle(store, std::optional<QString>(u"Pricing review"_s));
    context.acceptSuggestedMeetingTitle();
    turn();
    EXPECT_EQ(context.meetingTitle(), u"Pricing review"_s);
    EXPECT_TRUE(context.suggestedMeetingTitle().isEmpty());
}

} // namespace

TEST(MeetingContentExport, notesBecomeMarkdownUnderTheTitleWithASafeFileName)
{
    const QDateTime date(QDate(2026, 3, 3), QTime(14, 5), QTimeZone::utc());
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(MeetingContentExport::notesMarkdown(u"  Ship in May\nthen June \n"_s, u" Q3 Planning "_s, date, english),
        u"# Q3 Planning — Notes\n_Mar 3, 2026, 2:05\u202fPM_\n\nShip in May\nthen June\n"_s);
    EXPECT_EQ(MeetingContentExport::notesMarkdown(u" \n"_s, u"  "_s, date, english),
        u"# Notes\n_Mar 3, 2026, 2:05\u202fPM_\n\n_No notes for this meeting._\n"_s);

    struct Case
    {
        QString title;
        QString name;
    };
    const Case cases[] = {
        { u"Q3 Planning"_s, u"q3-planning-notes"_s },
        { u"   "_s, u"notes"_s },
        { u"Ünïcode: a/b — c"_s, u"n-code-a-b-c-notes"_s },
        { u"--Déjà vu--"_s, u"d-j-vu-notes"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(MeetingContentExport::suggestedFilename(c.title, u"Notes"_s), c.name) << c.title.toStdString();
    EXPECT_EQ(MeetingContentExport::suggestedFilename(u"😀"_s, u"😀"_s), u"😀"_s) << "nothing left: the suffix";
}

} // namespace VELMORA_UNITY_ID
