/*
 * Runs the transcript facade over a real AppState. Tests write to the store through seed(), the
 * test seam or the settings, call turn() so that pending notifications arrive, and then read the
 * facade, its row model and signal spies. Selecting, asking and renaming go the other way, from
 * the facade into the store, and are checked there or through a second facade on the same store.
 */
#include "Presentation/TranscriptFacade.h"
#include "AppState/AppState.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/StoreTestSeam.h"
#include "Config/Config.h"
#include "Config/ConfigEnvironment.h"
#include "Config/ConfigSelection.h"
#include "Config/LocalWhisperModel.h"
#include "FacadeTestFixture.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/TranscriptModel.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QDateTime start(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

TranscriptEntry line(int second)
{
    return TranscriptEntry(
        QUuid::createUuid(), TranscriptSource::system, u"line %1"_s.arg(second), start.addSecs(second));
}

// The transcript view and the restore write these; the only direct writes of this file.
struct Seed
{
    // An unset field leaves the store as it is, while a field set to an empty list or string
    // clears the value. The optionals exist to keep these two apart.
    std::optional<QList<TranscriptEntry>> transcript;
    std::optional<QHash<QUuid, QString>> polished;
    std::optional<QString> quote;
    std::optional<bool> restored;
};

// Writes the given values one after another and runs no event turn, so several changes fall into
// the same turn. The caller decides when they are delivered.
void seed(AppState &store, const Seed &values)
{
    if (values.transcript)
        appstate::StoreTestSeam::setTranscript(store, *values.transcript);
    if (values.polished)
        appstate::StoreTestSeam::setPolishedTranscript(store, *values.polished);
    if (values.quote)
        store.navigation().updateTranscriptSelection(*values.quote);
    if (values.restored)
        appstate::StoreTestSeam::setIsViewingRestoredSession(store, *values.restored);
}

using TranscriptFacadeTest = test::FacadeTest<TranscriptFacade>;

// Restoring a call takes several store writes. The facade has to gather them and announce each
// property once, with the others already up to date.
TEST_F(TranscriptFacadeTest, aRestoredCallIsAnnouncedOnceWithItsLinesAndTheRowsFollow)
{
    ASSERT_NE(facade.model(), nullptr);
    QSignalSpy restored(&facade, &TranscriptFacade::isRestoredCallChanged);
    QSignalSpy lines(&facade, &TranscriptFacade::lineCountChanged);
    // No line count can be -1, so a signal that never came is told apart from one that came while
    // the count was still 0.
    int linesSeenWithRestore = -1;
    // Reads the count inside the handler, as a listener would: whoever reacts to the restored call
    // must find its three lines there.
    QObject::connect(
        &facade, &TranscriptFacade::isRestoredCallChanged, [&] { linesSeenWithRestore = facade.lineCount(); });

    const QList<TranscriptEntry> call { line(1), line(2), line(3) };
    seed(store,
        { .transcript = call,
            .polished = QHash<QUuid, QString> { { call[1].id(), u"Line two."_s } },
            .quote = u"line 2"_s,
            .restored = true });
    // Nothing is announced during the writes themselves; the signals wait for the event loop.
    EXPECT_EQ(restored.count(), 0);
    turn();
    EXPECT_EQ(restored.count(), 1);
    EXPECT_EQ(lines.count(), 1);
    EXPECT_EQ(linesSeenWithRestore, 3);
    EXPECT_EQ(facade.polishedLineCount(), 1);
    EXPECT_EQ(facade.selectedQuote(), u"line 2"_s);
    EXPECT_EQ(facade.model()->rowCount(), 3);
    EXPECT_EQ(facade.model()->index(1).data(TranscriptModel::TextRole).toString(), u"Line two."_s);

    seed(store, { .transcript = QList<TranscriptEntry> {}, .quote = QString() });
    turn();
    EXPECT_EQ(facade.lineCount(), 0);
    EXPECT_TRUE(facade.selectedQuote().isEmpty());
}

TEST_F(TranscriptFacadeTest, theReadingScaleFollowsTheSettingAsStored)
{
    QSignalSpy scale(&facade, &TranscriptFacade::readingTextScaleChanged);
    const double before = facade.readingTextScale();
    // The new value must differ from the current one, or no change would be signalled: 1.2 as a
    // rule, and 1.1 if the scale is already 1.2.
    const double wanted = before == 1.2 ? 1.1 : 1.2;
    UserDefaults::standard().setFloating(u"appearance.readingScale"_s, wanted);
    turn();
    EXPECT_EQ(scale.count(), 1);
    EXPECT_DOUBLE_EQ(facade.readingTextScale(), wanted);

    // A value out of range written by hand reads as every reader of the setting reads it.
    UserDefaults::standard().setFloating(u"appearance.readingScale"_s, 40.0);
    turn();
    // The expected value comes from Config, so the limit is not repeated here. The test asks only
    // that the facade agrees with it and that 40 does not pass through.
    EXPECT_EQ(facade.readingTextScale(), Config::readingTextScale(UserDefaults::standard()));
    EXPECT_LT(facade.readingTextScale(), 40.0);
}

TEST_F(TranscriptFacadeTest, theSelectionIsKeptTrimmedAndAskingQuotesItForTheComposerAndKeepsIt)
{
    // The composer shares nothing with the transcript facade but the store, so its draft shows
    // that the quote travels through there.
    ComposerFacade composer(store);
    facade.askAboutSelection();
    turn();
    EXPECT_TRUE(composer.composerDraft().isEmpty()) << "nothing selected, nothing asked";

    facade.updateSelection(u"  \n We ship on the twelfth.\n "_s);
    turn();
    EXPECT_EQ(facade.selectedQuote(), u"We ship on the twelfth."_s);
    // Created after the first selection has been delivered, so it counts only what follows.
    QSignalSpy quote(&facade, &TranscriptFacade::selectedQuoteChanged);
    facade.updateSelection(u"We ship on the twelfth. "_s);
    turn();
    EXPECT_EQ(quote.count(), 0) << "the same text once trimmed is no change";

    facade.askAboutSelection();
    turn();
    // The draft holds the trimmed quote between triple quotation marks and ends with an empty
    // line, so text added next stands apart from it.
    EXPECT_EQ(composer.composerDraft(), u"About this part of the call:\n\"\"\"\nWe ship on the twelfth.\n\"\"\"\n\n"_s);
    EXPECT_EQ(facade.selectedQuote(), u"We ship on the twelfth."_s);

    facade.updateSelection(u" \n\t"_s);
    turn();
    EXPECT_TRUE(facade.selectedQuote().isEmpty()) << "a blank selection is none";
    // Both calls fall into one turn, and the later one must win.
    facade.updateSelection(u"again"_s);
    facade.clearSelection();
    turn();
    EXPECT_TRUE(facade.selectedQuote().isEmpty());
}

// The old name has to match exactly, in case and spacing, whatever the line's source. The new name
// is trimmed before use, so " Bob " for "Bob" counts as no change and returns false.
TEST_F(TranscriptFacadeTest, aRenameRelabelsExactlyTheOldSpeakersLinesInPlace)
{
    const auto spoken = [](const char16_t *speaker, TranscriptSource source = TranscriptSource::system) {
        return TranscriptEntry(QUuid::createUuid(), source, u"words"_s, start,
            speaker ? std::optional<QString>(QString::fromUtf16(speaker)) : std::nullopt);
    };
    // Near misses surround the name: one differs in case, one has a trailing space and one has no
    // speaker at all. The microphone line has the very same name and must follow the rename.
    const QList<TranscriptEntry> call { spoken(u"Speaker 1"), spoken(u"speaker 1"), spoken(nullptr),
        spoken(u"Speaker 1", TranscriptSource::mic), spoken(u"Bob"), spoken(u"Speaker 1 ") };
    const struct
    {
        QString oldName;
        QString newName;
        bool renamed;
        QList<std::optional<QString>> speakers;
    } cases[] = {
        { u"Speaker 1"_s, u"  Anna\n"_s, true,
            { u"Anna"_s, u"speaker 1"_s, std::nullopt, u"Anna"_s, u"Bob"_s, u"Speaker 1 "_s } },
        { u"Bob"_s, u"Robert"_s, true,
            { u"Speaker 1"_s, u"speaker 1"_s, std::nullopt, u"Speaker 1"_s, u"Robert"_s, u"Speaker 1 "_s } },
        // A blank name, the same name, or a name nobody has changes nothing.
        { u"Bob"_s, u" \n "_s, false,
            { u"Speaker 1"_s, u"speaker 1"_s, std::nullopt, u"Speaker 1"_s, u"Bob"_s, u"Speaker 1 "_s } },
        { u"Bob"_s, u" Bob "_s, false,
            { u"Speaker 1"_s, u"speaker 1"_s, std::nullopt, u"Speaker 1"_s, u"Bob"_s, u"Speaker 1 "_s } },
        { u"Carol"_s, u"Caroline"_s, false,
            { u"Speaker 1"_s, u"speaker 1"_s, std::nullopt, u"Speaker 1"_s, u"Bob"_s, u"Speaker 1 "_s } },
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.oldName.toStdString() + " -> " + row.newName.toStdString());
        // Seeded again for each row, because a rename alters the stored lines and the expected
        // speakers start from the original call.
        seed(store, { .transcript = call, .polished = QHash<QUuid, QString> { { call[0].id(), u"Words."_s } } });
        turn();
        // An unchanged revision shows that a refused rename writes nothing, not merely that it
        // writes equal lines.
        const quint64 revision = store.recordingState().transcript.revision();
        EXPECT_EQ(facade.renameSpeaker(row.oldName, row.newName), row.renamed);
        turn();
        EXPECT_EQ(store.recordingState().transcript.revision() != revision, row.renamed);
        ASSERT_EQ(store.recordingState().transcript.size(), call.size());
        for (qsizetype index = 0; index < call.size(); ++index) {
            const TranscriptEntry &line = store.recordingState().transcript.value().at(index);
            // The polished texts are keyed by line ID, so a rename that rebuilt a line under a new
            // ID would lose its polish.
            EXPECT_EQ(line.id(), call[index].id()) << index;
            EXPECT_EQ(line.source(), call[index].source()) << index;
            EXPECT_EQ(line.speaker(), row.speakers[index]) << index;
            // The model gives an empty string for a line without a speaker, while the store keeps
            // the value absent.
            EXPECT_EQ(facade.model()->index(int(index)).data(TranscriptModel::SpeakerRole).value<QString>(),
                row.speakers[index].value_or(QString()))
                << index;
        }
        EXPECT_EQ(facade.model()->index(0).data(TranscriptModel::TextRole).toString(), u"Words."_s)
            << "the polish stays with its line";
    }
}

TEST_F(TranscriptFacadeTest, theEmptyStateFollowsTheRecordingAndTheRoute)
{
    using TranscriptEmptyState::Transcription;
    EXPECT_EQ(facade.emptyState().title, u"Nothing captured yet"_s);
    QSignalSpy changed(&facade, &TranscriptFacade::emptyStateChanged);

    // Status and route change within one turn, so a single signal covers both.
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::recording);
    appstate::StoreTestSeam::setTranscriptionState(store, appstate::TranscriptionState::preparing);
    turn();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(facade.emptyState().title, u"Preparing on-device model"_s);
    // The size depends on the chosen model and the processor, so it is worked out here the same
    // way and not written as a fixed text.
    const QString size = LocalWhisperModel::approxDownloadForThisMac(
        Config::localWhisperModel(UserDefaults::standard()), Config::hardwareProfile().isAppleSilicon);
    EXPECT_TRUE(facade.emptyState().message.contains(u"once ("_s + size + u")."_s))
        << facade.emptyState().message.toStdString();

    appstate::StoreTestSeam::setTranscriptionState(
        store, appstate::TranscriptionState::makeFailed(u"The cloud stream closed."_s));
    turn();
    EXPECT_EQ(facade.emptyState(),
        TranscriptEmptyState::presentation(true, Transcription::failed, u"The cloud stream closed."_s));

    // The failed route stays in place, so the neutral title shows that the pause outranks it.
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::paused);
    turn();
    EXPECT_EQ(facade.emptyState().title, u"Nothing captured yet"_s) << "a paused call is not recording";

    // A stopped call whose words wait for its kept audio says why, whatever the route says.
    const PendingTranscript offline { PendingTranscript::Reason::offline };
    appstate::StoreTestSeam::setPendingTranscript(store, offline, true);
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::idle);
    turn();
    // Without a pending transcript an idle call would read "Nothing captured yet". The pending
    // reason replaces that text, and its explanation opens the message.
    EXPECT_EQ(facade.emptyState(), TranscriptEmptyState::pending(offline, false));
    EXPECT_EQ(facade.emptyState().title, u"No transcript yet"_s);
    EXPECT_TRUE(facade.emptyState().message.startsWith(offline.explanation()));
    EXPECT_TRUE(facade.emptyState().message.contains(u"kept on this computer"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID
