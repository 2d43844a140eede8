/*
 * Small building blocks for a suite's card in the settings: a status title, a caption with a
 * symbol, a painted strip, and an area that switches between three controls. makeSuiteCard() joins
 * status lines and an action area into one row. The widgets decide nothing themselves: callers
 * push new text through the setters and the current action through SuiteActionArea::follow().
 */
#include "Views/ConnectedAppsWidgets.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Views/SettingsRows.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

// Symbol and title both start empty, so the label shows nothing until set() fills them.
SuiteStatusLabel::SuiteStatusLabel(QWidget *parent)
    : QWidget(parent)
    , m_symbol(new SymbolView(QString(), 12, Theme::accent, 16))
    , m_title(new ThemedLabel(QString(), FontToken { Typo::callout.size, QFont::Medium }, Theme::inkSecondary))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::s);
    layout->addWidget(m_symbol, 0, Qt::AlignVCenter);
    layout->addWidget(m_title, 1, Qt::AlignVCenter);
}

SuiteStatusLabel::~SuiteStatusLabel() = default;

// Title and symbol change together, and the accessible name follows the title, so a screen reader
// hears the state that is on screen.
void SuiteStatusLabel::set(const QString &title, const QString &symbol)
{
    m_title->setText(title);
    m_symbol->setSymbol(symbol);
    setAccessibleName(title);
}

QString SuiteStatusLabel::title() const
{
    return m_title->text();
}

QString SuiteStatusLabel::symbol() const
{
    return m_symbol->symbol();
}

SymbolCaption::SymbolCaption(const QString &symbol, const QString &text, DynamicColor color, QWidget *parent)
    : QWidget(parent)
    , m_text(new ThemedLabel(text, Typo::caption, color))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::xs);
    // Aligned to the top so that the symbol stays beside the first line when the caption wraps.
    layout->addWidget(new SymbolView(symbol, 11, color, 14), 0, Qt::AlignTop);
    m_text->setWordWrap(true);
    layout->addWidget(m_text, 1);
    setAccessibleName(text);
}

SymbolCaption::~SymbolCaption() = default;

void SymbolCaption::setText(const QString &text)
{
    m_text->setText(text);
    setAccessibleName(text);
}

QString SymbolCaption::text() const
{
    return m_text->text();
}

SunkenStrip::SunkenStrip(QWidget *parent)
    : QWidget(parent)
{ }

SunkenStrip::~SunkenStrip() = default;

// Only the rounded shape is filled, so the parent shows through at the corners. The colour is
// resolved at each paint rather than stored.
void SunkenStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
    painter.fillPath(shape, Theme::surfaceSunken.resolve(this));
}

// Adding `connectControl` to the layout makes it a child of this area, which then owns it. The
// constructor hides none of the three alternatives, so follow() has to run before the area is
// first shown.
SuiteActionArea::SuiteActionArea(const QString &suite, QWidget *connectControl, QWidget *parent)
    : QWidget(parent)
    , m_connecting(new QWidget)
    , m_cancel(new StyledButton(QuietButtonStyle {}, u"Cancel"_s, u"settings.connected."_s + suite + u".cancel"_s))
    , m_disconnect(
          new StyledButton(QuietButtonStyle {}, u"Disconnect"_s, u"settings.connected."_s + suite + u".disconnect"_s))
    , m_connect(connectControl)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::s);
    auto *connecting = new QHBoxLayout(m_connecting);
    connecting->setContentsMargins(0, 0, 0, 0);
    connecting->setSpacing(Space::s);
    connecting->addWidget(new ActivitySpinner(12, Theme::inkSecondary), 0, Qt::AlignVCenter);
    connecting->addWidget(new ThemedLabel(u"Connecting…"_s, Typo::caption, Theme::inkSecondary), 0, Qt::AlignVCenter);
    // Cancel sits inside the connecting group, so hiding the group hides it too and follow() needs
    // no separate call for it.
    connecting->addWidget(m_cancel, 0, Qt::AlignVCenter);
    layout->addWidget(m_connecting, 0, Qt::AlignVCenter);
    layout->addWidget(m_disconnect, 0, Qt::AlignVCenter);
    layout->addWidget(m_connect, 0, Qt::AlignVCenter);
}

SuiteActionArea::~SuiteActionArea() = default;

// Since `action` holds a single value, at most one of the three alternatives is visible. For
// SuiteAction::connecting, the group with the spinner shows, and Disconnect and the connect
// control are hidden.
void SuiteActionArea::follow(ConnectedAppsRules::SuiteAction action, const ConnectedAppsRules::Control &cancel,
    const ConnectedAppsRules::Control &disconnect)
{
    using ConnectedAppsRules::SuiteAction;
    m_connecting->setVisible(action == SuiteAction::connecting);
    m_disconnect->setVisible(action == SuiteAction::disconnect);
    m_connect->setVisible(action == SuiteAction::connect);
    // Enabled states and tooltips are set on hidden buttons as well, so a button is already right
    // when a later action reveals it.
    m_cancel->setEnabled(cancel.enabled);
    m_cancel->setToolTip(cancel.help);
    m_disconnect->setEnabled(disconnect.enabled);
    m_disconnect->setToolTip(disconnect.help);
}

// The card is returned without a parent, so the caller must place or own it. Status lines stack in
// list order and take the spare width through the stretch of 1, which pushes the actions to the
// trailing edge.
SettingsRow *makeSuiteCard(const QList<QWidget *> &statusLines, SuiteActionArea *actions)
{
    auto *card = new SettingsRow;
    card->row()->setSpacing(Space::s);
    auto *statusStack = new QVBoxLayout;
    statusStack->setSpacing(Space::xxs);
    for (QWidget *line : statusLines)
        statusStack->addWidget(line);
    card->row()->addLayout(statusStack, 1);
    card->row()->addWidget(actions, 0, Qt::AlignVCenter);
    return card;
}

// A hidden label takes no room in its layout, so empty text leaves no gap. Give the label a parent
// first: showing one without a parent would open it as a window.
void showText(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

} // namespace velmora

#include "moc_ConnectedAppsWidgets.cpp"
