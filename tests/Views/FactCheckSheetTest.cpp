// The fact-check sheet as a user meets it: the store's fields pick its view and its web row, the
// claims keep the store's order, links open only pages that may be opened, and Done, Escape and
// the window's close all hand the sheet back to the store, which then closes it.
#include "Views/FactCheckSheet.h"
#include "MCP/MCPConnectionFixture.h"

#include "../AppState/AppStateTestFixture.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/FactCheck/FactCheck.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/StyledButton.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "MCP/MCPConnectionManager.h"
#include "Presentation/SignalCardsFacade.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A connector manager whose account lease cannot be taken yet: a check refuses to start.
class LoadingManager final : public MCPConnectionManager
{
public:
    LoadingManager()
        : MCPConnectionManager(MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }))
    {
        MCPConnectionFixture::setAccountContextActivated(*this, true);
    }
    std::optional<AgenticReadExecutor> makeAgenticReadExecutor() override { return std::nullopt; }
};

FactClaim claim(const QString &text, FactClaim::Status status)
{
    FactClaim made;
    made.text = text;
    made.status = status;
    return made;
}

class FactCheckSheetTest : public test::StoreFixture
{
protected:
    FactCheckSheetTest()
    {
        AppStateDependencies dependencies;
        dependencies.analytics = [this](const AnalyticsEvent &event) { events.append(event); };
        rebuildStore(std::move(dependencies));
        cards = std::make_unique<SignalCardsFacade>(*state);
    }
    ~FactCheckSheetTest() override
    {
        sheet.reset();
        cards.reset();
        state->assistantSettings().setMCP(nullptr);
        state.reset();
    }

    FactCheckSheet &shownSheet()
    {
        sheet = std::make_unique<FactCheckSheet>(*cards);
        sheet->setAttribute(Qt::WA_DontShowOnScreen);
        sheet->show();
        settle();
        return *sheet;
    }
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    StyledButton *button(const QString &text) const
    {
        for (StyledButton *candidate : sheet->findChildren<StyledButton *>())
            if (candidate->text() == text && candidate->isVisibleTo(sheet.get()))
                return candidate;
        return nullptr;
    }
    // The one state view showing now.
    QString shownContent() const
    {
        for (const QString &name :
            { u"factcheck.running"_s, u"factcheck.failed"_s, u"factcheck.results"_s, u"factcheck.empty"_s })
            if (QWidget *view = sheet->findChild<QWidget *>(name); view && view->isVisibleTo(sheet.get()))
                return name;
        return {};
    }
    QStringList shownTexts() const
    {
        QStringList texts;
        for (QLabel *label : sheet->findChildren<QLabel *>())
            if (label->isVisibleTo(sheet.get()) && !label->text().isEmpty())
                texts << label->text();
        return texts;
    }
    bool shows(const QString &text) const { return shownTexts().contains(text); }

    QList<AnalyticsEvent> events;
    std::unique_ptr<SignalCardsFacade> cards;
    std::unique_ptr<FactCheckSheet> sheet;
};

TEST_F(FactCheckSheetTest, theStoresFieldsPickTheViewTheDotsAndTheWebButton)
{
    using Seam = test::seam;
    FactCheckSheet &shown = shownSheet();
    EXPECT_EQ(shownContent(), u"factcheck.empty"_s);
    EXPECT_TRUE(shows(u"No checkable claims found yet."_s));
    EXPECT_TRUE(shows(u"Claims from the transcript, checked only against the context you added for this call."_s));
    EXPECT_FALSE(shown.findChild<BreathingDots *>()->isVisibleTo(&shown));
    ASSERT_TRUE(button(u"Verify on the web"_s));
    EXPECT_TRUE(button(u"Verify on the web"_s)->isEnabled());

    Seam::setFactCheckError(*state, u"The server is busy."_s);
    Seam::setFactChecking(*state, true);
    settle();
    EXPECT_EQ(shownContent(), u"factcheck.running"_s) << "a running check beats an error";
    EXPECT_TRUE(shows(u"Checking claims against your context…"_s));
    EXPECT_TRUE(shown.findChild<BreathingDots *>()->isVisibleTo(&shown));
    EXPECT_FALSE(button(u"Verify on the web"_s)->isEnabled());

    Seam::setFactChecking(*state, false);
    Seam::setFactCheckError(*state, QString());
    settle();
    EXPECT_EQ(shownContent(), u"factcheck.failed"_s) << "an empty error still fails";
    EXPECT_TRUE(shows(u"Fact check failed"_s));
    StyledButton *retry = shown.findChild<StyledButton *>(u"factcheck.retry"_s);
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->isEnabled());
    EXPECT_EQ(shown.findChild<QLabel *>(u"factcheck.error"_s)->text(), QString());

    // Claims beat the error; they keep the store's order, also when the list is replaced.
    Seam::setFactChecking(*state, true);
    Seam::setFactClaims(*state,
        { claim(u"Churn halved"_s, FactClaim::Status::needsContext),
            claim(u"Revenue was 4 million"_s, FactClaim::Status::verified) });
    settle();
    EXPECT_EQ(shownContent(), u"factcheck.results"_s);
    EXPECT_TRUE(shown.findChild<BreathingDots *>()->isVisibleTo(&shown));
    EXPECT_FALSE(button(u"Verify on the web"_s)->isEnabled());
    const auto order = [&] {
        QStringList texts = shownTexts();
        texts.removeIf([](const QString &text) { return !text.contains(u"Churn"_s) && !text.contains(u"Revenue"_s); });
        return texts;
    };
    ASSERT_EQ(order().size(), 2);
    EXPECT_TRUE(order()[0].contains(u"Churn halved"_s));
    EXPECT_TRUE(shows(u"NEEDS SOURCE"_s));
    EXPECT_TRUE(shows(u"VERIFIED"_s));
    Seam::setFactClaims(*state,
        { claim(u"Revenue was 4 million"_s, FactClaim::Status::verified),
            claim(u"Churn halved"_s, FactClaim::Status::contradicted) });
    settle();
    EXPECT_TRUE(order()[0].contains(u"Revenue was 4 million"_s));
    EXPECT_TRUE(shows(u"CONTRADICTED"_s));

    // A server without web search: the button stays off whatever else happens.
    FactCheckWebSearchOutcome unavailable;
    unavailable.ran = false;
    unavailable.reason = u"Web search is Not Configured here"_s;
    Seam::setFactChecking(*state, false);
    Seam::setFactCheckSearch(*state, unavailable);
    settle();
    EXPECT_FALSE(button(u"Verify on the web"_s)->isEnabled());
    EXPECT_TRUE(button(u"Verify on the web"_s)->toolTip().startsWith(u"This server has no web search provider"_s));
    EXPECT_TRUE(shows(u"Web search is Not Configured here"_s));
}

TEST_F(FactCheckSheetTest, aWebPassShowsItsCountItsPagesAndOpensOnlyLinkablePages)
{
    FactClaim settled = claim(u"The market grows 12% a year"_s, FactClaim::Status::verified);
    settled.provenance = u"web"_s;
    settled.sourceUrl = u"https://research.example.com/outlook"_s;
    settled.sourceTitle = u"Segment outlook"_s;
    settled.source = u"a 12% compound annual rate"_s;
    settled.confidence = FactClaim::Confidence::high;
    FactClaim caseDiffers = claim(u"Ten seats"_s, FactClaim::Status::contradicted);
    caseDiffers.provenance = u"Web"_s;
    caseDiffers.sourceUrl = u"https://other.example.com/"_s;
    test::seam::setFactClaims(*state, { settled, caseDiffers });
    FactCheckWebSearchOutcome search;
    search.ran = true;
    search.sources = QList<FactCheckWebSearchOutcome::Source> { { u"https://research.example.com/outlook"_s, {} },
        { u"javascript:alert(1)"_s, u"Script"_s }, { std::nullopt, u"Nowhere"_s } };
    test::seam::setFactCheckSearch(*state, search);
    FactCheckSheet &shown = shownSheet();

    EXPECT_TRUE(shows(u"Searched 3 web sources — settled 1"_s));
    EXPECT_TRUE(shows(u"WEB SOURCES CONSULTED"_s));
    EXPECT_TRUE(shows(u"\u201Ca 12% compound annual rate\u201D"_s)) << "curly quotes around the source";
    EXPECT_TRUE(shows(u"High"_s));
    EXPECT_EQ(shown.findChildren<QWidget *>(u"factcheck.claim.web"_s).size(), 1) << "\"web\" in its own case only";
    EXPECT_FALSE(shows(u"Script"_s));
    EXPECT_FALSE(shows(u"Nowhere"_s));

    QList<QUrl> opened;
    shown.setOpenURL([&](const QUrl &url) { opened.append(url); });
    const QList<QWidget *> lines = shown.findChildren<QWidget *>(u"link"_s);
    ASSERT_EQ(lines.size(), 2) << "the claim's page and the one linkable source";
    for (QWidget *line : lines)
        QTest::mouseClick(line, Qt::LeftButton);
    EXPECT_EQ(opened,
        (QList<QUrl> {
            QUrl(u"https://research.example.com/outlook"_s), QUrl(u"https://research.example.com/outlook"_s) }));
    EXPECT_EQ(lines[0]->toolTip(), u"https://research.example.com/outlook"_s);
}

TEST_F(FactCheckSheetTest, doneEscapeAndCloseHandTheSheetBackToTheStoreWhichClosesIt)
{
    LoadingManager manager;
    state->assistantSettings().setMCP(&manager);
    QWidget host;
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    FactCheckSheet::presentWhileShown(*cards, &host);
    settle();
    EXPECT_FALSE(host.findChild<FactCheckSheet *>());
    EXPECT_TRUE(events.isEmpty());

    const auto open = [&] {
        cards->runFactCheck(true);
        settle();
        return host.findChild<FactCheckSheet *>();
    };
    const auto closedBy = [&](const std::function<void(FactCheckSheet *)> &close, const char *how) {
        FactCheckSheet *sheet = open();
        ASSERT_TRUE(sheet) << how;
        EXPECT_TRUE(sheet->isVisible()) << how;
        close(sheet);
        settle();
        EXPECT_FALSE(state->factCheck().sheetShown().value()) << how;
        EXPECT_FALSE(host.findChild<FactCheckSheet *>()) << how;
    };
    closedBy([](FactCheckSheet *sheet) { sheet->findChildren<StyledButton *>().constFirst()->click(); }, "Done");
    closedBy([](FactCheckSheet *sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }, "Escape");
    closedBy([](FactCheckSheet *sheet) { sheet->close(); }, "close");
    ASSERT_EQ(events.size(), 3) << "each opening is reported once";
    EXPECT_EQ(events.constFirst().wireProperties().value(u"surface"_s), u"fact_check"_s);

    // The store refused to start: the failed view, whose retry asks the store again.
    FactCheckSheet *sheet = open();
    ASSERT_TRUE(sheet);
    test::seam::setFactCheckError(*state, u"Something else went wrong."_s);
    settle();
    StyledButton *retry = sheet->findChild<StyledButton *>(u"factcheck.retry"_s);
    ASSERT_TRUE(retry);
    retry->click();
    settle();
    EXPECT_EQ(state->factCheck().error().value(),
        u"Your account session is still loading, so the check cannot start yet. Try again in a moment."_s);
    EXPECT_TRUE(host.findChild<FactCheckSheet *>()) << "the sheet stays open across checks";
}

} // namespace

} // namespace VELMORA_UNITY_ID
