/*
 * Draws the card of clarifying questions and turns clicks and typing into answers. The answer
 * sheet decides what counts as picked: option clicks and text edits change it through toggle and
 * setOther, and both end in follow, which carries the sheet's state back to the option rows and
 * the two buttons. The constructor must build the question blocks and the actions row before its
 * first follow, because that call runs the updates the rows registered and uses both buttons.
 * Showing the card seeds the sheet, and submit reads the answers out of it for the resolve
 * callback.
 */
#include "Views/ClarificationCard.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/ClarificationAnswerSheet.h"
#include "Views/ThemedWidgets.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Pixels added per letter, not a percentage: a header of ten letters grows by about 7 pixels.
constexpr double clarificationChipTracking = 0.7;
constexpr double clarificationSelectedBorderOpacity = 0.45;

// A question's short header, upper-cased on a soft capsule.
class ClarificationHeaderChip final : public QWidget
{
public:
    ClarificationHeaderChip(const QString &header, QWidget *parent)
        : QWidget(parent)
        , m_shown(header.toUpper())
    {
        setAccessibleName(m_shown);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(shownFont());
        return { metrics.horizontalAdvance(m_shown) + 2 * Space::s, metrics.height() + 2 * Space::xxs };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        // A radius of half the height turns the short sides into half circles: a chip 20 pixels
        // high gets corners of 10.
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(capsule, Theme::accentSoft.resolve(this));
        painter.setFont(shownFont());
        painter.setPen(Theme::accentText.resolve(this));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_shown);
    }

private:
    // Shared by sizeHint and paintEvent. The text must be measured with the same letter spacing it
    // is drawn with, or the capsule would come out too narrow for it.
    static QFont shownFont()
    {
        QFont font = Typo::font(Typo::label);
        font.setLetterSpacing(QFont::AbsoluteSpacing, clarificationChipTracking);
        return font;
    }

    QString m_shown;
};

// One answer option: the whole row is the button. Its check state only mirrors the answers
// (set by the card after each change), so a click never flips it by itself.
class ClarificationOptionRow final : public QAbstractButton
{
public:
    ClarificationOptionRow(const ClarifyingQuestion::Option &option, bool multiSelect, QWidget *parent)
        : QAbstractButton(parent)
        , m_multiSelect(multiSelect)
    {
        // Without this, setChecked in showSelected would have no effect and the row could never
        // look selected.
        setCheckable(true);
        setAccessibleName(option.label);
        if (option.detail)
            setAccessibleDescription(*option.detail);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(Space::s, Space::xs, Space::s, Space::xs);
        row->setSpacing(Space::s);
        // Starts with the unselected symbol; the follow at the end of the card's constructor sets
        // it from the answers.
        m_indicator = new SymbolView(clarificationIndicatorSymbol(multiSelect, false), 13, Theme::inkTertiary, this);
        row->addWidget(m_indicator, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(Space::xxs);
        texts->addWidget(wrapping(new ThemedLabel(option.label, Typo::body, Theme::ink, this)));
        if (option.detail)
            texts->addWidget(wrapping(new ThemedLabel(*option.detail, Typo::caption, Theme::inkSecondary, this)));
        row->addLayout(texts, 1);
    }

    void showSelected(bool selected)
    {
        // setChecked does not pass through nextCheckState, so the empty override below holds back
        // clicks but not this call.
        setChecked(selected);
        m_indicator->setSymbol(
            clarificationIndicatorSymbol(m_multiSelect, selected), selected ? Theme::accent : Theme::inkTertiary);
        update();
    }

protected:
    // QAbstractButton calls this on a click before it emits clicked. Doing nothing here leaves the
    // old state in place until the card has changed the answers and calls showSelected.
    void nextCheckState() override { }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen one pixel wide is centred on its path, so the path is moved in by half a pixel. In
        // a row 200 pixels wide it runs from 0.5 to 199.5, and the stroke fills the outermost
        // pixels instead of being cut off at the edge. The corner radius shrinks by the same half
        // to stay parallel to the fill.
        const QRectF inner = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (isChecked()) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
            painter.fillPath(shape, Theme::accentTint.resolve(this));
        }
        QColor border = isChecked() ? Theme::accent.resolve(this) : Theme::hairline.resolve(this);
        // The factor scales the alpha the colour already has: an opaque accent ends at 0.45, one
        // with an alpha of 0.8 at 0.36.
        if (isChecked())
            border.setAlphaF(float(border.alphaF() * clarificationSelectedBorderOpacity));
        painter.setPen(QPen(border, 1));
        painter.drawRoundedRect(inner, Radius::s - 0.5, Radius::s - 0.5);
    }

private:
    static ThemedLabel *wrapping(ThemedLabel *label)
    {
        label->setWordWrap(true);
        // Clicks on the text belong to the row.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    }

    bool m_multiSelect;
    SymbolView *m_indicator;
};

// The borderless free-text line, its colours resolved for the window it is drawn in.
class ClarificationOtherField final : public QLineEdit
{
public:
    explicit ClarificationOtherField(QWidget *parent)
        : QLineEdit(parent)
    {
        setFrame(false);
        setFont(Typo::font(Typo::body));
        setPlaceholderText(ClarificationCard::tr("Something else…"));
        setAccessibleName(ClarificationCard::tr("Something else…"));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const QColor ink = Theme::ink.resolve(this);
        const QColor placeholder = Theme::inkTertiary.resolve(this);
        // The colours are resolved on each paint, so a changed theme shows with the next repaint.
        // The palette is written only when one of them differs, which keeps ordinary repaints free
        // of palette changes. For the base only the alpha counts, as it just has to let the card
        // show through.
        if (palette().color(QPalette::Text) != ink || palette().color(QPalette::PlaceholderText) != placeholder
            || palette().color(QPalette::Base).alpha() != 0) {
            QPalette own = palette();
            own.setColor(QPalette::Text, ink);
            own.setColor(QPalette::PlaceholderText, placeholder);
            own.setColor(QPalette::Base, Qt::transparent);
            setPalette(own);
        }
        // The base class takes its colours from the palette, so the palette has to be up to date
        // before this call.
        QLineEdit::paintEvent(event);
    }
};

// The outline around the free-text line.
class ClarificationOtherRow final : public QWidget
{
public:
    explicit ClarificationOtherRow(QWidget *parent)
        : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(Space::s, Space::xs, Space::s, Space::xs);
        row->setSpacing(Space::s);
        row->addWidget(new SymbolView(u"pencil"_s, 12, Theme::inkTertiary, this), 0, Qt::AlignVCenter);
        field = new ClarificationOtherField(this);
        row->addWidget(field, 1, Qt::AlignVCenter);
    }

    // Public so that the card can connect to its signals. The row owns it as its child.
    ClarificationOtherField *field;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::hairline.resolve(this), 1));
        // The same inset and radius as an option row's outline, so the free-text line matches the
        // options above it.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::s - 0.5, Radius::s - 0.5);
    }
};

} // namespace

ClarificationCard::ClarificationCard(
    PendingClarification pending, ResolveHandler onResolve, SkipHandler onSkip, QWidget *parent)
    : QWidget(parent)
    , m_pending(std::move(pending))
    , m_onResolve(std::move(onResolve))
    , m_onSkip(std::move(onSkip))
    , m_answers(std::make_unique<ClarificationAnswerSheet>())
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new CardModifier(Space::l, Radius::m, Theme::surface, this);
    outer->addWidget(card);

    auto *content = new QWidget(card);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(Space::l);
    stack->addWidget(header());
    for (const ClarifyingQuestion &question : std::as_const(m_pending.questions))
        stack->addWidget(questionBlock(question));
    stack->addWidget(new Hairline(false, false, content));
    stack->addWidget(actions());
    card->setContent(content);
    follow();
}

ClarificationCard::~ClarificationCard() = default;

QWidget *ClarificationCard::header()
{
    // Created under the card itself, as are the question blocks and the actions row; adding it to
    // the stack moves it under the content widget, which then owns it.
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::s);
    row->addWidget(new SymbolView(u"questionmark.bubble"_s, 13, Theme::accentText, header), 0, Qt::AlignVCenter);
    row->addWidget(new SectionLabel(tr("Before I answer"), header), 0, Qt::AlignVCenter);
    row->addStretch(1);
    return header;
}

QWidget *ClarificationCard::questionBlock(const ClarifyingQuestion &question)
{
    auto *block = new QWidget(this);
    auto *stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(Space::s);

    auto *chips = new QHBoxLayout;
    chips->setSpacing(Space::s);
    chips->addWidget(new ClarificationHeaderChip(question.header, block), 0, Qt::AlignVCenter);
    if (question.multiSelect)
        chips->addWidget(
            new ThemedLabel(tr("pick any"), Typo::caption, Theme::inkTertiary, block), 0, Qt::AlignVCenter);
    chips->addStretch(1);
    stack->addLayout(chips);

    auto *text = new ThemedLabel(question.question, Typo::bodyStrong, Theme::ink, block);
    text->setWordWrap(true);
    stack->addWidget(text);

    auto *options = new QVBoxLayout;
    options->setSpacing(Space::xs);
    for (const ClarifyingQuestion::Option &option : question.options) {
        auto *row = new ClarificationOptionRow(option, question.multiSelect, block);
        // The question and the option id are captured by value, so the connection does not rely on
        // the loop's references.
        connect(row, &QAbstractButton::clicked, this, [this, question, id = option.id] { toggle(question, id); });
        // The follower keeps a plain pointer to its row. This holds because the rows stay in the
        // card's widget tree as long as the card does. Code that removes a block earlier must drop
        // its followers too, or the next follow would call into a deleted row.
        m_followers.push_back([this, row, questionID = question.id, id = option.id] {
            row->showSelected(m_answers->isSelected(questionID, id));
        });
        options->addWidget(row);
    }
    auto *other = new ClarificationOtherRow(block);
    // textEdited reports the user's typing but not setText, so text put into the field by code
    // would not reach the answers.
    connect(other->field, &QLineEdit::textEdited, this,
        [this, question](const QString &text) { setOther(question, text); });
    connect(other->field, &QLineEdit::returnPressed, this, &ClarificationCard::submit);
    options->addWidget(other);
    stack->addLayout(options);
    return block;
}

QWidget *ClarificationCard::actions()
{
    auto *actions = new QWidget(this);
    auto *row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::s);
    m_skip = new StyledButton(PrimaryButtonStyle {}, tr("Answer anyway"), QString(), actions);
    m_skip->setToolTip(tr("Skip the questions and answer the original request as written."));
    // The handler is tested first because calling an empty std::function throws; without a handler
    // the click does nothing.
    connect(m_skip, &QAbstractButton::clicked, this, [this] {
        if (m_onSkip)
            m_onSkip();
    });
    m_continue = new StyledButton(PrimaryButtonStyle {}, tr("Continue"), QString(), actions);
    connect(m_continue, &QAbstractButton::clicked, this, &ClarificationCard::submit);
    row->addWidget(m_skip);
    row->addStretch(1);
    row->addWidget(m_continue);
    return actions;
}

void ClarificationCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs on each show, not just the first, so seed meets a sheet that may already hold answers,
    // and these have to outlast it.
    m_answers->seed(m_pending.questions);
}

void ClarificationCard::toggle(const ClarifyingQuestion &question, const QUuid &optionID)
{
    m_answers->toggle(question, optionID);
    // Refreshes all rows, not only the clicked one, so a row whose state changed along with it, as
    // with radios, is brought in line too.
    follow();
}

void ClarificationCard::setOther(const ClarifyingQuestion &question, const QString &text)
{
    m_answers->setOther(question.id, text);
    // An edit can change whether anything counts as answered, and with it which button is offered,
    // so the buttons are checked again on each one.
    follow();
}

void ClarificationCard::submit()
{
    if (m_onResolve)
        m_onResolve(m_answers->submission(m_pending.questions));
}

void ClarificationCard::follow()
{
    for (const auto &follower : m_followers)
        follower();
    const bool answered = m_answers->anyAnswered();
    // One of the two carries Ctrl+Return: the skip until something is answered, then Continue.
    const QKeySequence commandReturn(Qt::CTRL | Qt::Key_Return);
    // Both branches are wrapped in ButtonStyle because the conditional needs one common type for
    // the two styles.
    m_skip->setButtonStyle(answered ? ButtonStyle(QuietButtonStyle {}) : ButtonStyle(PrimaryButtonStyle {}));
    // If both buttons were visible and held the same keys, Qt would treat the shortcut as
    // ambiguous and click neither. With a first pick, answered turns true: the skip goes quiet and
    // gives up the keys, and Continue takes them and appears. When the last answer is taken back,
    // all four steps reverse.
    m_skip->setShortcut(answered ? QKeySequence() : commandReturn);
    m_continue->setShortcut(answered ? commandReturn : QKeySequence());
    m_continue->setVisible(answered);
}

} // namespace velmora

#include "moc_ClarificationCard.cpp"
