/*
 * Asks for a rating of the first call and, once one is given, for an optional note and e-mail
 * address. The facade holds the choice; the widgets do not decide it. A rating click passes
 * through choose to followChoice, which sets the checked button, Send's state and the visibility
 * of the optional fields, then fits the sheet's height. Send hands note and address to the facade
 * and closes the sheet if it takes them, and Return goes the same way through the Send button.
 */
#include "Views/FirstMeetingFeedbackSheet.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/FirstMeetingFeedbackFacade.h"
#include "Presentation/Presentation.h"
#include "Views/DecisionSheetParts.h"
#include "Views/FixedWidthSheet.h"
#include "Views/SettingsTextField.h"
#include "Views/ThemedWidgets.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Choice = FirstMeetingFeedbackFacade::Choice;

// The padding leaves 420 - 2 * 22 = 376 for content; with a gap of 10 the two ratings get about
// 183 each.
constexpr int sheetWidth = 420;
constexpr int sheetPadding = 22;
constexpr int blockSpacing = 18;
constexpr int fieldHeight = 34;
// The fade of the optional fields as a rating is first chosen.
constexpr MotionToken ratingChange { QEasingCurve::OutQuad, 150 };

StyledButton *ratingButton(const QString &title, const QString &symbol, const QString &identifier)
{
    auto *button = new StyledButton(QuietButtonStyle { true }, title, identifier);
    button->setLabelParts({ .leadingSymbol = symbol, .leadingSide = 14, .font = Typo::bodyStrong, .spacing = 6 });
    // Checked is the selected state assistive tools read; the click itself only chooses.
    button->setCheckable(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The height follows the label font, so a larger font is not cut off.
    button->setMinimumHeight(QFontMetrics(Typo::font(Typo::bodyStrong)).height() + 2 * Space::s + 2 * Space::xs);
    return button;
}

} // namespace

FirstMeetingFeedbackSheet::FirstMeetingFeedbackSheet(Presentation &presentation, QWidget *parent)
    : QDialog(parent)
    , m_facade(new FirstMeetingFeedbackFacade(presentation.store(), this))
    , m_fade(new QVariantAnimation(this))
{
    setObjectName(u"feedback.firstMeeting.sheet"_s);
    setWindowTitle(tr("How did that go?"));
    setModal(true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    column->setSpacing(blockSpacing);

    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(new ThemedLabel(tr("How did that go?"), Typo::title, Theme::ink));
    auto *lead = new ThemedLabel(
        tr("Your first call with Brindove just ended. One tap tells us more than any download number."), Typo::callout,
        Theme::inkSecondary);
    lead->setWordWrap(true);
    header->addWidget(lead);
    column->addLayout(header);

    auto *ratings = new QHBoxLayout;
    ratings->setSpacing(10);
    m_worked = ratingButton(tr("It worked"), u"hand.thumbsup"_s, u"feedback.firstMeeting.worked"_s);
    m_didNotWork = ratingButton(tr("It didn't"), u"hand.thumbsdown"_s, u"feedback.firstMeeting.didNotWork"_s);
    ratings->addWidget(m_worked, 1);
    ratings->addWidget(m_didNotWork, 1);
    column->addLayout(ratings);

    m_details = new QWidget;
    auto *details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(10);
    auto *note = new SheetTextEditor(QString(), u"feedback.firstMeeting.note"_s, tr("What happened?"));
    note->setLineRange(2, 4);
    m_note = note->editor();
    m_note->setPlaceholderText(tr("What happened? (optional)"));
    // The sheet's height is fixed, so it has to be fitted again as the note grows or shrinks.
    connect(note, &SheetTextEditor::heightChanged, this, [this] { fitSheetToWidth(this, sheetWidth); });
    details->addWidget(note);
    auto *email = new SettingsTextField(tr("Email, if you're open to a follow-up (optional)"), Typo::body,
        Theme::surfaceSunken, fieldHeight, u"feedback.firstMeeting.email"_s, tr("Email"));
    m_email = email->lineEdit();
    details->addWidget(email);
    auto *attached = new ThemedLabel(
        tr("Nothing else is attached — no transcript, no audio, no meeting name."), Typo::caption, Theme::inkSecondary);
    attached->setWordWrap(true);
    details->addWidget(attached);
    column->addWidget(m_details);

    auto *buttons = new QHBoxLayout;
    auto *notNow = new StyledButton(QuietButtonStyle { false }, tr("Not now"), u"feedback.firstMeeting.notNow"_s);
    m_send = new StyledButton(PrimaryButtonStyle {}, tr("Send"), u"feedback.firstMeeting.send"_s);
    buttons->addWidget(notNow, 0, Qt::AlignVCenter);
    buttons->addStretch();
    buttons->addWidget(m_send, 0, Qt::AlignVCenter);
    column->addLayout(buttons);

    // Made disabled, so the fields draw without it until followChoice starts a fade.
    auto *opacity = new QGraphicsOpacityEffect(m_details);
    opacity->setEnabled(false);
    m_details->setGraphicsEffect(opacity);
    m_fade->setDuration(ratingChange.durationMs);
    m_fade->setEasingCurve(ratingChange.curve);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    connect(m_fade, &QVariantAnimation::valueChanged, opacity,
        [opacity](const QVariant &value) { opacity->setOpacity(value.toDouble()); });
    // Drawn without the effect once faded in, so the fields paint and take input as usual.
    connect(m_fade, &QVariantAnimation::finished, opacity, [opacity] { opacity->setEnabled(false); });

    // A click toggles a checkable button; the choice, not the toggle, decides what stays checked.
    for (const auto &[button, own] :
        { std::pair { m_worked, Choice::worked }, std::pair { m_didNotWork, Choice::didNotWork } })
        connect(button, &QAbstractButton::clicked, this, [this, own] {
            m_facade->choose(own);
            // Called directly as well as through choiceChanged: a click on the rating already
            // chosen unchecks the button, and the choice may not change then, so no signal can be
            // counted on to check it again.
            followChoice();
        });
    connect(m_facade, &FirstMeetingFeedbackFacade::choiceChanged, this, &FirstMeetingFeedbackSheet::followChoice);
    connect(notNow, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_send, &QAbstractButton::clicked, this, &FirstMeetingFeedbackSheet::send);

    // Puts the widgets in line with the facade before the first showing.
    followChoice();
    m_worked->setFocus();
}

FirstMeetingFeedbackSheet::~FirstMeetingFeedbackSheet() = default;

void FirstMeetingFeedbackSheet::followChoice()
{
    const Choice choice = m_facade->choice();
    for (const auto &[button, own] :
        { std::pair { m_worked, Choice::worked }, std::pair { m_didNotWork, Choice::didNotWork } }) {
        const bool chosen = choice == own;
        button->setChecked(chosen);
        // The two styles are different types, so both are wrapped in ButtonStyle to give the
        // conditional one type.
        button->setButtonStyle(chosen ? ButtonStyle(PrimaryButtonStyle {}) : ButtonStyle(QuietButtonStyle { true }));
    }
    m_send->setEnabled(m_facade->canSend());
    const bool showDetails = choice != Choice::none;
    // isVisibleTo asks whether the fields would show along with the sheet, which works before the
    // sheet is on screen, when isVisible is false for everything in it. On the first call the
    // fields have not been hidden yet, so a choice of none hides them here.
    if (showDetails != m_details->isVisibleTo(this)) {
        m_details->setVisible(showDetails);
        // Only a sheet on screen fades; a picture of it shows the fields at once.
        if (showDetails && isVisible() && !Motion::reduceMotion()) {
            // The effect goes on before the fade starts and is turned off by the finished handler.
            m_details->graphicsEffect()->setEnabled(true);
            m_fade->start();
        }
    }
    // Comes after the visibility change, because the fields alter the height the content needs.
    fitSheetToWidth(this, sheetWidth);
}

void FirstMeetingFeedbackSheet::send()
{
    // Dismissed at once: the upload runs on in the store, whether or not the network answers.
    if (m_facade->send(m_note->toPlainText(), m_email->text()))
        accept();
}

void FirstMeetingFeedbackSheet::keyPressEvent(QKeyEvent *event)
{
    // Return is Send's, and does nothing while Send cannot act; the note field keeps its own.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_send->isEnabled())
            m_send->click();
        // Returning in either case keeps the key from QDialog, which would use it for a default
        // button.
        return;
    }
    QDialog::keyPressEvent(event);
}

void FirstMeetingFeedbackSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Fills the whole sheet with the theme's canvas colour, resolved for this widget at each
    // paint, so a change of appearance shows at the next repaint.
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

} // namespace velmora

#include "moc_FirstMeetingFeedbackSheet.cpp"
