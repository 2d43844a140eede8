/*
 * Shows three kinds of notice, an error toast, a performance banner and a blocking overlay, each a
 * view of state held in a facade. Every widget subscribes to the facade's bindable properties and
 * has a follow() that rereads all it needs and sets texts and visibility. Buttons mostly just call
 * the facade: a notice goes away when the property changes and follow() runs, not because the
 * click hides it. The constructors end with a call to follow(), since notifiers report only later
 * changes. The stored notifiers end the subscriptions when the widget is destroyed.
 */
#include "WindowNotices.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/EngineFacade.h"
#include "Presentation/ErrorRecovery.h"
#include "Presentation/NoticesFacade.h"
#include "Presentation/Presentation.h"
#include "Views/NoticeCard.h"
#include "Views/ThemedWidgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QStandardPaths>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Builds the small close button shared by the toast and the banner. It shows only a symbol, so the
// tooltip gives its name in words. Connecting the click is left to the caller.
StyledButton *dismissButton(const QString &name, const QString &identifier, QWidget *parent)
{
    auto *button = new StyledButton(IconButtonStyle { 22 }, name, identifier, parent);
    button->setSymbol(u"xmark"_s);
    button->setToolTip(name);
    return button;
}

} // namespace

// The error toast

ErrorToast::ErrorToast(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_notices(presentation.notices())
    , m_card(new NoticeCard(Theme::surface, Theme::danger, 0.25, Radius::m, this))
    , m_message(new ThemedLabel({}, Typo::callout, Theme::ink, m_card))
    , m_openSettings(new StyledButton(QuietButtonStyle { true }, u"Open Settings"_s, u"error.openSettings"_s, m_card))
{
    setObjectName(u"error.toast"_s);
    m_card->setMaximumWidth(maximumCardWidth);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(Space::xxl, Space::s, Space::xxl, Space::s);
    // Stretches rather than an alignment, so the card's wrapped message gets its full height.
    outer->addStretch();
    // The card has the only stretch factor, so it takes the width first, up to its maximum, and
    // the spacers share what is left. With 800 available the card gets 520 and each side 140.
    outer->addWidget(m_card, 100);
    outer->addStretch();

    auto *row = new QHBoxLayout(m_card);
    row->setContentsMargins(Space::l, Space::m, Space::l, Space::m);
    row->setSpacing(Space::s);
    row->addWidget(new SymbolView(u"exclamationmark.triangle.fill"_s, 13, Theme::danger, m_card), 0, Qt::AlignTop);
    m_message->setWordWrap(true);
    m_message->setObjectName(u"error.message"_s);
    // The message is the only item in the row that stretches, which keeps the buttons at the right
    // edge. Top alignment holds icon and buttons at the first line when the text wraps.
    row->addWidget(m_message, 1, Qt::AlignTop);
    row->addSpacing(Space::s);
    row->addWidget(m_openSettings, 0, Qt::AlignTop);
    StyledButton *dismiss = dismissButton(u"Dismiss error"_s, u"error.dismiss"_s, m_card);
    row->addWidget(dismiss, 0, Qt::AlignTop);
    softShadow(m_card, 0.1);

    connect(dismiss, &QAbstractButton::clicked, &m_notices, &NoticesFacade::dismissError);
    // The first entry is the program and the rest are its arguments. It is started detached, so it
    // keeps running if this application quits.
    connect(m_openSettings, &QAbstractButton::clicked, this, [this] {
        // A fixed program and panel name; nothing of the message reaches the command.
        if (!m_settingsCommand.isEmpty())
            QProcess::startDetached(m_settingsCommand.first(), m_settingsCommand.mid(1));
    });
    // The notifier must be kept in a member: destroying it ends the subscription, which also stops
    // the lambda from using a toast that is gone.
    m_notifier = m_notices.bindableLastError().addNotifier([this] { follow(); });
    follow();
}

ErrorToast::~ErrorToast() = default;

QString ErrorToast::message() const
{
    return m_message->text();
}

bool ErrorToast::offersSettings() const
{
    // Answers from the stored command, not from the button's visibility, which would also depend
    // on whether the parent widgets are shown.
    return !m_settingsCommand.isEmpty();
}

void ErrorToast::follow()
{
    const QString error = m_notices.lastError();
    m_message->setText(error);
    // The full message is repeated as a tooltip.
    m_message->setToolTip(error);
    // Cleared first, so an error that is not about a permission cannot keep the command of the one
    // before.
    m_settingsCommand.clear();
    // The shortcut needs three things: the error maps to a permission, that permission has a
    // settings command, and the command's program is found on this system. The empty check has to
    // come before first(), which needs at least one entry.
    if (const std::optional<PermissionPrompt::Kind> kind = ErrorRecovery::permissionKind(error)) {
        const QStringList command = ErrorRecovery::settingsCommand(*kind);
        if (!command.isEmpty() && !QStandardPaths::findExecutable(command.first()).isEmpty())
            m_settingsCommand = command;
    }
    m_openSettings->setVisible(!m_settingsCommand.isEmpty());
    // An empty error text is what hides the toast.
    setVisible(!error.isEmpty());
}

// The performance banner

TranscriptionPerformanceBanner::TranscriptionPerformanceBanner(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_engine(presentation.engine())
    , m_message(new ThemedLabel({}, Typo::caption, Theme::ink, this))
    , m_remedy(new StyledButton(QuietButtonStyle { true }, {}, u"performance.remedy"_s, this))
{
    setObjectName(u"performance.banner"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
    row->setSpacing(Space::s);
    row->addWidget(new SymbolView(u"speedometer"_s, 13, Theme::accent, this), 0, Qt::AlignTop);
    m_message->setWordWrap(true);
    row->addWidget(m_message, 1, Qt::AlignTop);
    row->addSpacing(Space::s);
    row->addWidget(m_remedy, 0, Qt::AlignTop);
    StyledButton *dismiss = dismissButton(u"Dismiss performance recommendation"_s, u"performance.dismiss"_s, this);
    row->addWidget(dismiss, 0, Qt::AlignTop);
    connect(m_remedy, &QAbstractButton::clicked, &m_engine, &EngineFacade::performPerformanceNoticeAction);
    connect(dismiss, &QAbstractButton::clicked, &m_engine, &EngineFacade::dismissPerformanceNotice);
    // The three properties can change separately, so each one triggers a full refresh. The order
    // of the changes does not matter, because the last refresh sees the final values.
    m_notifiers << m_engine.bindableHasPerformanceNotice().addNotifier([this] { follow(); })
                << m_engine.bindablePerformanceMessage().addNotifier([this] { follow(); })
                << m_engine.bindablePerformanceActionLabel().addNotifier([this] { follow(); });
    follow();
}

TranscriptionPerformanceBanner::~TranscriptionPerformanceBanner() = default;

void TranscriptionPerformanceBanner::follow()
{
    m_message->setText(m_engine.performanceMessage());
    const QString remedy = m_engine.performanceActionLabel();
    // The button is built without a label, so its text and accessible name are both set here
    // whenever the advice changes.
    m_remedy->setText(remedy);
    m_remedy->setAccessibleName(remedy);
    // Advice without an action label still shows its message and the dismiss button, only without
    // the remedy.
    m_remedy->setVisible(!remedy.isEmpty());
    // A new label can change the button's preferred width, so the layout is told to measure it
    // again.
    m_remedy->updateGeometry();
    // Visibility follows the notice flag and not the text, so an empty message alone does not hide
    // the banner.
    setVisible(m_engine.hasPerformanceNotice());
}

void TranscriptionPerformanceBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), Radius::m, Radius::m);
    // The colour is resolved on each paint, so a repaint after a theme change uses the new
    // appearance.
    painter.fillPath(shape, Theme::accentSoft.resolve(this));
}

// The mandatory information overlay

MandatoryInformationOverlay::MandatoryInformationOverlay(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_notices(presentation.notices())
    , m_card(new NoticeCard(Theme::surface, Theme::hairlineStrong, 1.0, Radius::l, this))
    , m_message(new ThemedLabel({}, Typo::body, Theme::inkSecondary, m_card))
    , m_acknowledge(new StyledButton(PrimaryButtonStyle {}, u"Acknowledge"_s, u"mandatory.acknowledge"_s, m_card))
{
    setObjectName(u"mandatory.overlay"_s);
    // Lets the overlay itself take focus, for example after a click on the scrim, so that it still
    // receives the Return key.
    setFocusPolicy(Qt::StrongFocus);
    m_card->setFixedWidth(420);
    m_card->setAccessibleName(u"Mandatory information"_s);
    auto *centre = new QVBoxLayout(this);
    centre->addStretch();
    centre->addWidget(m_card, 0, Qt::AlignHCenter);
    centre->addStretch();

    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    column->setSpacing(Space::m);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(Space::s);
    heading->addWidget(new SymbolView(u"exclamationmark.shield.fill"_s, 15, Theme::ink, m_card));
    heading->addWidget(new ThemedLabel(u"Information required"_s, Typo::headline, Theme::ink, m_card), 1);
    column->addLayout(heading);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    actions->addWidget(m_acknowledge);
    column->addLayout(actions);
    softShadow(m_card, 0.1);

    connect(m_acknowledge, &QAbstractButton::clicked, &m_notices, &NoticesFacade::acknowledgeMandatoryNotice);
    // No layout of the parent is relied on to size the overlay, so it watches the parent's resize
    // events and copies the size itself.
    if (parent)
        parent->installEventFilter(this);
    // Both properties lead to the same refresh, so it does not matter whether the message or the
    // flag changes first.
    m_notifiers << m_notices.bindableHasMandatoryNotice().addNotifier([this] { follow(); })
                << m_notices.bindableMandatoryNoticeMessage().addNotifier([this] { follow(); });
    follow();
}

MandatoryInformationOverlay::~MandatoryInformationOverlay() = default;

void MandatoryInformationOverlay::follow()
{
    m_message->setText(m_notices.mandatoryNoticeMessage());
    const bool shown = m_notices.hasMandatoryNotice();
    setVisible(shown);
    if (shown) {
        // The event filter reports only later resizes, so the current size is copied each time the
        // notice is shown.
        if (parentWidget())
            setGeometry(parentWidget()->rect());
        // Brings the overlay above siblings that were added or raised after it, which would
        // otherwise stay uncovered.
        raise();
        // Moves the keyboard focus away from the covered content and onto the card's single
        // action.
        m_acknowledge->setFocus(Qt::OtherFocusReason);
    }
}

bool MandatoryInformationOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The parent already has its new size when this event arrives, so its rectangle can be copied
    // directly. The event is only observed: the base class result is returned, and the parent
    // still handles the resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void MandatoryInformationOverlay::keyPressEvent(QKeyEvent *event)
{
    // The card's default action: Return anywhere on the overlay acknowledges.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Goes through the button's click(), so the keyboard takes the same path as the mouse. Key
        // presses that a focused child leaves unhandled also travel up to this method. Return and
        // Enter are separate keys in Qt, the latter usually on the keypad.
        m_acknowledge->click();
        return;
    }
    // Other keys get no special treatment, so Escape does not acknowledge the notice.
    QWidget::keyPressEvent(event);
}

void MandatoryInformationOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A black scrim with an alpha of 81, since 0.32 * 255 is 81.6 and the conversion cuts off the
    // fraction. It covers the whole overlay, and the card, being a child widget, is painted on
    // top.
    painter.fillRect(rect(), QColor(0, 0, 0, int(0.32 * 255)));
}

} // namespace velmora

#include "moc_WindowNotices.cpp"
