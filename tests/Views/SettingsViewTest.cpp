/*
 * Drives the settings view and its window through a real AppState and Presentation, and checks
 * that the tab held by the store decides what is shown. A tab change goes into the store through
 * the navigation facade, a clicked pill or the window's openOn, and the view follows it, so the
 * tests run the event loop with turn before they check the page. The fixture also collects the
 * store's analytics events, from which the window test counts openings. Text scale and glossary
 * are checked against the standard UserDefaults as well as the widgets.
 */
#include "Views/SettingsView.h"

#include "AppState/AppState.h"
#include "AppState/Navigation/Navigation.h"
#include "Config/Config.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/PillTabStrip.h"
#include "DesignSystem/ReadingTextScaleEnvironment.h"
#include "DesignSystem/Surfaces.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Views/AISettingsTab.h"
#include "Views/AccountPrivacyTab.h"
#include "Views/ConnectedAppsTab.h"
#include "Views/GeneralSettingsTab.h"
#include "Views/GlossaryEditor.h"
#include "Views/SettingsWindow.h"
#include "Views/TranscriptionSettingsTab.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A store that reports its usage events here, and the facades over it.
class SettingsViewTest : public testing::Test
{
protected:
    static void turn()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // The callback keeps a reference to the list, so the list has to outlive every store built
    // from these dependencies.
    static AppStateDependencies reportingTo(QList<AnalyticsEvent> &events)
    {
        AppStateDependencies dependencies;
        dependencies.analytics = [&events](const AnalyticsEvent &event) { events.append(event); };
        return dependencies;
    }
    // Counts only events equal to the settings opening, so any other event leaves the number
    // alone.
    qsizetype settingsOpenings() const
    {
        return std::count(
            events.begin(), events.end(), AnalyticsEvent::surfaceOpened(AnalyticsEvent::Surface::settings));
    }
    // Returns every selected pill, not just the first, so a comparison with a single name also
    // fails when two pills are selected or none is.
    static QStringList selectedPills(const SettingsView &view)
    {
        QStringList selected;
        for (PillButton *pill : view.tabBar()->strip()->pills()) {
            if (pill->isSelected())
                selected << pill->objectName();
        }
        return selected;
    }

    // The window takes the page's width unless the strip's bar, at its natural width and inset
    // 16 px a side, is wider (as it is in some fonts).
    static int widthFor(const SettingsView &view, int pageWidth)
    {
        // For a 520 px page, a bar of 480 needs 480 + 32 = 512 and the page decides; a bar of 500
        // needs 532 and the strip decides.
        return std::max(pageWidth, view.tabBar()->width() + 2 * 16);
    }

    // The order of these members matters. The store's callback writes to events and the
    // presentation refers to the store, so each is declared after what it uses and is destroyed
    // before it.
    test::TempHome home;
    QList<AnalyticsEvent> events;
    AppState store { reportingTo(events) };
    Presentation presentation { store };
};

// Which page class each tab shows, and how wide it makes the window.
bool isPageOf(SettingsTab tab, const SettingsPage *page)
{
    // qobject_cast gives null for a page of another class and for a null page, and the conversion
    // to bool turns that into false. A new tab needs its own case here, or it falls through to the
    // final false.
    switch (tab) {
    case SettingsTab::general:
        return qobject_cast<const GeneralSettingsTab *>(page);
    case SettingsTab::transcription:
        return qobject_cast<const TranscriptionSettingsTab *>(page);
    case SettingsTab::ai:
        return qobject_cast<const AISettingsTab *>(page);
    case SettingsTab::connectedApps:
        return qobject_cast<const ConnectedAppsTab *>(page);
    case SettingsTab::accountPrivacy:
        return qobject_cast<const AccountPrivacyTab *>(page);
    }
    return false;
}

TEST_F(SettingsViewTest, theStripStandsCentredOverAHairlineAndThePageWhoseWidthTheWindowTakes)
{
    // Done before the view is built and the icons are looked up, because the test expects each
    // pill's symbol to resolve to a picture.
    Icons::installFallbackTheme();
    SettingsView view(presentation);
    view.show();
    turn();

    PillTabStrip *strip = view.tabBar()->strip();
    EXPECT_EQ(strip->accessibleName(), u"Settings sections"_s);
    QStringList identifiers;
    QStringList titlesAndSymbols;
    for (PillButton *pill : strip->pills()) {
        identifiers << pill->objectName();
        // A pill whose tab string names no settings tab has no value to take, and the test fails
        // here.
        const SettingsTab tab = SettingsTabs::fromRawValue(pill->tab().toString()).value();
        EXPECT_TRUE(pill->hasSymbol());
        EXPECT_FALSE(Icons::icon(SettingsTabs::symbol(tab)).isNull()) << "the pill's symbol has a picture";
        titlesAndSymbols << pill->accessibleName();
    }
    EXPECT_EQ(identifiers,
        QStringList({ u"settings.tab.general"_s, u"settings.tab.transcription"_s, u"settings.tab.ai"_s,
            u"settings.tab.connectedApps"_s, u"settings.tab.accountPrivacy"_s }));
    EXPECT_EQ(selectedPills(view), QStringList { u"settings.tab.general"_s });

    // Top to bottom: 12 px, the strip, 8 px, the hairline, then the page with nothing between.
    const QRect stripBox(strip->mapTo(&view, QPoint(0, 0)), strip->size());
    EXPECT_EQ(stripBox.top(), 12);
    // Integer centres can differ by one even when the strip is exactly centred: a box 320 wide at
    // x 100 in a 520 px view has its centre at 259, while half the view is 260.
    EXPECT_LE(std::abs(stripBox.center().x() - view.width() / 2), 1) << "centred";
    auto *line = view.findChild<Hairline *>();
    ASSERT_NE(line, nullptr);
    // bottom() is the last row inside the box, so + 1 steps just below it before the gap. A strip
    // 30 px high at y 12 has its bottom at 41, which puts the line at 50.
    EXPECT_EQ(line->y(), stripBox.bottom() + 1 + 8);
    EXPECT_EQ(line->height(), 1);
    EXPECT_EQ(line->width(), view.width());
    EXPECT_EQ(view.page()->y(), line->y() + 1);
    EXPECT_EQ(view.page()->size(), QSize(520, 620));
    // The height is the line's position, its one pixel and the page: with the line at 50, 50 + 1 +
    // 620 = 671.
    EXPECT_EQ(view.size(), QSize(widthFor(view, 520), line->y() + 1 + 620))
        << "the window is as wide as the page, or the strip where the font makes it wider";
    EXPECT_LE(std::abs(view.page()->geometry().center().x() - view.width() / 2), 1) << "the page is centred too";
}

TEST_F(SettingsViewTest, theStoresTabIsTheOnePageShownAndFollowedWhileOpen)
{
    // Selected while the window is closed; the window opens on it.
    presentation.navigation().selectSettingsTab(SettingsTab::accountPrivacy);
    turn();
    SettingsView view(presentation);
    view.show();
    turn();
    EXPECT_EQ(view.shownTab(), SettingsTab::accountPrivacy);
    EXPECT_TRUE(isPageOf(SettingsTab::accountPrivacy, view.page()));
    EXPECT_EQ(selectedPills(view), QStringList { u"settings.tab.accountPrivacy"_s });

    // Every step changes the tab, which the check for a destroyed previous page depends on. The
    // widths go from 520 to 560 and back, so the window has to shrink as well as grow, and general
    // comes twice to show that a discarded page can be built again.
    const struct
    {
        SettingsTab tab;
        int width;
    } steps[] = {
        { SettingsTab::general, 520 },
        { SettingsTab::connectedApps, 560 },
        { SettingsTab::general, 520 },
        { SettingsTab::transcription, 520 },
        { SettingsTab::ai, 520 },
        { SettingsTab::connectedApps, 560 },
        { SettingsTab::accountPrivacy, 520 },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(SettingsTabs::rawValue(step.tab).toStdString());
        // A QPointer clears itself when its object is deleted, so the old page can be tested after
        // the switch without touching freed memory.
        QPointer<SettingsPage> previous = view.page();
        // Taken before the switch, so each step is compared with the height the step before it
        // left.
        const int height = view.height();
        presentation.navigation().selectSettingsTab(step.tab);
        turn();
        EXPECT_EQ(view.shownTab(), step.tab);
        EXPECT_TRUE(isPageOf(step.tab, view.page()));
        EXPECT_TRUE(view.page()->isVisible());
        EXPECT_TRUE(previous.isNull()) << "the previous page is destroyed";
        // The search covers all descendants, so an old page that was merely hidden would be
        // counted too.
        EXPECT_EQ(view.findChildren<SettingsPage *>().size(), 1) << "only the selected page exists";
        EXPECT_EQ(selectedPills(view), QStringList { SettingsTabs::identifier(step.tab) });
        EXPECT_EQ(view.page()->width(), step.width);
        EXPECT_EQ(view.width(), widthFor(view, step.width));
        EXPECT_EQ(view.page()->height(), 620);
        EXPECT_EQ(view.height(), height) << "the page area is always 620 high";
    }

    // A pill writes the store, and the page follows the store.
    PillButton *connected = view.tabBar()->strip()->pills().at(3);
    // Index 3 is connected apps in the strip's order. The loop ended on account and privacy, so
    // this click is a real change. The store is read before turn, which means the click itself has
    // to write it.
    QTest::mouseClick(connected, Qt::LeftButton);
    EXPECT_EQ(store.navigation().selectedSettingsTab().value(), SettingsTab::connectedApps);
    turn();
    EXPECT_TRUE(isPageOf(SettingsTab::connectedApps, view.page()));
    EXPECT_EQ(view.width(), widthFor(view, 560));
}

TEST_F(SettingsViewTest, everyPagesReadingTextFollowsTheStoredScale)
{
    SettingsView view(presentation);
    // Written straight to the defaults after the view is built, so the page already showing has to
    // pick up the change.
    Config::setReadingTextScale(1.3, UserDefaults::standard());
    turn();
    EXPECT_DOUBLE_EQ(ReadingTextScale::of(view.page()), 1.3);
    presentation.navigation().selectSettingsTab(SettingsTab::ai);
    turn();
    EXPECT_DOUBLE_EQ(ReadingTextScale::of(view.page()), 1.3) << "a page built later reads it too";
    // Changed back while the later page is showing, which proves that such a page follows changes
    // and does not only read the scale when it is built.
    Config::setReadingTextScale(1.0, UserDefaults::standard());
    turn();
    EXPECT_DOUBLE_EQ(ReadingTextScale::of(view.page()), 1.0);
}

// The tab a view holds each time it is shown.
class TabsAtShow final : public QObject
{
public:
    // Holds the view by reference, so the view must outlive this object. Qt removes the filter
    // when either of the two is destroyed.
    explicit TabsAtShow(SettingsView &view)
        : m_view(view)
    {
        view.installEventFilter(this);
    }
    QList<SettingsTab> tabs;

protected:
    // A filter sees the event before the view handles it, so this records the tab held at the
    // moment of showing, not one corrected afterwards.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            tabs << m_view.shownTab();
        // False passes the event on. True would swallow it, and the view's own show handling would
        // not run.
        return false;
    }

private:
    SettingsView &m_view;
};

TEST_F(SettingsViewTest, theWindowIsBuiltOnceReopensOnTheStoresTabAndEachOpeningReportsOnce)
{
    SettingsWindow window(presentation);
    EXPECT_EQ(window.view(), nullptr) << "nothing is built before the first opening";
    EXPECT_EQ(settingsOpenings(), 0);

    window.open();
    // If closing deleted the view, this pointer would become null and the later comparison with
    // window.view() would fail.
    QPointer<SettingsView> view = window.view();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isWindow());
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(view->isModal());
    EXPECT_EQ(view->windowTitle(), u"Brindove Settings"_s);
    EXPECT_EQ(settingsOpenings(), 1);
    window.open();
    EXPECT_EQ(settingsOpenings(), 1) << "raising an open window is no new opening";

    view->close();
    presentation.navigation().selectSettingsTab(SettingsTab::transcription);
    turn();
    window.open();
    EXPECT_EQ(window.view(), view.data()) << "the window is kept, not rebuilt";
    EXPECT_EQ(view->shownTab(), SettingsTab::transcription);
    EXPECT_EQ(selectedPills(*view), QStringList { u"settings.tab.transcription"_s });
    EXPECT_EQ(settingsOpenings(), 2) << "closing and reopening is a second opening";

    // Opened on a tab from elsewhere: the store first, then the window, on that tab at once.
    view->close();
    window.openOn(SettingsTab::connectedApps);
    EXPECT_EQ(store.navigation().selectedSettingsTab().value(), SettingsTab::connectedApps);
    // Installed after openOn but before the event loop runs, so the test relies on the window
    // being shown from the loop. A show inside openOn itself would be missed and leave the list
    // empty.
    TabsAtShow watcher(*view);
    turn();
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(watcher.tabs, QList<SettingsTab> { SettingsTab::connectedApps }) << "never the previous page first";
    EXPECT_EQ(view->width(), widthFor(*view, 560));
    EXPECT_EQ(settingsOpenings(), 3);
    // The total equals the count of settings openings, so selecting tabs has added no event of its
    // own.
    EXPECT_EQ(events.size(), 3) << "nothing else is reported";
}

TEST_F(SettingsViewTest, escapeAndTheCloseKeysCloseTheWindowAndKeepWhatWasTyped)
{
    SettingsWindow window(presentation);
    presentation.navigation().selectSettingsTab(SettingsTab::transcription);
    const struct
    {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString typed;
    } closings[] = {
        { "Escape", Qt::Key_Escape, Qt::NoModifier, u"Kestrel"_s },
        { "Ctrl+W", Qt::Key_W, Qt::ControlModifier, u", OpenTelemetry"_s },
    };
    // Grows with each pass, since the glossary is kept between openings: "Kestrel" after the
    // first, "Kestrel, OpenTelemetry" after the second.
    QString expected;
    for (const auto &closing : closings) {
        SCOPED_TRACE(closing.name);
        window.open();
        turn();
        SettingsView *view = window.view();
        ASSERT_NE(view, nullptr);
        // Keyboard focus takes effect only in an active window, so the typing has to wait for
        // activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view));
        auto *glossary = view->findChild<GlossaryEditor *>();
        ASSERT_NE(glossary, nullptr);
        glossary->editor()->setFocus();
        // On the second pass the field already holds text, and typing at its start would put the
        // new words first.
        glossary->editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(glossary->editor(), closing.typed);
        expected += closing.typed;
        // Sent to the editor rather than the window, to show that a focused text field does not
        // keep the closing key for itself.
        QTest::keyClick(glossary->editor(), closing.key, closing.modifiers);
        turn();
        EXPECT_FALSE(view->isVisible()) << "the window stays open";
        EXPECT_EQ(glossary->text(), expected) << "the key typed into the field";
        // Read once the window is closed, so the typed text must have reached the defaults by then
        // without any separate save step.
        EXPECT_EQ(UserDefaults::standard().string(u"transcription.glossary"_s), expected);

        window.open();
        turn();
        EXPECT_EQ(view->findChild<GlossaryEditor *>(), glossary) << "the page was rebuilt";
        EXPECT_EQ(glossary->text(), expected);
        // Leaves the window hidden, so the next pass starts with a real opening.
        view->close();
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
