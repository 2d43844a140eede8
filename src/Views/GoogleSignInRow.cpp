/*
 * Shows the state of the Google connection and passes the user's actions to
 * ConnectedAppsSettingsFacade. The constructor builds the widgets once, including a check box for
 * each service offered at that moment, and wires the buttons straight to the facade. State comes
 * back one way: the facade's googleRowChanged runs follow(), which reads a fresh row and sets
 * texts, visibility, enabled states and check marks from it. Clicks therefore change nothing in
 * the widgets directly, apart from the check box's own mark.
 */
#include "Views/GoogleSignInRow.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "Views/ConnectedAppsWidgets.h"
#include "Views/SettingsRows.h"
#include "Views/ThemedWidgets.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The capsule "G" button of the Google card: surface fill (hover fill while enabled), a strong
// hairline inside the capsule, the letter in the accent colour and the title in ink.
class GoogleSignInButton final : public QAbstractButton
{
public:
    GoogleSignInButton()
    {
        setText(u"Connect Google Workspace"_s);
        setAccessibleName(text());
        setObjectName(u"settings.connected.google.connect"_s);
        // Makes Qt send the HoverEnter and HoverLeave events that event() turns into repaints.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The width is the padding on both sides, the letter, the gap and the title. The height is
    // that of the taller font plus 14: fonts of 16 and 17 px give 31, which leaves 7 px above and
    // below the taller one. paintEvent() uses the same fonts, padding and gap, so a change here
    // has to be made there too, or the title is cut off.
    QSize sizeHint() const override
    {
        const QFontMetrics title(titleFont());
        const QFontMetrics letter(letterFont());
        return { Space::m * 2 + letter.horizontalAdvance(u'G') + Space::s + title.horizontalAdvance(text()),
            std::max(title.height(), letter.height()) + 14 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // Half the frame's height makes the ends full semicircles: a 32 px high button has a 31 px
        // frame and a radius of 15.5.
        const double radius = frame.height() / 2;
        // The pointer can rest on a disabled button as well, so isEnabled() is tested too and the
        // hover fill stays off.
        const bool hovering = isEnabled() && underMouse();
        painter.setPen(QPen(Theme::hairlineStrong.resolve(this), 1));
        painter.setBrush((hovering ? Theme::surfaceHover : Theme::surface).resolve(this));
        painter.drawRoundedRect(frame, radius, radius);
        QRect content = rect().adjusted(Space::m, 0, -Space::m, 0);
        painter.setFont(letterFont());
        painter.setPen((isEnabled() ? Theme::accent : Theme::inkTertiary).resolve(this));
        const int letterWidth = QFontMetrics(letterFont()).horizontalAdvance(u'G');
        painter.drawText(content, Qt::AlignVCenter | Qt::AlignLeft, u"G"_s);
        // Moves the left edge past the letter and the gap, so the title starts where sizeHint()
        // reserved room for it.
        content.adjust(letterWidth + Space::s, 0, 0, 0);
        painter.setFont(titleFont());
        painter.setPen((isEnabled() ? Theme::ink : Theme::inkTertiary).resolve(this));
        painter.drawText(content, Qt::AlignVCenter | Qt::AlignLeft, text());
        if (hasFocus())
            paintFocusRing(this, 2);
    }

    bool event(QEvent *event) override
    {
        // The hover fill is read from underMouse() while painting, so entering and leaving both
        // need a repaint. The event still goes on to the base class.
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
            update();
        return QAbstractButton::event(event);
    }

private:
    static QFont titleFont() { return Typo::font(FontToken { Typo::callout.size, QFont::DemiBold }); }
    static QFont letterFont() { return Typo::font(FontToken { 13, QFont::Bold, FontToken::Design::rounded }); }
};

} // namespace

// m_actions is given m_connect, so m_connect has to be declared before it in the class: members
// are initialised in order of declaration, not in the order of this list.
GoogleSignInRow::GoogleSignInRow(ConnectedAppsSettingsFacade &facade, QWidget *parent)
    : QWidget(parent)
    , m_facade(facade)
    , m_status(new SuiteStatusLabel)
    , m_expired(new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary))
    , m_summary(new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary))
    , m_connect(new GoogleSignInButton)
    , m_actions(new SuiteActionArea(u"google"_s, m_connect))
    , m_selectionWarning(new SymbolCaption(
          u"exclamationmark.triangle.fill"_s, u"Select at least one service before connecting."_s, Theme::danger))
    , m_error(new SymbolCaption(u"exclamationmark.triangle.fill"_s, QString(), Theme::danger))
    , m_reconnectLine(new QWidget)
    , m_reconnect(new StyledButton(QuietButtonStyle {}, u"Reconnect now"_s, u"settings.connected.google.reconnect"_s))
    , m_unavailable(new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary))
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(Space::s);

    m_expired->setWordWrap(true);
    m_summary->setWordWrap(true);
    stack->addWidget(makeSuiteCard({ m_status, m_expired, m_summary }, m_actions));

    auto *strip = new SunkenStrip;
    auto *toggles = new QHBoxLayout(strip);
    toggles->setContentsMargins(Space::m, 6, Space::m, 6);
    toggles->setSpacing(Space::l);
    // The set of boxes is fixed here. follow() looks them up by raw value and changes only their
    // check marks.
    for (const ConnectedAppsRules::ServiceChoice &choice : facade.googleRow().services) {
        auto *box = new QCheckBox(choice.label);
        box->setObjectName(u"settings.connected.google.service."_s + choice.rawValue);
        box->setAccessibleName(choice.label);
        box->setFont(Typo::font(Typo::caption));
        // The raw value is copied into the handler, because `choice` refers to an element of a row
        // that is gone after the loop.
        connect(box, &QCheckBox::toggled, this,
            [this, raw = choice.rawValue](bool on) { m_facade.setGoogleServiceEnabled(raw, on); });
        toggles->addWidget(box);
        m_services.insert(choice.rawValue, box);
    }
    toggles->addStretch(1);
    stack->addWidget(strip);

    stack->addWidget(m_selectionWarning);
    stack->addWidget(new SymbolCaption(u"testtube.2"_s,
        u"Beta · Workspace access is limited to approved Google test users. Google expires test authorization "
        u"after 7 days, so reconnect may be required until verification passes."_s,
        Theme::inkTertiary));
    stack->addWidget(m_error);
    auto *reconnect = new QHBoxLayout(m_reconnectLine);
    reconnect->setContentsMargins(0, 0, 0, 0);
    reconnect->setSpacing(Space::s);
    reconnect->addWidget(new ThemedLabel(
        u"Access or workflow search changed — reconnect to apply it."_s, Typo::caption, Theme::accentText));
    reconnect->addWidget(m_reconnect);
    reconnect->addStretch(1);
    stack->addWidget(m_reconnectLine);
    m_unavailable->setWordWrap(true);
    m_unavailable->setObjectName(u"settings.connected.google.unavailable"_s);
    stack->addWidget(m_unavailable);

    // Connecting and reconnecting run the same facade call; the two buttons differ in when they
    // are shown and enabled.
    connect(m_connect, &QAbstractButton::clicked, &facade, &ConnectedAppsSettingsFacade::connectGoogle);
    connect(m_reconnect, &QAbstractButton::clicked, &facade, &ConnectedAppsSettingsFacade::connectGoogle);
    connect(m_actions->cancelButton(), &QAbstractButton::clicked, &facade, &ConnectedAppsSettingsFacade::cancelGoogle);
    connect(m_actions->disconnectButton(), &QAbstractButton::clicked, &facade,
        &ConnectedAppsSettingsFacade::disconnectGoogle);
    connect(&facade, &ConnectedAppsSettingsFacade::googleRowChanged, this, &GoogleSignInRow::follow);
    // Connecting to the signal delivers nothing by itself, so the first state is read here.
    follow();
}

GoogleSignInRow::~GoogleSignInRow() = default;

// Brings the whole section in line with one row read at the start, so that the widgets agree with
// each other even if the facade changes again afterwards.
void GoogleSignInRow::follow()
{
    using ConnectedAppsRules::GoogleStatusLine;
    const ConnectedAppsRules::GoogleRow row = m_facade.googleRow();
    m_status->set(row.title, row.symbol);
    showText(m_expired, row.expiredCaption);
    showText(m_summary, row.summary);

    m_actions->follow(row.action, row.cancel, row.disconnect);
    m_connect->setEnabled(row.connect.enabled);
    m_connect->setToolTip(row.connect.help);
    // The help text is given as the accessible description only while the button is disabled; an
    // enabled button has the description cleared. The tooltip carries it in both cases.
    m_connect->setAccessibleDescription(row.connect.enabled ? QString() : row.connect.help);

    for (const ConnectedAppsRules::ServiceChoice &choice : row.services) {
        if (QCheckBox *box = m_services.value(choice.rawValue)) {
            // setChecked() emits toggled when the mark changes, and that handler calls
            // setGoogleServiceEnabled(). Without the blocker, showing the facade's state would
            // write it back as if the user had clicked.
            const QSignalBlocker quiet(box);
            box->setChecked(choice.on);
        }
    }
    m_selectionWarning->setVisible(row.selectionWarning);
    m_error->setText(row.statusText);
    // statusLine holds a single value, so at most one of the error, reconnect and unavailable
    // lines is visible. The same statusText is put into both the error and the unavailable label;
    // which one is seen depends on that value.
    m_error->setVisible(row.statusLine == GoogleStatusLine::error);
    m_reconnectLine->setVisible(row.statusLine == GoogleStatusLine::reconnect);
    m_reconnect->setEnabled(row.reconnect.enabled);
    m_reconnect->setToolTip(row.reconnect.help);
    m_unavailable->setText(row.statusText);
    m_unavailable->setVisible(row.statusLine == GoogleStatusLine::unavailable);
}

} // namespace velmora

#include "moc_GoogleSignInRow.cpp"
