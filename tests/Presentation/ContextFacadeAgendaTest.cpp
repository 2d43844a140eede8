// The context facade's agenda command over a store whose Google calendar is a loopback peer.
#include "AppState/GoogleWorkspaceTestSupport.h"
#include "Integrations/CalendarService.h"
#include "Platform/SharedURLSession.h"
#include "Presentation/ContextFacade.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

class ContextFacadeAgendaPull : public test::GoogleWorkspaceFixture
{
protected:
    // Rebuilds the fixture's store so that its agenda reader runs the real CalendarService request
    // against the loopback server, with the fixture's clock as the current time. The reader
    // captures this and uses its server and clock on each call, so the fixture must outlive any
    // read.
    ContextFacadeAgendaPull()
    {
        AppStateDependencies dependencies = googleDependencies();
        dependencies.googleAgendaReader = [this](TaskContext context, QString token, QSet<QString> excluding) {
            return CalendarService::currentAgenda(
                context, token, excluding, velmora::sharedURLSession(), server.url(""), clock.now());
        };
        rebuildStore(std::move(dependencies));
    }
};

TEST_F(ContextFacadeAgendaPull, theAgendaEntryPullsTheMeetingUnderWayOnlyWithAGoogleGrant)
{
    ContextFacade facade(*state);
    // No account is connected yet, so the pull must end in the error below with the request count
    // still at zero: the refusal comes before any network traffic.
    facade.pullAgenda();
    QCoreApplication::processEvents();
    EXPECT_EQ(state->contextState().lastError.value(), u"Connect Google Calendar first."_s);
    EXPECT_EQ(server.requestCount(), 0);

    connectGoogle(tokens(u"at-1"_s), std::nullopt);
    server.on("GET", "/calendar/v3/calendars/primary/events",
        test::Response::json(R"({"items":[{"id":"g1","summary":"Standup","description":"- Blockers"}]})"));
    facade.pullAgenda();
    // Both conditions are awaited, because the checks below read the finished result: a file must
    // be listed and the import flag must be down again.
    EXPECT_TRUE(test::waitUntil([&] { return !facade.contextFiles().isEmpty() && !facade.calendarImporting(); }));
    ASSERT_EQ(facade.contextFiles().size(), 1);
    EXPECT_EQ(facade.contextFiles().first().name, u"Calendar · Standup"_s);
    EXPECT_EQ(facade.calendarSyncNote(), u"Synced “Standup” — agenda in context"_s);
    EXPECT_EQ(facade.syncedCalendarEvent(), (SyncedCalendarMeeting { u"g1"_s, u"Standup"_s }));
    // The refused pull left an error behind, so this also shows that it is gone once a later pull
    // succeeds.
    EXPECT_FALSE(state->contextState().lastError.value());
}

} // namespace VELMORA_UNITY_ID
