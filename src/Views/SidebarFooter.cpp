/*
 * Builds a bar of status chip, account control and settings button and keeps it in step with the
 * recording and account facades. The facade signals wired in the constructor lead to follow(),
 * which reads the current values again, so no handler needs to know what changed.
 * SidebarFooterRules picks the chip, the account control and their texts from those values, and
 * follow() applies the result to the widgets. Clicks go outwards: to the account facade, to a
 * sign-in sheet over the window, or to the window's own settings action.
 */
#include "Views/SidebarFooter.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/AccountFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecordingFacade.h"
#include "Presentation/SidebarFooterRules.h"
#include "Views/SignInSheet.h"
#include "Views/ThemedWidgets.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace sidebarFooterDetail {

constexpr FontToken chipFont { Typo::caption.size, QFont::Medium };

// The status chip's capsule: a surface fill inside a hairline.
class ChipCapsule final : public QWidget
{
public:
    explicit ChipCapsule(QWidget *parent)
        : QWidget(parent)
    { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 1-wide pen is centred on its path, so the half-pixel inset keeps the whole stroke
        // inside the widget. At 80 by 24 the frame is 79 by 23 and the radius 11.5, which makes
        // both ends full half circles.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = frame.height() / 2;
        QPainterPath path;
        path.addRoundedRect(frame, radius, radius);
        painter.fillPath(path, Theme::surface.resolve(this));
        painter.setPen(QPen(Theme::hairline.resolve(this), 1));
        painter.drawPath(path);
    }
};

} // namespace sidebarFooterDetail

using namespace sidebarFooterDetail;

// Members are initialised in declaration order, so m_chip must stay declared ahead of the dots and
// the text that take it as their parent.
SidebarFooter::SidebarFooter(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_chip(new ChipCapsule(this))
    , m_cautionDot(new StatusDot(Theme::amber, false, 7, m_chip))
    , m_dangerDot(new StatusDot(Theme::danger, false, 7, m_chip))
    , m_chipText(new ThemedLabel(QString(), chipFont, Theme::inkSecondary, m_chip))
    , m_signIn(new StyledButton(IconButtonStyle { 28 }, u"Sign in"_s, u"home.footer.signIn"_s, this))
    , m_account(new StyledButton(IconButtonStyle { 28 }, QString(), u"home.footer.account"_s, this))
    , m_menu(new QMenu(this))
    , m_settings(new StyledButton(IconButtonStyle { 28 }, u"Settings"_s, u"home.footer.settings"_s, this))
{
    setObjectName(u"home.footer"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::s);

    m_chip->setObjectName(u"home.footer.status"_s);
    auto *chip = new QHBoxLayout(m_chip);
    chip->setContentsMargins(Space::s, 5, Space::s, 5);
    chip->setSpacing(Space::xs);
    // Both dots sit in the row and follow() shows one of them; a hidden widget takes no room in a
    // layout, so the text does not shift.
    chip->addWidget(m_cautionDot, 0, Qt::AlignVCenter);
    chip->addWidget(m_dangerDot, 0, Qt::AlignVCenter);
    m_chipText->setTextFormat(Qt::PlainText);
    chip->addWidget(m_chipText, 0, Qt::AlignVCenter);
    row->addWidget(m_chip, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_signIn->setSymbol(u"person.crop.circle"_s);
    connect(m_signIn, &QAbstractButton::clicked, this, &SidebarFooter::presentSignIn);
    row->addWidget(m_signIn, 0, Qt::AlignVCenter);

    m_account->setSymbol(u"person.crop.circle.badge.checkmark"_s);
    m_menu->setObjectName(u"home.footer.accountMenu"_s);
    m_menu->setToolTipsVisible(true);
    // A disabled action serves as the menu's heading; follow() gives it its text.
    m_menuTitle = m_menu->addAction(QString());
    m_menuTitle->setEnabled(false);
    m_menuTitle->setFont(Typo::font(Typo::caption));
    m_menu->addSeparator();
    m_signOut = m_menu->addAction(u"Sign out"_s);
    m_signOut->setObjectName(u"home.footer.signOut"_s);
    // A refusal shows as the store's error.
    connect(m_signOut, &QAction::triggered, this, [this] { m_presentation.account().signOut(); });
    connect(m_account, &QAbstractButton::clicked, this,
        [this] { m_menu->popup(m_account->mapToGlobal(QPoint(0, m_account->height()))); });
    row->addWidget(m_account, 0, Qt::AlignVCenter);

    m_settings->setSymbol(u"gearshape"_s);
    m_settings->setToolTip(SidebarFooterRules::settingsHelp());
    connect(m_settings, &QAbstractButton::clicked, this, &SidebarFooter::openSettings);
    row->addWidget(m_settings, 0, Qt::AlignVCenter);

    RecordingFacade &recording = presentation.recording();
    AccountFacade &account = presentation.account();
    connect(&recording, &RecordingFacade::phaseChanged, this, &SidebarFooter::follow);
    connect(&recording, &RecordingFacade::isLiveChanged, this, &SidebarFooter::follow);
    connect(&account, &AccountFacade::signedInChanged, this, &SidebarFooter::follow);
    connect(&account, &AccountFacade::emailChanged, this, &SidebarFooter::follow);
    connect(&account, &AccountFacade::accountBackendAvailableChanged, this, &SidebarFooter::follow);
    // The signals report changes only, so the starting state has to be read once here.
    follow();
}

SidebarFooter::~SidebarFooter() = default;

void SidebarFooter::setAccountAvailable(std::optional<bool> available)
{
    m_accountAvailable = available;
    follow();
}

SignInSheet *SidebarFooter::signInSheet() const
{
    // The pointer clears itself when the sheet is destroyed, and the cast of a null pointer is
    // null.
    return qobject_cast<SignInSheet *>(m_sheet.data());
}

bool SidebarFooter::chipShowsDanger() const
{
    // Asks for the dot's own hidden flag rather than isVisible(), so the answer does not depend on
    // the window being on screen. While the chip is hidden the flag is left from the last chip.
    return !m_dangerDot->isHidden();
}

void SidebarFooter::follow()
{
    const RecordingFacade &recording = m_presentation.recording();
    const AccountFacade &account = m_presentation.account();

    const std::optional<SidebarFooterRules::StatusChip> chip = SidebarFooterRules::statusChip(recording.phase());
    m_chip->setVisible(chip.has_value());
    if (chip) {
        m_chipText->setText(chip->text);
        const bool danger = chip->tone == SidebarFooterRules::ChipTone::danger;
        m_dangerDot->setVisible(danger);
        m_cautionDot->setVisible(!danger);
    }

    // One value is compared with both buttons, so at most one of them shows, and a result that is
    // neither hides both.
    const SidebarFooterRules::AccountControl control
        = SidebarFooterRules::accountControl(m_accountAvailable, account.accountBackendAvailable(), account.signedIn());
    m_signIn->setVisible(control == SidebarFooterRules::AccountControl::signIn);
    m_signIn->setToolTip(SidebarFooterRules::signInHelp(recording.isLive()));
    m_account->setVisible(control == SidebarFooterRules::AccountControl::accountMenu);
    const QString email = account.email();
    m_account->setAccessibleName(SidebarFooterRules::accountAccessibleName(email));
    m_account->setToolTip(SidebarFooterRules::accountHelp(email));
    m_menuTitle->setText(SidebarFooterRules::accountMenuTitle(email));
}

void SidebarFooter::presentSignIn()
{
    // A second click while the sheet exists does nothing. WA_DeleteOnClose below is what empties
    // m_sheet again; without it a closed sheet would live on and block later clicks.
    if (m_sheet)
        return;
    // Opened from the bar: no known address, no returning-user hint, no provider error.
    auto *sheet = new SignInSheet(m_presentation, std::nullopt, std::nullopt, std::nullopt, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = sheet;
    sheet->open();
}

// Finds the action by object name among the window's descendants; in a window without one the
// click has no effect.
void SidebarFooter::openSettings()
{
    // The window's own Settings item: the one way the menu, its shortcut and the tray open it.
    if (QAction *settings = window()->findChild<QAction *>(u"main.menu.settings"_s))
        settings->trigger();
}

} // namespace velmora

#include "moc_SidebarFooter.cpp"
