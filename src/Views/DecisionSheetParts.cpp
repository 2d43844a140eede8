/*
 * Supplies the layouts, the presenter and the two custom controls that the decision sheets are put
 * together from. The layout helpers hand back layouts for the caller to fill or nest, while the
 * presenter returns a function that compares the store's open token with the sheet on screen and
 * swaps sheets when they differ. The text editor measures its document and fixes its own height,
 * then signals so that the sheet around it can refit. The status picker ties button order to value
 * order and reports clicks, not selections made by code. Both controls paint the same rounded card
 * behind their children.
 */
#include "Views/DecisionSheetParts.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/DecisionSheetText.h"
#include "Views/ThemedWidgets.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QButtonGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The picker's full height. A segment asks for 4 less, 28 - 4 = 24, which leaves room for the
// row's 2 px margin above and below.
constexpr int segmentHeight = 28;

void paintCard(QWidget *widget, DynamicColor fill)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(widget->rect()), Radius::s, Radius::s);
    painter.fillPath(card, fill.resolve(widget));
    painter.setPen(QPen(Theme::hairline.resolve(widget), 1));
    painter.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::s, Radius::s);
}

// The editor inside the card, in the window's ink over a clear base.
class SheetPlainText final : public QPlainTextEdit
{
public:
    explicit SheetPlainText(QWidget *parent)
        : QPlainTextEdit(parent)
    { }

protected:
    // The tokens are applied to the editor and its viewport before the base class draws, so they
    // are in place for this same paint.
    void paintEvent(QPaintEvent *event) override
    {
        followFieldTokens(this);
        followFieldTokens(viewport());
        QPlainTextEdit::paintEvent(event);
    }
};

// One segment: the selected one raised on the surface in ink, the others in secondary ink.
class Segment final : public QAbstractButton
{
public:
    Segment(const QString &title, QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(title);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(Typo::font(Typo::body));
        // Makes Qt repaint the segment when the pointer enters or leaves; without it the
        // `underMouse()` fill could appear late or linger.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        return { fontMetrics().horizontalAdvance(text()) + 2 * Space::m, segmentHeight - 4 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // Selection is tested before hover, so the selected segment looks the same with the
        // pointer over it.
        if (isChecked()) {
            QPainterPath path;
            path.addRoundedRect(shape, Radius::s - 2, Radius::s - 2);
            painter.fillPath(path, Theme::surface.resolve(this));
            painter.setPen(QPen(Theme::hairlineStrong.resolve(this), 1));
            painter.drawPath(path);
        } else if (underMouse()) {
            QPainterPath path;
            path.addRoundedRect(shape, Radius::s - 2, Radius::s - 2);
            painter.fillPath(path, Theme::surfaceHover.resolve(this));
        }
        // The focus ring lies 1 px inside the segment's shape with a radius 1 smaller, so the two
        // curves stay parallel and the ring does not cover the selected outline.
        if (hasFocus()) {
            painter.setPen(QPen(Theme::accent.resolve(this), 1.5));
            painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), Radius::s - 3, Radius::s - 3);
        }
        painter.setPen((isChecked() ? Theme::ink : Theme::inkSecondary).resolve(this));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

// Passing `sheet` to the layout installs it there, so the sheet owns the column and callers only
// add to it.
QVBoxLayout *DecisionSheetParts::frame(QWidget *sheet)
{
    auto *column = new QVBoxLayout(sheet);
    column->setSpacing(Space::l);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    return column;
}

// The returned layout has no parent yet. The caller must add it to a layout installed on a widget,
// which then becomes the parent of both labels.
QVBoxLayout *DecisionSheetParts::header(const QString &heading, const QString &explanation)
{
    auto *header = new QVBoxLayout;
    header->setSpacing(Space::xs);
    auto *title = new ThemedLabel(heading, Typo::title, Theme::ink);
    title->setObjectName(u"sheet.heading"_s);
    header->addWidget(title);
    auto *caption = new ThemedLabel(explanation, Typo::caption, Theme::inkSecondary);
    caption->setObjectName(u"sheet.explanation"_s);
    caption->setWordWrap(true);
    header->addWidget(caption);
    return header;
}

QVBoxLayout *DecisionSheetParts::labelled(const QString &label, QWidget *control)
{
    auto *field = new QVBoxLayout;
    field->setSpacing(Space::xs);
    field->addWidget(new SectionLabel(label));
    field->addWidget(control);
    return field;
}

// The shown sheet and its token live in shared state, because the returned function is copied into
// each connection and all copies must see the same sheet. With the sheet for token 4 up, an
// `open()` of 4 changes nothing, 5 closes it and makes a new one, and no token just closes it.
std::function<void()> DecisionSheetParts::presentWhileOpen(
    QWidget *host, std::function<std::optional<quint64>()> open, std::function<QDialog *(quint64 token)> make)
{
    struct Shown
    {
        // Turns null by itself if the sheet is deleted elsewhere, for example with its host, so
        // the next call sees no sheet instead of a dangling pointer.
        QPointer<QDialog> sheet;
        quint64 token = 0;
    };
    auto shown = std::make_shared<Shown>();
    std::function<void()> follow = [host, shown, open = std::move(open), make = std::move(make)] {
        const std::optional<quint64> token = open();
        // An empty optional compares unequal to every number, 0 included, so this one test covers
        // both a different token and none.
        if (shown->sheet && token != shown->token) {
            QDialog *closing = shown->sheet.data();
            // Cleared before `hide()`, so a nested call does not close the same sheet twice.
            // Deletion is deferred because the sheet's own click or close handler may have led
            // here and still has to return.
            shown->sheet = nullptr;
            closing->hide();
            closing->deleteLater();
        }
        if (token && !shown->sheet) {
            shown->token = *token;
            shown->sheet = make(*token);
            // The `Qt::Dialog` flag keeps the sheet a window of its own; `setParent()` without
            // flags would embed it in the host.
            shown->sheet->setParent(host, Qt::Dialog);
            shown->sheet->setWindowModality(Qt::WindowModal);
            shown->sheet->open();
        }
    };
    // Shows a sheet at once for something that was already open before the caller connected any
    // signal.
    follow();
    return follow;
}

SheetTextEditor::SheetTextEditor(
    const QString &text, const QString &identifier, const QString &accessibleName, QWidget *parent)
    : QWidget(parent)
    , m_editor(new SheetPlainText(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
    layout->addWidget(m_editor);
    m_editor->setObjectName(identifier);
    m_editor->setAccessibleName(accessibleName);
    m_editor->setFont(Typo::font(Typo::body));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setAutoFillBackground(false);
    m_editor->viewport()->setAutoFillBackground(false);
    // Tab moves on to the next control of the sheet instead of typing a tab character.
    m_editor->setTabChangesFocus(true);
    m_editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->document()->setDocumentMargin(0);
    m_editor->setPlainText(text);
    // Focus given to the card goes to the editor inside it.
    setFocusProxy(m_editor);
    // Connected after the text is set, so the opening text is measured by the direct `fit()` call
    // below.
    connect(m_editor->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
        [this] { fit(); });
    fit();
}

SheetTextEditor::~SheetTextEditor() = default;

void SheetTextEditor::paintEvent(QPaintEvent *)
{
    paintCard(this, Theme::surfaceSunken);
}

// `minimum` must not exceed `maximum`, because `fit()` passes the resulting heights to
// `std::clamp`, which requires that order.
void SheetTextEditor::setLineRange(int minimum, int maximum)
{
    m_lines = std::pair { minimum, maximum };
    fit();
}

// Height is lines times line spacing, plus 4, rounded up, plus the card's padding of `Space::s`
// above and below. With a spacing of 17, 3 lines give 3 * 17 + 4 = 55 plus padding, while 10 lines
// give 174 plus padding and are cut to the default maximum of 120, where the editor scrolls. Line
// limits go through the same formula, so a limit of 3 lines fits exactly 3.
void SheetTextEditor::fit()
{
    // A plain text layout counts lines; the card follows them within its range.
    const QFontMetricsF metrics(m_editor->font());
    const double lines = std::max(1.0, m_editor->document()->documentLayout()->documentSize().height());
    const double content = lines * metrics.lineSpacing() + 4;
    const auto linesHigh = [&](int count) { return int(std::ceil(count * metrics.lineSpacing() + 4)) + 2 * Space::s; };
    const int minimum = m_lines ? linesHigh(m_lines->first) : DecisionSheetParts::multiLineMinimum;
    const int maximum = m_lines ? linesHigh(m_lines->second) : DecisionSheetParts::multiLineMaximum;
    const int height = std::clamp(int(std::ceil(content)) + 2 * Space::s, minimum, maximum);
    // The signal is sent only for a real change. A refit of the sheet that leads back here with
    // the same height therefore stops instead of looping.
    if (height != minimumHeight() || height != maximumHeight()) {
        setFixedHeight(height);
        Q_EMIT heightChanged();
    }
}

StatusSegments::StatusSegments(const QStringList &values, const QString &selected, const QString &identifier,
    const QString &accessibleName, QWidget *parent)
    : QWidget(parent)
    , m_values(values)
    , m_group(new QButtonGroup(this))
{
    setObjectName(identifier);
    setAccessibleName(accessibleName);
    setFixedHeight(segmentHeight);
    // Not exclusive: a status outside the list selects nothing until the user picks.
    m_group->setExclusive(false);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    // Buttons join the group in the order of `m_values`. The click handler, `selection()` and
    // `setSelection()` all rely on a button's index being its value's index.
    for (const QString &value : values) {
        auto *segment = new Segment(DecisionSheetText::statusTitle(value), this);
        segment->setObjectName(identifier + u'.' + value);
        m_group->addButton(segment);
        row->addWidget(segment);
    }
    // In a non-exclusive group, clicking the selected segment unchecks it. `setSelection()` checks
    // it again and clears the others before `picked` goes out, so listeners find the picker
    // already settled.
    connect(m_group, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *button) {
        const QString value = m_values.value(m_group->buttons().indexOf(button));
        setSelection(value);
        Q_EMIT picked(value);
    });
    setSelection(selected);
}

StatusSegments::~StatusSegments() = default;

QString StatusSegments::selection() const
{
    const QList<QAbstractButton *> buttons = m_group->buttons();
    for (qsizetype index = 0; index < buttons.size(); ++index)
        if (buttons.at(index)->isChecked())
            return m_values.at(index);
    return {};
}

// A value that matches no segment clears them all. Nothing is emitted, so code can set the
// selection without it counting as the user's pick.
void StatusSegments::setSelection(const QString &value)
{
    const QList<QAbstractButton *> buttons = m_group->buttons();
    for (qsizetype index = 0; index < buttons.size(); ++index) {
        const bool selected = m_values.at(index) == value;
        buttons.at(index)->setChecked(selected);
        // The raised look says nothing to a screen reader, so the selected state is also given as
        // text.
        buttons.at(index)->setAccessibleDescription(selected ? u"selected"_s : QString());
    }
    update();
}

QList<QAbstractButton *> StatusSegments::segments() const
{
    return m_group->buttons();
}

void StatusSegments::paintEvent(QPaintEvent *)
{
    paintCard(this, Theme::surfaceSunken);
}

} // namespace velmora

#include "moc_DecisionSheetParts.cpp"
