#include "Views/SettingsView.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/PillTabStrip.h"
#include "DesignSystem/ReadingTextScaleEnvironment.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/TranscriptFacade.h"
#include "Views/AISettingsTab.h"
#include "Views/AccountPrivacyTab.h"
#include "Views/ConnectedAppsTab.h"
#include "Views/GeneralSettingsTab.h"
#include "Views/TranscriptionSettingsTab.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

template<typename Page> SettingsPage *makeSettingsPage(Presentation &presentation, QWidget *parent)
{
    return new Page(presentation, parent);
}

// Each tab's page, in the tabs' order.
const std::pair<SettingsTab, SettingsPage *(*)(Presentation &, QWidget *)> settingsPageMakers[] = {
    { SettingsTab::general, &makeSettingsPage<GeneralSettingsTab> },
    { SettingsTab::transcription, &makeSettingsPage<TranscriptionSettingsTab> },
    { SettingsTab::ai, &makeSettingsPage<AISettingsTab> },
    { SettingsTab::connectedApps, &makeSettingsPage<ConnectedAppsTab> },
    { SettingsTab::accountPrivacy, &makeSettingsPage<AccountPrivacyTab> },
};

SettingsTab settingsTabOf(const QVariant &value)
{
    return SettingsTabs::fromRawValue(value.toString()).value_or(SettingsTab::general);
}

} // namespace

SettingsTabBar::SettingsTabBar(NavigationFacade &navigation, QWidget *parent)
    : QWidget(parent)
    , m_navigation(navigation)
{
    QList<QVariant> tabs;
    for (const SettingsTab tab : SettingsTabs::all())
        tabs << SettingsTabs::rawValue(tab);
    m_strip = new PillTabStrip(
        tabs, SettingsTabs::rawValue(navigation.settingsTab()),
        [](const QVariant &tab) { return SettingsTabs::title(settingsTabOf(tab)); },
        [](const QVariant &tab) { return SettingsTabs::symbol(settingsTabOf(tab)); },
        [](const QVariant &tab) { return SettingsTabs::identifier(settingsTabOf(tab)); }, u"Settings sections"_s, this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_strip, 0, Qt::AlignCenter);
    // The selected pill's caption is semibold, so the strip's width moves with the selection. The
    // bar keeps the widest, so a window the strip makes wider than its page does not jitter.
    int widest = 0;
    for (const QVariant &tab : std::as_const(tabs)) {
        m_strip->setSelection(tab);
        m_strip->layout()->invalidate();
        widest = std::max(widest, m_strip->layout()->sizeHint().width());
    }
    m_strip->setSelection(SettingsTabs::rawValue(navigation.settingsTab()));
    setFixedWidth(widest);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    connect(m_strip, &PillTabStrip::selectionChanged, this, [this](const QVariant &selection) {
        if (const std::optional<SettingsTab> tab = SettingsTabs::fromRawValue(selection.toString()))
            m_navigation.selectSettingsTab(*tab);
    });
    connect(&navigation, &NavigationFacade::settingsTabChanged, this,
        [this] { m_strip->setSelection(SettingsTabs::rawValue(m_navigation.settingsTab())); });
}

SettingsTabBar::~SettingsTabBar() = default;

SettingsView::SettingsView(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_column(new QVBoxLayout(this))
    , m_tabBar(new SettingsTabBar(presentation.navigation(), this))
{
    setObjectName(u"settings.root"_s);
    setWindowTitle(QString::fromLatin1(windowTitleText));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The window has no size of its own: it is as wide as the page (or the inset strip, where that is
    // wider) and as tall as the strip, the line and the page.
    m_column->setSizeConstraint(QLayout::SetFixedSize);

    auto *strip = new QHBoxLayout;
    strip->setContentsMargins(Space::l, Space::m, Space::l, Space::s);
    strip->addStretch(1);
    strip->addWidget(m_tabBar);
    strip->addStretch(1);
    m_column->addLayout(strip);
    m_column->addWidget(new Hairline(false, false, this));

    // The pages' reading texts follow the published scale, as the main window's do.
    TranscriptFacade *transcript = &presentation.transcript();
    ReadingTextScale::set(this, transcript->readingTextScale());
    connect(transcript, &TranscriptFacade::readingTextScaleChanged, this,
        [this, transcript] { ReadingTextScale::set(this, transcript->readingTextScale()); });

    // Escape and the platform's close keys close it as any desktop window; every field has handed
    // what was typed to the settings by then, and the page stays for the next opening.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
    connect(new QShortcut(QKeySequence::Close, this), &QShortcut::activated, this, &QWidget::close);

    connect(&presentation.navigation(), &NavigationFacade::settingsTabChanged, this, &SettingsView::showSelectedTab);
    m_shownTab = presentation.navigation().settingsTab();
    showSelectedTab();
}

SettingsView::~SettingsView() = default;

void SettingsView::showSelectedTab()
{
    const SettingsTab tab = m_presentation.navigation().settingsTab();
    if (m_page && tab == m_shownTab)
        return;
    // The previous page goes with whatever it showed; the new one reads the settings afresh.
    delete m_page;
    m_page = nullptr;
    for (const auto &[candidate, make] : settingsPageMakers) {
        if (candidate == tab) {
            m_page = make(m_presentation, this);
            break;
        }
    }
    m_shownTab = tab;
    if (!m_page)
        return;
    m_column->addWidget(m_page, 0, Qt::AlignHCenter);
    if (isVisible())
        m_page->show();
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window brought back from the taskbar shows again by itself; only an opening counts.
    if (!event->spontaneous())
        m_presentation.navigation().reportSettingsOpened();
}

void SettingsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

} // namespace velmora

#include "moc_SettingsView.cpp"
