/*
 * Exercises the export facade over a real store: building an answer's Word file, saving it, and
 * telling the chips which exports are possible. Building and saving are separate steps, so a view
 * can ask for a location in between; the store then does the writing and publishes the result.
 * Changes in the store reach the facade's listeners through a coalescer, whose schedule the
 * streaming test inspects directly. The tests run a turn or wait on a condition before reading
 * results that arrive later.
 */
#include "Presentation/ExportFacade.h"
#include "AppState/AppState.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "Presentation/ChangeCoalescer.h"
#include "support/RunAsync.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using ExportFacadeTest = test::FacadeTest<ExportFacade>;

// A build returns either a file or a text saying why it was refused, and both alternatives are
// checked.
TEST_F(ExportFacadeTest, aBuiltWordFileIsSavedByTheStoreWhereTheViewWasTold)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    appstate::StoreTestSeam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Ship in March."_s);
    auto built = facade.buildAnswerWordFile();
    ASSERT_TRUE(std::holds_alternative<ExportFacade::WordFile>(built));
    // Copied out of the variant, which is assigned again further down.
    const ExportFacade::WordFile file = std::get<ExportFacade::WordFile>(built);
    EXPECT_TRUE(file.proposedName.endsWith(u".docx"_s));
    EXPECT_FALSE(store.answerExport().runningDocumentExport().value()) << "building starts no export";
    // The proposed name is only a suggestion: the file goes to the given path, and the result
    // message takes its name from that path.
    facade.exportAnswerAsWordFile(file, folder.filePath(u"Answer.docx"_s));
    ASSERT_TRUE(test::waitUntil([&] { return store.answerActions().result().value().has_value(); }));
    EXPECT_EQ(store.answerActions().result().value(), u"Saved Answer.docx."_s);
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(u"Answer.docx"_s)));

    appstate::StoreTestSeam::setAnswerStreaming(store, true);
    built = facade.buildAnswerWordFile();
    ASSERT_TRUE(std::holds_alternative<QString>(built));
    EXPECT_EQ(std::get<QString>(built), u"Wait for the assistant to finish before exporting."_s);
}

// Streaming changes the answer's text many times, but the chips show only whether it can be
// exported, so the tokens must not schedule a refresh.
TEST_F(ExportFacadeTest, aStreamingAnswerRefreshesNothingUntilWhatTheChipsShowChanges)
{
    // The coalescer is found as a child object of the facade, which lets the test see a scheduled
    // refresh before it is delivered.
    auto *changes = facade.findChild<ChangeCoalescer *>();
    ASSERT_NE(changes, nullptr);
    const test::Announcements announcements(facade);

    store.liveAnswer().start(u"What is the plan?"_s, std::nullopt, std::nullopt, QUuid::createUuid(),
        QDateTime::currentDateTimeUtc(), std::nullopt);
    store.liveAnswer().setStreaming(true);
    turn();
    for (int token = 0; token < 100; ++token) {
        store.liveAnswer().appendText(u"word "_s);
        // Checked before the turn, since a turn would deliver a scheduled refresh and hide that
        // there had been one.
        EXPECT_FALSE(changes->isScheduled()) << "token " << token;
        turn();
    }
    EXPECT_FALSE(facade.canExportAnswer());
    EXPECT_EQ(announcements.count(), 0);

    // The end of streaming is what makes the answer exportable, so it schedules the one
    // announcement counted below.
    store.liveAnswer().setStreaming(false);
    EXPECT_TRUE(changes->isScheduled()) << "the finished answer can be exported";
    turn();
    EXPECT_TRUE(facade.canExportAnswer());
    EXPECT_EQ(announcements.count(), 1) << "that change alone";

    // More text on an answer that can already be exported changes nothing the chips show.
    store.liveAnswer().appendText(u"and more"_s);
    EXPECT_FALSE(changes->isScheduled());
    turn();
    EXPECT_EQ(announcements.count(), 1);
}

TEST_F(ExportFacadeTest, offersTheSaveAsTargetsInOrderAndFollowsTheRunningOne)
{
    using appstate::DocumentExport;
    EXPECT_EQ(facade.availableDocumentExports(), QList { DocumentExport::wordFile });
    EXPECT_FALSE(facade.runningDocumentExport().has_value());

    // A grant covering Docs adds the Google Doc before the Word file; Notion needs a connector
    // manager as well as a connector that takes pages.
    appstate::DocumentExportRoutes &routes = appstate::StoreTestSeam::documentExportRoutes(store);
    routes.googleHasDocsScope = [] { return true; };
    routes.canExportToNotion = [] { return true; };
    // Built after the routes are replaced, so its list reflects them from the start and needs no
    // turn.
    const ExportFacade granted(store);
    EXPECT_EQ(granted.availableDocumentExports(), (QList { DocumentExport::googleDoc, DocumentExport::wordFile }));

    appstate::StoreTestSeam::setRunningDocumentExport(store, DocumentExport::wordFile);
    turn();
    EXPECT_EQ(facade.runningDocumentExport(), DocumentExport::wordFile);
    // Clearing the running export has to reach the facade as well, or the chips would keep showing
    // one that has ended.
    appstate::StoreTestSeam::setRunningDocumentExport(store, std::nullopt);
    turn();
    EXPECT_FALSE(facade.runningDocumentExport().has_value());
}

} // namespace

} // namespace VELMORA_UNITY_ID
