/*
 * Files tasks from a sheet into connected trackers and checks the state each row ends in. The
 * transport holds a call open until the test sets its answer or error, so a test can look at a row
 * in mid-flight, finish calls in another order or change the connection meanwhile. A test builds
 * the facade with make(), presses file(), waits for the call to appear, settles it and then
 * compares the row. The requests run in the fixture's TaskScope, not in the facade, which lets
 * them outlive the sheet.
 */
#include "Presentation/TaskWritebackFacade.h"
#include "AppState/AnswerActionTestSupport.h"
#include "Platform/Async/TaskScope.h"
#include "support/RunAsync.h"

#include <QCoroTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Kind = TaskFileState::Kind;

namespace {

// The trackers' transport: every call waits until its answer (or error) is given.
class HeldToolCaller final : public MCPToolCalling
{
public:
    struct Call
    {
        QString serverID;
        QString title;
        std::optional<QString> answer;
        std::optional<MCPConnectionError> error;
    };
    bool hasLiveClient(const QString &serverID) const override { return live.contains(serverID); }
    QCoro::Task<QString> callTool(TaskContext context, QString serverID, QString, QJsonObject arguments) override
    {
        // Records the title argument. The Asana tool below has a field called name instead, so
        // titles are compared on Linear calls.
        calls.append(
            std::make_shared<Call>(Call { .serverID = serverID, .title = arguments.value(u"title"_s).toString() }));
        // A shared copy of its own keeps this call reachable while later calls are appended to the
        // list. It also shows when the coroutine is gone: the use count then falls back to 1.
        const std::shared_ptr<Call> call = calls.last();
        while (!call->answer && !call->error) {
            // Checked on each round of the wait, so a cancelled request ends here instead of
            // waiting for an answer that never comes.
            context.checkCancellation();
            co_await QCoro::sleepFor(2ms);
        }
        if (call->error)
            throw *call->error;
        co_return *call->answer;
    }
    QSet<QString> live;
    QList<std::shared_ptr<Call>> calls;
};

class TaskWritebackTest : public ::testing::Test
{
protected:
    TaskWritebackTest()
    {
        MCPConnectionFixture::setToolTransport(manager, caller);
        manager.addServer(u"linear"_s, u"Linear"_s, { linearCreateIssue() });
        manager.addServer(u"asana"_s, u"Asana"_s,
            { tool(u"create_task"_s, R"({"type":"object","properties":{"name":{"type":"string"}}})") });
        caller->live = { u"linear"_s, u"asana"_s };
    }
    // The facade goes first and then the scope is closed, while the manager and the caller that
    // open requests work with still exist.
    ~TaskWritebackTest() override
    {
        facade.reset();
        requests.close();
    }
    TaskWritebackFacade &make(QList<TasksArtifact::Item> tasks)
    {
        facade = std::make_unique<TaskWritebackFacade>(&manager, requests, std::move(tasks));
        // The facade doesn't look for trackers when it is built, so targets and selection are
        // filled in here.
        facade->findTargets();
        return *facade;
    }
    // Waits until the row is no longer filing. An idle row passes at once, so file() has to be
    // called first.
    bool settles(int index)
    {
        return waitUntil([&] { return facade->state(index).kind != Kind::filing; });
    }

    ConnectorManager manager;
    std::shared_ptr<HeldToolCaller> caller = std::make_shared<HeldToolCaller>();
    TaskScope requests;
    std::unique_ptr<TaskWritebackFacade> facade;
};

// The three owners cover a real name, none at all and the open placeholder.
const QList<TasksArtifact::Item> threeTasks { { .task = u"Send the pricing sheet"_s, .owner = u"Dana"_s },
    { .task = u"Book the review"_s }, { .task = u"Draft the notes"_s, .owner = u"[OWNER?]"_s } };

TEST(TaskWritebackRulesTest, ownerLinesAndAnswerTexts)
{
    const struct
    {
        std::optional<QString> owner;
        // Missing, empty and still containing the placeholder all count as unassigned, even with a
        // name beside it. A real name is shown as given, spaces included.
        QString line;
    } owners[] = { { std::nullopt, u"Unassigned"_s }, { u""_s, u"Unassigned"_s },
        { u"Dana [OWNER?]"_s, u"Unassigned"_s }, { u" Dana "_s, u"Owner:  Dana "_s } };
    for (const auto &row : owners)
        EXPECT_EQ(TaskWritebackRules::ownerLine(row.owner), row.line);

    // One visible character made of three emoji and two joiners, eight UTF-16 units long. After
    // 159 letters it is the 160th character, so the limit must count whole characters: cutting at
    // 160 units would tear it apart.
    const QString family = u"👨‍👩‍👧"_s;
    const struct
    {
        QString answer;
        QString shown;
    } answers[] = { { u" \n\t "_s, u"Created."_s }, { u"  LIN-42 created\n"_s, u"LIN-42 created"_s },
        { QString(300, u'x'), QString(160, u'x') },
        { QString(159, u'a') + family + u"tail"_s, QString(159, u'a') + family } };
    for (const auto &row : answers)
        EXPECT_EQ(TaskWritebackRules::answerStatus(row.answer), row.shown) << row.answer.toStdString();
}

TEST_F(TaskWritebackTest, eachPressFilesOnlyItsOwnTaskAndEndsInItsOwnState)
{
    make(threeTasks);
    ASSERT_EQ(facade->targets(),
        (QList<TaskWritebackFacade::Target> { { u"linear"_s, u"Linear"_s }, { u"asana"_s, u"Asana"_s } }));
    EXPECT_EQ(facade->selectedServerID(), u"linear"_s);
    EXPECT_TRUE(caller->calls.isEmpty()) << "nothing is filed when the sheet opens";

    QSignalSpy changes(facade.get(), &TaskWritebackFacade::stateChanged);
    facade->file(0);
    // Changing the tracker between two presses must not redirect the first task; the call list
    // below shows Linear for it and Asana for the second.
    facade->setSelectedServerID(u"asana"_s);
    facade->file(2);
    ASSERT_TRUE(waitUntil([&] { return caller->calls.size() == 2; }));
    EXPECT_EQ(facade->state(0).kind, Kind::filing);
    EXPECT_EQ(facade->state(1).kind, Kind::idle);
    facade->file(0);
    EXPECT_EQ(caller->calls.size(), 2) << "a filing task is not filed twice";
    EXPECT_EQ(caller->calls[0]->serverID, u"linear"_s);
    EXPECT_EQ(caller->calls[0]->title, u"Send the pricing sheet"_s);
    EXPECT_EQ(caller->calls[1]->serverID, u"asana"_s);

    // The later call is finished with an error and the earlier one with a blank answer, which
    // shows that outcomes land on their own rows. A blank answer still counts as success and reads
    // "Created."
    caller->calls[1]->error = MCPConnectionError(MCPConnectionError::Code::toolFailed, u"Asana"_s, u"quota"_s);
    caller->calls[0]->answer = u"   "_s;
    ASSERT_TRUE(settles(0) && settles(2));
    EXPECT_EQ(facade->state(0), (TaskFileState { Kind::done, u"Created."_s }));
    EXPECT_EQ(facade->state(2), (TaskFileState { Kind::failed, u"Asana failed: quota"_s }));
    EXPECT_EQ(facade->state(1).kind, Kind::idle);
    // Two tasks, each announcing filing and then its outcome, make four; the ignored second press
    // on task 0 adds none.
    EXPECT_EQ(changes.size(), 4);

    // A failed task can be filed again; a done one cannot.
    facade->file(2);
    // Task 0 is already done, so this press sends nothing and the call count stays at 3 to the
    // end.
    facade->file(0);
    ASSERT_TRUE(waitUntil([&] { return caller->calls.size() == 3; }));
    caller->calls[2]->answer = u"Task 7"_s;
    ASSERT_TRUE(settles(2));
    EXPECT_EQ(facade->state(2), (TaskFileState { Kind::done, u"Task 7"_s }));
    EXPECT_EQ(caller->calls.size(), 3);
}

TEST_F(TaskWritebackTest, aTrackerThatDroppedSinceTheSheetOpenedIsConnectedAgainBeforeTheTaskIsFiled)
{
    make(threeTasks);
    int signIns = 0;
    bool refused = false;
    manager.setSignIn([&](TaskContext, MCPServerDescriptor) -> QCoro::Task<QList<MCPTool>> {
        ++signIns;
        if (refused)
            throw Error(u"the sign-in was refused"_s);
        co_return QList<MCPTool> { linearCreateIssue() };
    });
    // The connection drops after findTargets(), so the tracker is still listed and selected when
    // the task is filed.
    MCPConnectionFixture::setState(manager, u"linear"_s, MCPConnectionManager::ConnectionState::disconnected());
    facade->file(1);
    ASSERT_TRUE(waitUntil([&] { return caller->calls.size() == 1; }));
    // One press both signs in again and sends the task; the user doesn't have to repeat it.
    EXPECT_EQ(signIns, 1);
    EXPECT_EQ(caller->calls[0]->title, u"Book the review"_s);
    caller->calls[0]->answer = u"LIN-3"_s;
    ASSERT_TRUE(settles(1));
    EXPECT_EQ(facade->state(1), (TaskFileState { Kind::done, u"LIN-3"_s }));

    // A tracker that cannot be connected again says so, and nothing is sent.
    refused = true;
    // The first filing connected the tracker again, so it has to be dropped once more to force a
    // second sign-in.
    MCPConnectionFixture::setState(manager, u"linear"_s, MCPConnectionManager::ConnectionState::disconnected());
    facade->file(0);
    ASSERT_TRUE(settles(0));
    EXPECT_EQ(signIns, 2);
    // The row reports the tracker's missing tool, not the text thrown by the sign-in.
    EXPECT_EQ(facade->state(0),
        (TaskFileState { Kind::failed, u"Couldn't connect to Linear: No task-creation tool is available."_s }));
    EXPECT_EQ(caller->calls.size(), 1);
}

TEST_F(TaskWritebackTest, withoutAUsableTrackerNothingCanBeFiled)
{
    // Muting both trackers hides them from findTargets(). The setting is shared by the process, so
    // it is removed again as soon as the search has run, before the checks.
    UserDefaults::standard().setStringList(u"apps.muted"_s, { u"mcp:linear"_s, u"mcp:asana"_s });
    TaskWritebackFacade none(&manager, requests, threeTasks);
    none.findTargets();
    UserDefaults::standard().removeObject(u"apps.muted"_s);
    EXPECT_FALSE(none.canFile());
    EXPECT_FALSE(none.selectedServerID());
    none.file(0);
    EXPECT_EQ(none.state(0).kind, Kind::idle);
}

// A tracker that answered after its connection changed may still have created the item: the row
// says so instead of silently offering File again as if nothing had happened.
TEST_F(TaskWritebackTest, anOutcomeAfterTheConnectionChangedIsNotTrusted)
{
    make(threeTasks);
    facade->file(0);
    facade->file(1);
    ASSERT_TRUE(waitUntil([&] { return caller->calls.size() == 2; }));
    // Both calls are already under way here. Reconnecting before they finish makes even the normal
    // answer "LIN-1" unconfirmed, just like the explicit connectionChanged error.
    manager.reconnect(u"linear"_s);
    caller->calls[0]->answer = u"LIN-1"_s;
    caller->calls[1]->error = MCPConnectionError(MCPConnectionError::Code::connectionChanged, u"Linear"_s);
    ASSERT_TRUE(settles(0) && settles(1));
    for (int index : { 0, 1 })
        EXPECT_EQ(facade->state(index), (TaskFileState { Kind::unconfirmed, TaskWritebackRules::unconfirmedText() }));
}

TEST_F(TaskWritebackTest, aRequestOutlivesItsSheet)
{
    make(threeTasks);
    facade->file(0);
    ASSERT_TRUE(waitUntil([&] { return caller->calls.size() == 1; }));
    // The sheet goes away while its call is still held; the request lives on in the fixture's
    // scope.
    facade.reset();
    caller->calls[0]->answer = u"LIN-9"_s;
    // The list keeps one reference and the running coroutine another, so a count of 1 means the
    // coroutine has let go.
    EXPECT_TRUE(waitUntil([&] { return caller->calls[0].use_count() == 1; })) << "the request ran to its end";
}

} // namespace

} // namespace VELMORA_UNITY_ID
