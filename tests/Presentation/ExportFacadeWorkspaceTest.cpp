/*
 * Drives ExportFacade over a store that is signed in and connected to Google, and checks a
 * spreadsheet export from proposal to undo and the export of an answer as a document. Commands go
 * in through the facade, and their results come back through its getters, the server's request
 * count and the opened URLs. What the store changes is read only after the event loop has run, so
 * steps alternate with turn() or with a wait that turns.
 */
#include "AppState/GoogleWorkspaceTestSupport.h"
#include "Presentation/ExportFacade.h"

#include <QCoreApplication>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

class ExportFacadeWorkspace : public GoogleWorkspaceFixture
{
protected:
    ExportFacadeWorkspace()
    {
        signIn(account(u"u-1"_s));
        connectGoogle(tokens(u"at-1"_s), u"u-1"_s);
        facade = std::make_unique<ExportFacade>(*state);
    }
    ~ExportFacadeWorkspace() override { facade.reset(); }
    static void turn() { QCoreApplication::processEvents(); }

    std::unique_ptr<ExportFacade> facade;
};

TEST_F(ExportFacadeWorkspace, theSpreadsheetFlowRunsThroughTheFacade)
{
    // A header, a separator and two data rows make one proposal, and the summary counts the data
    // rows only: "with 2 rows".
    seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text,
        u"| Task | Owner |\n|---|---|\n| Pricing | Dana |\n| Review | Lee |"_s);
    turn();
    ASSERT_EQ(facade->spreadsheetProposals().size(), 1);

    facade->prepareSpreadsheetExport(facade->spreadsheetProposals().first());
    turn();
    EXPECT_TRUE(facade->pendingSpreadsheetSummary().endsWith(u"” with 2 rows"_s));
    facade->cancelSpreadsheetExport();
    turn();
    EXPECT_TRUE(facade->pendingSpreadsheetSummary().isEmpty());

    server.on("POST", "/v4/spreadsheets", Response::json(R"({"spreadsheetId":"s_1"})"));
    server.on("PATCH", "/drive/v3/files/s_1", Response::json("{}"));
    // Confirming follows with no turn() between, so it must not depend on the pending summary
    // having been published first.
    facade->prepareSpreadsheetExport(facade->spreadsheetProposals().first());
    facade->confirmSpreadsheetExport();
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return !facade->lastCreatedSpreadsheetTitle().isEmpty();
    }));
    EXPECT_TRUE(facade->pendingSpreadsheetSummary().isEmpty());
    EXPECT_EQ(opened, QList<QUrl> { QUrl(u"https://docs.google.com/spreadsheets/d/s_1"_s) });

    facade->undoLastSpreadsheetExport();
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return facade->lastCreatedSpreadsheetTitle().isEmpty();
    }));
    // Two requests for the whole test: the preparation that was cancelled above added none.
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(ExportFacadeWorkspace, theDocChipTakesItsLeaseAtTheTap)
{
    seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, u"Ship it."_s);
    server.on("POST", "/upload/drive/v3/files", Response::json(R"({"id":"doc_1"})"));
    facade->exportAnswerToGoogleDoc();
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened.first(), QUrl(u"https://docs.google.com/document/d/doc_1/edit"_s));

    // Without a connector the Notion chip starts nothing and says why.
    facade->exportAnswerToNotion();
    EXPECT_EQ(state->contextState().lastError.value(), u"Connect Notion in Settings to create a page."_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
