/*
 * Checks the live summary tab, its cards and its wording. The first two tests call the text
 * helpers and build cards directly. The others use the fixture, whose show() creates a sample in a
 * chosen scene and builds a tab on that sample's facades. Widgets are then found by object name,
 * and changes made through the sample or by clicking are read back from the tab. Where the tab
 * redraws through the event loop, events must be processed before reading.
 */
#include "Views/LiveSummaryTab.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/LiveSummaryFacade.h"
#include "Presentation/LiveSummarySample.h"
#include "Presentation/LiveSummaryTabText.h"
#include "Presentation/NoticesFacade.h"
#include "Views/LiveSummaryCards.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Scene = LiveSummarySample::Scene;

namespace {

class LiveSummaryTabTest : public testing::Test
{
protected:
    // The fixture keeps the sample and the caller owns the tab, so a tab held in a test body is
    // destroyed before the sample it was built on. A second call replaces the sample, so the
    // earlier tab should be gone by then.
    std::unique_ptr<LiveSummaryTab> show(Scene scene)
    {
        sample = std::make_unique<LiveSummarySample>(scene);
        auto tab = std::make_unique<LiveSummaryTab>(sample->summary(), sample->context(), sample->notices());
        tab->resize(560, 900);
        tab->show();
        QCoreApplication::processEvents();
        return tab;
    }
    static QString text(QWidget &root, const QString &name)
    {
        QWidget *found = root.findChild<QWidget *>(name);
        if (!found)
            return u"<none>"_s;
        QStringList texts;
        for (QLabel *label : found->findChildren<QLabel *>())
            if (label->isVisibleTo(&root))
                texts << label->text();
        if (auto *label = qobject_cast<QLabel *>(found))
            texts.prepend(label->text());
        return texts.join(u'|');
    }
    // The body's blocks in order, by name.
    static QStringList blocks(QWidget &tab)
    {
        QStringList names;
        QWidget *body = tab.findChild<QScrollArea *>(u"live.summary.scroll"_s)->widget();
        // Direct children only, so cards nested inside a block are not listed. The order is that
        // of the child list, not of the positions on screen.
        for (QWidget *child : body->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            names << child->objectName();
        return names;
    }
    // Returns null when no such button exists.
    static StyledButton *button(QWidget &tab, const QString &name) { return tab.findChild<StyledButton *>(name); }

    test::TempHome home;
    std::unique_ptr<LiveSummarySample> sample;
};

} // namespace

// The reason is matched exactly, including case: "No-Speech" falls through to the general message
// just as an absent reason does. For a cooldown, the presence of a policy value picks between the
// two wordings.
TEST(LiveSummaryTabText, quietReasonsRecapCountsAndSpokenLabels)
{
    struct Case
    {
        std::optional<QString> reason;
        std::optional<int> policy;
        QString text;
    };
    const Case cases[] = {
        { u"cadence-cooldown"_s, 1, u"Waiting for the next automatic check."_s },
        { u"cadence-cooldown"_s, std::nullopt, u"Cooling down. The footer shows when another check is available."_s },
        { u"unchanged-transcript"_s, 1, u"No new speech to check yet."_s },
        { u"no-speech"_s, std::nullopt, u"No speech captured yet."_s },
        { u"No-Speech"_s, std::nullopt, u"Nothing new that bears on your goal."_s },
        { std::nullopt, 1, u"Nothing new that bears on your goal."_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(LiveSummaryTabText::quietMessage(c.reason, c.policy), c.text)
            << c.reason.value_or(u"-"_s).toStdString();

    EXPECT_EQ(LiveSummaryTabText::recapCountText(1), u"· 1 topic"_s);
    EXPECT_EQ(LiveSummaryTabText::recapCountText(4), u"· 4 topics"_s);
    // Three topics fit without a toggle, so there is no text for it. The fourth brings "Show all
    // 4".
    EXPECT_EQ(LiveSummaryTabText::recapToggleText(3, false), std::nullopt);
    EXPECT_EQ(LiveSummaryTabText::recapToggleText(4, false), u"Show all 4"_s);
    EXPECT_EQ(LiveSummaryTabText::recapToggleText(4, true), u"Show less"_s);
    // Collapsed, the recap starts at count minus three, held at zero: 4 - 3 = 1 skips the oldest
    // topic, and 2 topics start at 0. Expanded, it starts at 0 for any count tried here.
    EXPECT_EQ(LiveSummaryTabText::firstVisibleChapter(4, false), 1);
    EXPECT_EQ(LiveSummaryTabText::firstVisibleChapter(2, false), 0);
    EXPECT_EQ(LiveSummaryTabText::firstVisibleChapter(9, true), 0);

    CallAnalysisProfile risks;
    // The lens alone is set, so the notice shows the default language as "Auto language".
    risks.lens = CallAnalysisLens::risks;
    EXPECT_EQ(LiveSummaryTabText::staleProfileNotice(risks),
        u"Showing Risks · Auto language. New settings apply on the next eligible refresh."_s);
    EXPECT_EQ(LiveSummaryTabText::actionAccessibleLabel({ u"Ask"_s, QString(), u"who?"_s }),
        u"Your next move. Ask. . Heard: who?"_s);
    // The fourth value, "anyone", does not reach the label: the spoken text opens with "for you
    // only" regardless.
    EXPECT_EQ(LiveSummaryTabText::coachingAccessibleLabel({ u"Pause"_s, u"Calm"_s, u"so"_s, u"anyone"_s }),
        u"Coaching for you only. Pause. Calm. Heard: so"_s);
}

TEST(LiveSummaryCards, emptyPartsStillDrawAndTheCoachingPillIsAlwaysThere)
{
    // Braces are needed here: with parentheses this line would declare a function taking a
    // QString-returning function.
    LiveSummaryEvidence empty { QString() };
    empty.resize(300, empty.sizeHint().height());
    EXPECT_GT(empty.sizeHint().height(), 0) << "the bar keeps a line beside an empty quote";

    LiveSummaryActionCard action({ u"Ask who signs"_s, QString(), u"who signs?"_s });
    QStringList shown;
    for (QLabel *label : action.findChildren<QLabel *>())
        shown << label->text();
    // The empty middle part gets no label at all, rather than a blank one that would take up
    // space.
    EXPECT_EQ(shown.size(), 3) << shown.join(u'|').toStdString() << ": header, text and quote only";

    LiveSummaryCoachingCard coaching({ u"Slow down"_s, u"Fast"_s, u"ok"_s, u"anyone"_s });
    // The audience pill is present even though the data says "anyone".
    EXPECT_NE(coaching.findChild<QLabel *>(u"live.summary.coaching.audience"_s), nullptr);
    EXPECT_EQ(coaching.accessibleName(), u"Coaching for you only. Slow down. Fast. Heard: ok"_s);
}

// Each scope destroys its tab before the next show() replaces the sample.
TEST_F(LiveSummaryTabTest, eachPhaseDrawsItsOwnBody)
{
    {
        const auto tab = show(Scene::off);
        EXPECT_EQ(text(*tab, u"live.summary.idle"_s),
            u"Live Summary is off. Turn it on in AI Settings when you want cloud briefings."_s);
        // With the feature off both controls are disabled, and the cadence tooltip tells the
        // reader where to turn it on.
        EXPECT_FALSE(button(*tab, u"live.summary.cadence"_s)->isEnabled());
        EXPECT_EQ(button(*tab, u"live.summary.cadence"_s)->toolTip(), u"Turn on Live Summary in AI Settings"_s);
        EXPECT_FALSE(button(*tab, u"live.summary.refresh"_s)->isEnabled());
    }
    {
        const auto tab = show(Scene::manual);
        EXPECT_EQ(text(*tab, u"live.summary.idle"_s),
            u"Live Summary is set to Manual. Once there is new speech, use Refresh now."_s);
    }
    {
        const auto tab = show(Scene::firstRefresh);
        EXPECT_EQ(text(*tab, u"live.summary.idle"_s),
            u"The briefing starts once there is enough new speech. It stays quiet when nothing changed."_s);
        EXPECT_EQ(text(*tab, u"live.summary.status"_s), u"Reading the last few minutes…"_s);
        EXPECT_TRUE(tab->findChild<BreathingDots *>()->isVisibleTo(tab.get()));
    }
    {
        const auto tab = show(Scene::failedAfterBriefing);
        // A failed refresh keeps the earlier briefing and recap and puts the failure above them.
        EXPECT_EQ(blocks(*tab),
            (QStringList { u"live.summary.failure"_s, u"live.summary.briefing"_s, u"live.summary.recap"_s }));
        EXPECT_EQ(text(*tab, u"live.summary.profile-stale"_s),
            u"Showing Auto · Auto language. New settings apply on the next eligible refresh."_s)
            << "the risks lens was picked after the briefing";
        // These cards are missing from the block list because they sit deeper in the body.
        // findChild searches recursively and still finds them.
        EXPECT_NE(tab->findChild<QWidget *>(u"live.summary.next-action"_s), nullptr);
        EXPECT_NE(tab->findChild<QWidget *>(u"live.summary.coaching"_s), nullptr);
    }
    {
        const auto tab = show(Scene::quietAfterBriefing);
        // The quiet message stands between briefing and recap, unlike a failure, which comes
        // first.
        EXPECT_EQ(blocks(*tab),
            (QStringList { u"live.summary.briefing"_s, u"live.summary.quiet"_s, u"live.summary.recap"_s }));
        EXPECT_EQ(tab->findChild<QWidget *>(u"live.summary.profile-stale"_s), nullptr);
    }
}

TEST_F(LiveSummaryTabTest, theRecapShowsTheLastThreeTopicsUntilAskedForAll)
{
    const auto tab = show(Scene::briefing);
    // A lambda so that the rows are counted afresh after the toggle. It counts existing rows,
    // visible or not, so the collapsed recap must not create the skipped one.
    const auto chapters = [&] { return tab->findChildren<LiveSummaryChapterRow *>().size(); };
    EXPECT_EQ(text(*tab, u"live.summary.recap.count"_s), u"· 4 topics"_s);
    EXPECT_EQ(chapters(), 3);
    StyledButton *toggle = button(*tab, u"live.summary.recap.toggle"_s);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), u"Show all 4"_s);
    toggle->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(tab->recapExpanded());
    EXPECT_EQ(chapters(), 4);
    // Looked up again by name, because the redraw may have replaced the button that was clicked.
    EXPECT_EQ(button(*tab, u"live.summary.recap.toggle"_s)->text(), u"Show less"_s);
}

TEST_F(LiveSummaryTabTest, theMenusWriteTheCallsProfileAndTheSaveReportsAFailedWrite)
{
    const auto tab = show(Scene::briefing);
    EXPECT_EQ(button(*tab, u"live.summary.lens"_s)->text(), u"Lens: Auto"_s);
    // Goes through the facade, not a menu click. The button text read below shows that the tab
    // follows the profile.
    sample->summary().chooseOutputLanguage(CallOutputLanguage::russian);
    QCoreApplication::processEvents();
    EXPECT_EQ(sample->summary().analysisProfile().outputLanguage, CallOutputLanguage::russian);
    EXPECT_EQ(button(*tab, u"live.summary.output-language"_s)->text(), u"Language: Russian"_s);
    EXPECT_EQ(sample->summary().analysisProfile().lens, CallAnalysisLens::automatic) << "only the language changed";
    // The notice names the profile the displayed briefing was made with, so it still says Auto
    // language after Russian was chosen.
    EXPECT_EQ(text(*tab, u"live.summary.profile-stale"_s),
        u"Showing Auto · Auto language. New settings apply on the next eligible refresh."_s);

    button(*tab, u"live.summary.copy"_s)->click();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(u"# Live Summary\n"_s)) << copied.toStdString();
    EXPECT_TRUE(copied.contains(u"## So far\n- **Budget** — Approved, but no one said by whom.\n"_s));

    QTemporaryDir folder;
    QString proposed;
    // Stands in for the file dialog: it receives the proposed name and answers through done. The
    // "missing" folder is never created, so writing to the returned path fails and the error path
    // runs.
    tab->setSaveLocation([&](const QString &name, const std::function<void(std::optional<QString>)> &done) {
        proposed = name;
        done(folder.filePath(u"missing/"_s + name));
    });
    button(*tab, u"live.summary.download"_s)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(proposed, u"live-summary.md"_s);
    // Just the prefix is compared, since the rest of the message depends on the failure.
    EXPECT_TRUE(sample->notices().lastError().startsWith(u"Couldn't save the Live Summary: "_s))
        << sample->notices().lastError().toStdString();
}

TEST_F(LiveSummaryTabTest, theFooterFollowsTheClockAndTheHeaderStacksWhenNarrow)
{
    const auto tab = show(Scene::failedAfterBriefing);
    StyledButton *refresh = button(*tab, u"live.summary.refresh"_s);
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_EQ(text(*tab, u"live.summary.status"_s), u"Retry in 1 min."_s);
    EXPECT_EQ(refresh->toolTip(), u"Retry in 1 min."_s) << "the tooltip says why it cannot be pressed";

    sample->addSpeech();
    // Moves the footer's clock five minutes ahead, past the one-minute retry, without waiting. The
    // new speech was added beforehand so that there is something to brief. The checks follow
    // without processing events, so the footer must update within these calls.
    tab->setFooterClock([] { return QDateTime::currentDateTime().addSecs(5 * 60); });
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_EQ(refresh->toolTip(), u"Ask for a briefing now"_s);
    EXPECT_FALSE(text(*tab, u"live.summary.status"_s).startsWith(u"Retry"_s));

    QWidget *lens = button(*tab, u"live.summary.lens"_s);
    QWidget *language = button(*tab, u"live.summary.output-language"_s);
    EXPECT_EQ(lens->y(), language->y()) << "beside the title at full width";
    EXPECT_GT(lens->x(), 0);
    tab->resize(240, 600);
    QCoreApplication::processEvents();
    // A second round lets layout work posted by the first one finish before positions are read.
    QCoreApplication::processEvents();
    EXPECT_GT(lens->y(), 0) << "under the title when narrow";
    EXPECT_EQ(lens->x(), 0);
}

} // namespace VELMORA_UNITY_ID
