/*
 * Exercises the workflow trace card in two settings: alone, built from hand-made steps, sources
 * and origins, and inside a response view fed by an app store. The checks look at what is visible
 * below a widget, at its texts and accessible names, and at which widgets survive an update.
 * Within a test the same panel is reused, and setTrace() hands it a new record, which is how kept
 * folds and choices show. Sample names and excerpts hold HTML markup, so that text taken literally
 * can be told from rich text.
 */
#include "Views/WorkflowTracePanel.h"
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/Presentation.h"
#include "Views/AIResponseView.h"
#include "Views/PromptActivityViews.h"
#include "Views/WorkflowTraceRow.h"
#include "support/TempHome.h"

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Status = WorkflowStep::Status;

namespace {

// Sets no app, unlike connectorStep(), so the step stands for work that goes through no
// connection.
WorkflowStep ownStep(qint64 id, Status status = Status::succeeded)
{
    return { .id = id, .label = u"Step %1"_s.arg(id), .status = status };
}

// The app name is the same whatever the id, so a header that says Notion may speak of any
// connector step; the id and kind are what tell the steps apart.
WorkflowStep connectorStep(qint64 id, Status status, const QString &appID, WorkflowConnectionKind kind)
{
    return { .id = id,
        .label = u"Search <b>pages</b>"_s,
        .status = status,
        .app = WorkflowApp { .id = appID, .name = u"Notion <i>team</i>"_s, .symbol = u"app"_s, .kind = kind } };
}

// Without a link each source gets its own plain https address, ending in p0 for n = 0; a given
// link replaces it.
PromptActivitySnapshot::Source source(int n, std::optional<QString> link = std::nullopt)
{
    return { .id = u"notion:%1"_s.arg(n),
        .providerID = u"notion"_s,
        .providerName = u"Notion"_s,
        .sourceURL = link.value_or(u"https://notion.so/p%1"_s.arg(n)),
        .retrievedAt = 1'700'000'000,
        .excerpt = u"<img src=x> read %1"_s.arg(n) };
}

// isVisibleTo() asks whether the child shows whenever root does, so a folded section counts as
// hidden while the state of root itself plays no part.
template<typename T> QList<T *> shown(const QWidget &root)
{
    QList<T *> visible;
    for (T *child : root.findChildren<T *>()) {
        if (child->isVisibleTo(&root))
            visible.append(child);
    }
    return visible;
}

// Gives null for a hidden button as well as for a missing one, so a false result covers both. Only
// the first match is looked at, so an identifier should be unique below root.
QAbstractButton *button(const QWidget &root, const QString &identifier)
{
    auto *found = root.findChild<QAbstractButton *>(identifier);
    return found && found->isVisibleTo(&root) ? found : nullptr;
}

// Matches the whole text of one visible label; a part of a longer label does not count.
bool showsText(const QWidget &root, const QString &text)
{
    for (QLabel *label : shown<QLabel>(root)) {
        if (label->text() == text)
            return true;
    }
    return false;
}

class WorkflowTracePanelTest : public testing::Test
{
protected:
    // The caller owns the panel, which has no parent. It is given a size and shown before it is
    // returned, so that mouse clicks meet widgets that are laid out.
    std::unique_ptr<WorkflowTracePanel> panel(WorkflowTracePanel::Options options)
    {
        auto made = std::make_unique<WorkflowTracePanel>(std::move(options));
        made->resize(420, 600);
        made->show();
        return made;
    }
};

TEST_F(WorkflowTracePanelTest, theCardUnfoldsToCutListsThatShowAllOnRequestAndKeepTheirChoice)
{
    // Seven steps and four sources are each one more than the folded lists show, six and three,
    // which is the least that brings up both "Show all" buttons.
    QList<WorkflowStep> steps;
    for (int i = 0; i < 7; ++i)
        steps.append(ownStep(i));
    QList<PromptActivitySnapshot::Source> sources;
    for (int i = 0; i < 4; ++i)
        sources.append(source(i));
    auto trace = panel({ .steps = steps, .activity = PromptActivitySnapshot(steps, sources, std::nullopt, {}) });
    QAbstractButton *toggle = button(*trace, u"prompt.activity.toggle"_s);
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->accessibleName(), u"Expand activity: How this answer was made"_s);
    EXPECT_TRUE(showsText(*trace, u"7 steps completed · 4 sources"_s));
    // The card starts folded: the summary line is there but no rows. It is not streaming, so there
    // is no stop button either.
    EXPECT_TRUE(shown<WorkflowTraceRow>(*trace).isEmpty());
    EXPECT_FALSE(button(*trace, u"prompt.activity.stop"_s));

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(trace->isExpanded());
    EXPECT_EQ(toggle->accessibleName(), u"Collapse activity: How this answer was made"_s);
    EXPECT_EQ(shown<WorkflowTraceRow>(*trace).size(), 6);
    EXPECT_EQ(shown<PromptActivitySourceView>(*trace).size(), 3);
    QAbstractButton *allSteps = button(*trace, u"prompt.activity.show-all-steps"_s);
    QAbstractButton *allSources = button(*trace, u"prompt.activity.show-all-sources"_s);
    ASSERT_TRUE(allSteps && allSources);
    EXPECT_EQ(allSteps->text(), u"Show all 7 steps"_s);
    EXPECT_EQ(allSources->text(), u"Show all 4 sources"_s);
    // The sources read show but no research row: the researcher line stands in for it.
    EXPECT_TRUE(showsText(*trace, u"Brindove researcher"_s));

    QTest::mouseClick(allSteps, Qt::LeftButton);
    QTest::mouseClick(allSources, Qt::LeftButton);
    EXPECT_EQ(shown<WorkflowTraceRow>(*trace).size(), 7);
    EXPECT_EQ(shown<PromptActivitySourceView>(*trace).size(), 4);
    // Read through the pointers taken before the clicks: the test relies on the buttons staying
    // and changing only their label.
    EXPECT_EQ(allSteps->text(), u"Show fewer steps"_s);
    EXPECT_EQ(allSources->text(), u"Show fewer sources"_s);

    // Folding hides the rows; unfolding again keeps the lists whole.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(shown<WorkflowTraceRow>(*trace).isEmpty());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(shown<WorkflowTraceRow>(*trace).size(), 7);
    // Lists that fall back to the limit lose their buttons.
    trace->setTrace(steps.first(6), false, std::nullopt);
    // Six steps just fit the limit, and passing no activity takes the sources away, so neither
    // list has anything left to cut.
    EXPECT_EQ(shown<WorkflowTraceRow>(*trace).size(), 6);
    EXPECT_FALSE(button(*trace, u"prompt.activity.show-all-steps"_s));
    EXPECT_FALSE(button(*trace, u"prompt.activity.show-all-sources"_s));
    // The choice outlives its button: the flag stays set while there is nothing to expand.
    EXPECT_TRUE(trace->showsAllSteps());
}

TEST_F(WorkflowTracePanelTest, stopShowsWhileStreamingAndRetryOnlyWhileTheStoreAllowsIt)
{
    int stops = 0;
    // Captured by reference below, so changing it later changes what canRetry answers without
    // building a new panel.
    bool allowed = false;
    QStringList retried;
    // Three connectors have failed: one with a provider id, one that is an api integration and one
    // whose id is the bare prefix. The fourth still runs, so it must offer no retry yet.
    const QList<WorkflowStep> steps { ownStep(0),
        connectorStep(1, Status::failed, u"mcp:notion"_s, WorkflowConnectionKind::mcp),
        connectorStep(2, Status::failed, u"ledger:decisions"_s, WorkflowConnectionKind::api),
        connectorStep(3, Status::failed, u"mcp:"_s, WorkflowConnectionKind::mcp),
        connectorStep(4, Status::running, u"mcp:linear"_s, WorkflowConnectionKind::mcp) };
    auto trace = panel({ .steps = steps,
        .streaming = true,
        .onStop = [&] { ++stops; },
        .canRetry = [&](const QString &) { return allowed; },
        .onRetry = [&](const QString &id) { retried.append(id); } });
    // Step 4 is the only one running, so the header speaks of it. Its id is mcp:linear, but
    // connectorStep() names it Notion like the others.
    EXPECT_EQ(trace->currentAction(), u"Checking Notion <i>team</i>"_s);
    QAbstractButton *stop = button(*trace, u"prompt.activity.stop"_s);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->accessibleName(), u"Stop this answer"_s);
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(stops, 1);

    trace->setExpanded(true);
    EXPECT_FALSE(button(*trace, u"prompt.activity.retry.notion"_s)) << "refused while the store says no";
    allowed = true;
    // Changing the flag tells the panel nothing; this call makes it ask canRetry again.
    trace->retryAvailabilityChanged();
    QAbstractButton *retry = button(*trace, u"prompt.activity.retry.notion"_s);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->accessibleName(), u"Retry Notion <i>team</i>"_s);
    EXPECT_EQ(retry->toolTip(),
        u"Check this app again and create an updated answer. Keeps this answer and reuses earlier checks."_s);
    // Only the connector with a provider id offers one: not the integration, not the bare prefix.
    int retries = 0;
    // Adding the bool counts one for each match; of the three failed connectors only step 1 may
    // contribute.
    for (QAbstractButton *any : shown<QAbstractButton>(*trace))
        retries += any->objectName().startsWith(u"prompt.activity.retry."_s);
    EXPECT_EQ(retries, 1);
    QTest::mouseClick(retry, Qt::LeftButton);
    // The callback gets the provider id without its prefix: "mcp:notion" arrives as "notion", the
    // same form the button's object name ends in.
    EXPECT_EQ(retried, QStringList { u"notion"_s });

    // Streaming ends: the stop goes and the header tells the outcome. Outside text stays plain.
    QList<WorkflowStep> ended = steps;
    // With step 4 done, three failures remain: the header names the first and counts the other
    // two.
    ended[4].status = Status::succeeded;
    trace->setTrace(ended, false, std::nullopt);
    EXPECT_FALSE(button(*trace, u"prompt.activity.stop"_s));
    EXPECT_EQ(trace->currentAction(), u"Notion <i>team</i> and 2 more unavailable"_s);
    // QLabel guesses the format by default and would render the markup in these names, so each
    // visible label has to be set to plain text.
    for (QLabel *label : shown<QLabel>(*trace))
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();

    // An archived answer has neither a stop nor a retry.
    auto archived = panel({ .steps = steps, .streaming = true });
    archived->setExpanded(true);
    // The steps and the streaming flag are as before; leaving out the callbacks is enough to
    // remove both buttons.
    EXPECT_FALSE(button(*archived, u"prompt.activity.stop"_s));
    EXPECT_FALSE(button(*archived, u"prompt.activity.retry.notion"_s));
}

TEST_F(WorkflowTracePanelTest, onlySafeSourceLinksOpenAndTheOriginUnfoldsItsQuote)
{
    QList<QUrl> opened;
    const PromptActivitySnapshot::Origin origin {
        .title = u"Nobody owns the sign-off"_s, .quote = u"Who signs off?"_s, .evidenceTimestamp = std::nullopt
    };
    // The second address names a user ahead of the host. Its source must still be listed, but
    // without a button to open it.
    const QList<PromptActivitySnapshot::Source> sources { source(0), source(1, u"https://anna@notion.so/p"_s) };
    // The snapshot drops unsafe links itself; the view checks again whatever it is given.
    PromptActivitySnapshot activity({}, sources, origin, {});
    auto trace = panel({ .activity = activity, .openLink = [&](const QUrl &url) { opened.append(url); } });
    trace->setExpanded(true);
    const QList<PromptActivitySourceView *> views = shown<PromptActivitySourceView>(*trace);
    ASSERT_EQ(views.size(), 2);
    QList<QAbstractButton *> links;
    for (QAbstractButton *any : shown<QAbstractButton>(*trace)) {
        // Matched by accessible name, which says what the button does but not which source it
        // belongs to; the opened address below settles that.
        if (any->accessibleName() == u"Open source in Notion"_s)
            links.append(any);
    }
    ASSERT_EQ(links.size(), 1);
    QTest::mouseClick(links.first(), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl> { QUrl(u"https://notion.so/p0"_s) });
    EXPECT_TRUE(showsText(*views.at(1), u"Source link unavailable"_s));
    EXPECT_TRUE(showsText(*views.at(0), u"<img src=x> read 0"_s));

    auto *originView = trace->findChild<PromptActivityOriginView *>(u"prompt.activity.origin"_s);
    ASSERT_TRUE(originView);
    // The curly quotation marks come from the view, since the origin holds the bare sentence.
    EXPECT_FALSE(showsText(*originView, u"“Who signs off?”"_s));
    QAbstractButton *unfold = originView->findChild<ActivityToggle *>();
    ASSERT_TRUE(unfold);
    EXPECT_EQ(unfold->accessibleName(), u"Show blind-spot context: Nobody owns the sign-off"_s);
    QTest::mouseClick(unfold, Qt::LeftButton);
    EXPECT_TRUE(showsText(*originView, u"“Who signs off?”"_s));
    EXPECT_EQ(unfold->accessibleName(), u"Hide blind-spot context: Nobody owns the sign-off"_s);
    // The same origin in a new record keeps the view and its fold.
    trace->setTrace({ ownStep(0) }, false, activity);
    // A rebuilt view would start folded, as this one did, so both the pointer and the fold are
    // compared.
    EXPECT_EQ(trace->findChild<PromptActivityOriginView *>(), originView);
    EXPECT_TRUE(originView->isExpanded());
}

TEST_F(WorkflowTracePanelTest, aLongStreamedAnswerLeavesTheTraceRowsAsTheyWere)
{
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    ResponseView feed(presentation);
    feed.resize(400, 500);
    feed.show();
    // Run after a store change, so that queued updates get their turn before the widgets are
    // looked at.
    const auto turn = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };
    appstate::LiveAnswerValue live;
    live.id = QUuid::createUuid();
    live.prompt = u"What did we decide?"_s;
    live.status = AIExchangeStatus::inProgress;
    live.text = u"We"_s;
    appstate::StoreTestSeam::setLiveAnswer(store, live);
    appstate::StoreTestSeam::setAnswerStreaming(store, true);
    turn();
    appstate::StoreTestSeam::setWorkflowSteps(
        store, { ownStep(0), connectorStep(1, Status::running, u"mcp:notion"_s, WorkflowConnectionKind::mcp) });
    turn();
    WorkflowTracePanel *trace = feed.findChild<WorkflowTracePanel *>();
    ASSERT_TRUE(trace);
    trace->setExpanded(true);
    // QPointer turns null when the row is deleted, which is how a rebuild is noticed; a raw
    // pointer could not tell.
    const QPointer<WorkflowTraceRow> row = trace->findChild<WorkflowTraceRow *>();
    ASSERT_TRUE(row);
    // About 8,000 tokens (32,000 characters), in 50 deltas.
    QString text = live.text;
    for (int i = 0; i < 50; ++i) {
        // Each round adds 65 x 10 = 650 characters and sets the whole text so far, 32,502
        // characters at the end with the opening "We". Only the text member is written, so the
        // rest of the live answer stays as it was.
        text += u"We ship on the twelfth if the review closes; Bob owns the fixes. "_s.repeated(10);
        appstate::StoreTestSeam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, text);
        turn();
    }
    EXPECT_TRUE(row) << "a delta of the answer text rebuilt the trace";
    EXPECT_EQ(feed.findChild<WorkflowTracePanel *>(), trace);
    // A change of the steps does rebuild it.
    appstate::StoreTestSeam::setWorkflowSteps(
        store, { ownStep(0), connectorStep(1, Status::succeeded, u"mcp:notion"_s, WorkflowConnectionKind::mcp) });
    turn();
    // Also shows that the check above can fail: one status change deletes the old row, while the
    // panel itself stays in use.
    EXPECT_FALSE(row);
    // The answer is still streaming but no step runs or has failed, so the header turns to the
    // answer itself.
    EXPECT_EQ(trace->currentAction(), u"Preparing answer"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
