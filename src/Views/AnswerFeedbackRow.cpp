/*
 * Draws the rating row for one archived exchange and sends what the user chooses back to the
 * store. The rating is not copied here: follow() derives the whole look from the answers' history
 * and the open state of the note editor, and the history's notifier runs it again after a change.
 * The thumbs and the Save button write through recordAnswerFeedback(), while the note button
 * changes only the row's own state. Two flags span those calls: m_writingNote says whether the
 * editor is open, and m_keepsDraft says whether its text must survive the next opening. Two
 * private widgets serve the row, a chromeless button and a text field that sets its own height.
 */
#include "Views/AnswerFeedbackRow.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/AnswerControlsText.h"
#include "Presentation/AnswerFacade.h"
#include "Views/NoticeCard.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using AnswerFeedbackText::Rating;

constexpr int thumbSide = 11;
constexpr FontToken noteButtonFont { 10, QFont::Normal };
constexpr FontToken noteTextFont { 10, QFont::Normal };
constexpr FontToken noteFieldFont { 11, QFont::Normal };

// A button with no chrome of its own: a symbol, or a text, in one colour token.
class FeedbackPlainButton final : public QAbstractButton
{
public:
    // The fixed size policy makes sizeHint() the real size, so both show methods call
    // updateGeometry() when the content changes. Focus comes by Tab only, so a click does not
    // bring up the focus ring.
    FeedbackPlainButton(const QString &identifier, QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(identifier);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // A non-empty symbol is what puts the button in symbol mode: sizeHint() and paintEvent() both
    // test m_symbol before they look at the text.
    void showSymbol(const QString &symbol, DynamicColor color)
    {
        m_symbol = symbol;
        m_color = color;
        updateGeometry();
        update();
    }
    // Clearing the symbol switches the button to text mode; otherwise the old symbol would go on
    // being sized and drawn instead of the text.
    void showText(const QString &text, DynamicColor color)
    {
        m_symbol.clear();
        m_color = color;
        setText(text);
        setAccessibleName(text);
        updateGeometry();
        update();
    }
    const QString &symbol() const { return m_symbol; }

    QSize sizeHint() const override
    {
        // A symbol of side 11 gets a square of 15, so paintEvent() puts its corner at (2, 2).
        if (!m_symbol.isEmpty())
            return { thumbSide + 4, thumbSide + 4 };
        // Measured with the font paintEvent() uses. Rounding up before the spare 2 is added keeps
        // fractional advances from being cut: a text 41.3 wide asks for 42 + 2 = 44.
        const QFontMetricsF metrics(Typo::font(noteButtonFont));
        return { int(std::ceil(metrics.horizontalAdvance(text()))) + 2, int(std::ceil(metrics.height())) + 2 };
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = m_color.resolve(this);
        if (!m_symbol.isEmpty()) {
            const QPointF corner((width() - thumbSide) / 2.0, (height() - thumbSide) / 2.0);
            painter.drawPixmap(corner, Icons::tinted(m_symbol, thumbSide, color, devicePixelRatioF()));
        } else {
            painter.setFont(Typo::font(noteButtonFont));
            painter.setPen(color);
            painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
        }
        if (hasFocus()) {
            painter.setPen(QPen(Theme::accent.resolve(this), 1.5));
            painter.setBrush(Qt::NoBrush);
            // The inset is half the pen's width of 1.5, so the whole stroke of the focus ring
            // stays inside the widget.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
        }
    }

private:
    QString m_symbol;
    DynamicColor m_color = Theme::inkTertiary;
};

// The note editor's text: it grows with its text from one line to four, then scrolls. Its
// rounded border is the card it sits on.
class FeedbackNoteField final : public QPlainTextEdit
{
public:
    explicit FeedbackNoteField(QWidget *parent)
        : QPlainTextEdit(parent)
    {
        setObjectName(u"answer.feedback.noteField"_s);
        setAccessibleName(AnswerFeedbackText::notePlaceholder());
        setPlaceholderText(AnswerFeedbackText::notePlaceholder());
        setFont(Typo::font(noteFieldFont));
        setFrameShape(QFrame::NoFrame);
        setTabChangesFocus(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Typing that adds or removes a line changes the document's size and so refits the height.
        // A change of width can wrap the text anew, and resizeEvent() covers that case.
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitLines(); });
        fitLines();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The base class lays the text out for the new width first; counting before that would use
        // the old wrapping.
        QPlainTextEdit::resizeEvent(event);
        fitLines();
    }
    void paintEvent(QPaintEvent *event) override
    {
        // Over the card's fill.
        followFieldTokens(this);
        QPlainTextEdit::paintEvent(event);
    }

private:
    static constexpr int maximumLines = 4;

    // The wrapped lines the text takes, between one and four.
    void fitLines()
    {
        int lines = 0;
        // Counts visual lines, not paragraphs: a paragraph wrapped onto three lines adds 3. A
        // block without a layout, or not laid out yet, still counts as one.
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
        // Decided before the clamp, because afterwards the count can no longer exceed the maximum.
        // Six lines turn the scroll bar on and then give a field four lines high.
        setVerticalScrollBarPolicy(lines > maximumLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        lines = std::clamp(lines, 1, maximumLines);
        const int height = lines * QFontMetrics(font()).lineSpacing() + int(std::ceil(2 * document()->documentMargin()))
            + 2 * frameWidth();
        // setFixedHeight() leads back here through resizeEvent(); skipping an unchanged height
        // ends that loop.
        if (height != this->height())
            setFixedHeight(height);
    }
};

} // namespace

// Builds every widget once, and later changes only alter their look and visibility. The note field
// is typed as a plain text edit in the class because its real type is private to this source file.
AnswerFeedbackRow::AnswerFeedbackRow(AnswerFacade &answers, const QUuid &exchangeID, QWidget *parent)
    : QWidget(parent)
    , m_answers(answers)
    , m_exchangeID(exchangeID)
    , m_note(new ThemedLabel({}, noteTextFont, Theme::inkSecondary, this))
    , m_editor(new QWidget(this))
    , m_noteField(new FeedbackNoteField(m_editor))
    , m_save(new StyledButton(
          QuietButtonStyle { true }, AnswerFeedbackText::saveTitle(), u"answer.feedback.save"_s, m_editor))
{
    setObjectName(u"answer.feedback"_s);
    setAccessibleName(u"Rate this answer"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, Space::m, 0, 0);
    column->setSpacing(Space::xs);

    auto *thumbs = new QHBoxLayout;
    thumbs->setContentsMargins(0, 0, 0, 0);
    thumbs->setSpacing(Space::xs);
    const QList<AnswerFeedbackText::ThumbLook> looks = AnswerFeedbackText::thumbs();
    // m_thumbs has two slots, hence the bound, which follow() repeats so that it touches only
    // slots filled here. The captured index is looked up again in thumbs() on a click, so that
    // list must keep its order between calls.
    for (int index = 0; index < 2 && index < looks.size(); ++index) {
        auto *thumb = new FeedbackPlainButton(looks[index].identifier, this);
        thumb->setToolTip(looks[index].help);
        thumb->setAccessibleName(looks[index].accessibleName);
        connect(thumb, &QAbstractButton::clicked, this, [this, index] { tapThumb(index); });
        thumbs->addWidget(thumb, 0, Qt::AlignVCenter);
        m_thumbs[index] = thumb;
    }
    auto *noteButton = new FeedbackPlainButton(u"answer.feedback.note"_s, this);
    connect(noteButton, &QAbstractButton::clicked, this, &AnswerFeedbackRow::toggleNoteEditor);
    thumbs->addWidget(noteButton, 0, Qt::AlignVCenter);
    m_noteButton = noteButton;
    thumbs->addStretch();
    column->addLayout(thumbs);

    m_note->setObjectName(u"answer.feedback.noteText"_s);
    m_note->setWordWrap(true);
    column->addWidget(m_note);

    auto *editor = new QHBoxLayout(m_editor);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(Space::xs);
    auto *fieldCard = new NoticeCard(Theme::surface, Theme::hairlineStrong, 1.0, Radius::s, m_editor);
    auto *fieldFrame = new QVBoxLayout(fieldCard);
    fieldFrame->setContentsMargins(Space::xxs, 1, Space::xxs, 1);
    // The field was created under m_editor in the initialiser list, before this card existed, so
    // it changes parent here.
    m_noteField->setParent(fieldCard);
    fieldFrame->addWidget(m_noteField);
    editor->addWidget(fieldCard, 1, Qt::AlignVCenter);
    m_save->setLabelParts({ .font = FontToken { 10, QFont::Normal } });
    connect(m_save, &QAbstractButton::clicked, this, &AnswerFeedbackRow::saveNote);
    editor->addWidget(m_save, 0, Qt::AlignVCenter);
    column->addWidget(m_editor);

    // A notifier reports later changes only, so the direct call below sets the first state. The
    // notifier is kept in m_notifiers because dropping it would end the subscription.
    m_notifiers << m_answers.bindableHistory().addNotifier([this] { follow(); });
    follow();
}

AnswerFeedbackRow::~AnswerFeedbackRow() = default;

// Can run at any time and any number of times, since it works out everything afresh. It leaves the
// note field's text alone, so a history change while the user types does not lose the draft.
void AnswerFeedbackRow::follow()
{
    const AnswerFeedbackText::RowLook look
        = AnswerFeedbackText::rowLook(AnswerFeedbackText::feedbackOf(m_answers.history(), m_exchangeID), m_writingNote);
    const QList<AnswerFeedbackText::ThumbLook> looks = AnswerFeedbackText::thumbs();
    for (int index = 0; index < 2 && index < looks.size(); ++index) {
        const bool selected = look.selected(looks[index].rating);
        // The cast holds because the constructor puts nothing but FeedbackPlainButton objects in
        // m_thumbs and m_noteButton.
        static_cast<FeedbackPlainButton *>(m_thumbs[index])
            ->showSymbol(selected ? looks[index].selectedSymbol : looks[index].hollowSymbol,
                selected ? Theme::accentText : Theme::inkTertiary);
    }
    m_noteButton->setVisible(look.showsNoteButton);
    if (look.showsNoteButton)
        static_cast<FeedbackPlainButton *>(m_noteButton)->showText(look.noteButtonTitle, Theme::inkTertiary);
    m_note->setText(look.note);
    m_note->setVisible(!look.note.isEmpty());
    m_editor->setVisible(look.showsEditor);
    m_save->setEnabled(look.canSave);
    m_save->setToolTip(look.saveToolTip);
}

// Works out the new feedback from the one stored at the moment of the tap, and does not redraw:
// the history's notifier brings the result back through follow().
void AnswerFeedbackRow::tapThumb(int index)
{
    const QList<AnswerFeedbackText::ThumbLook> looks = AnswerFeedbackText::thumbs();
    if (index < 0 || index >= looks.size())
        return;
    const std::optional<AnswerFeedback> current = AnswerFeedbackText::feedbackOf(m_answers.history(), m_exchangeID);
    m_answers.recordAnswerFeedback(
        AnswerFeedbackText::afterThumb(current, looks[index].rating, QDateTime::currentDateTimeUtc()), m_exchangeID);
}

void AnswerFeedbackRow::toggleNoteEditor()
{
    // An opening starts from the stored note unless the last closing left a draft; closing this
    // way keeps what was typed for the next opening.
    if (m_writingNote) {
        // Only saveNote() clears this flag. Open, type "ok", close, and the next opening skips the
        // reload below, so "ok" is still there.
        m_keepsDraft = true;
    } else if (!m_keepsDraft) {
        const std::optional<AnswerFeedback> current = AnswerFeedbackText::feedbackOf(m_answers.history(), m_exchangeID);
        // An answer with no feedback, or with feedback but no note, opens an empty field.
        m_noteField->setPlainText(current && current->note ? *current->note : QString());
    }
    // Flipped before follow(), which passes the flag on to decide whether the editor shows. The
    // focus request comes last, when the field is already visible.
    m_writingNote = !m_writingNote;
    follow();
    if (m_writingNote)
        m_noteField->setFocus();
}

void AnswerFeedbackRow::saveNote()
{
    const std::optional<AnswerFeedback> current = AnswerFeedbackText::feedbackOf(m_answers.history(), m_exchangeID);
    const std::optional<AnswerFeedback> saved
        = AnswerFeedbackText::afterSave(current, m_noteField->toPlainText(), QDateTime::currentDateTimeUtc());
    // With nothing to save the method leaves early, so the editor stays open with its text. The
    // check is needed here because this method can be called without the Save button.
    if (!saved)
        return;
    m_answers.recordAnswerFeedback(saved, m_exchangeID);
    m_writingNote = false;
    m_keepsDraft = false;
    // A follow() run by the history's notifier during the record still saw the editor as open, so
    // the row is refreshed once more with the flags down.
    follow();
}

} // namespace velmora

#include "moc_AnswerFeedbackRow.cpp"
