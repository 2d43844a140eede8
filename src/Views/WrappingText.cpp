#include "Views/WrappingText.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velmora {

namespace {

// A width a text of its own asks for: about a sentence, never the whole of a long token.
constexpr int preferredCharacters = 60;

} // namespace

WrappingText::WrappingText(
    const QString &text, const FontToken &font, DynamicColor color, bool selectable, QWidget *parent)
    : QTextEdit(parent)
    , m_color(color)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFont(Typo::font(font));
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    viewport()->setAutoFillBackground(false);
    QPalette own = palette();
    own.setColor(QPalette::Base, Qt::transparent);
    setPalette(own);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (selectable) {
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    } else {
        // A caption inside a button: the clicks are the button's.
        setTextInteractionFlags(Qt::NoTextInteraction);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
        viewport()->setCursor(Qt::ArrowCursor);
    }
    setText(text);
}

WrappingText::~WrappingText() = default;

void WrappingText::setText(const QString &text)
{
    if (text == m_text && !document()->isEmpty())
        return;
    m_text = text;
    setPlainText(text);
    m_measured.reset();
    updateGeometry();
}

int WrappingText::heightForWidth(int width) const
{
    if (m_measured && m_measured->first == width)
        return m_measured->second;
    const int frame = 2 * frameWidth();
    const std::unique_ptr<QTextDocument> measure(document()->clone());
    measure->setTextWidth(std::max(1, width - frame));
    const int height = int(std::ceil(measure->size().height())) + frame;
    m_measured = std::pair { width, height };
    return height;
}

QSize WrappingText::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int ideal = int(std::ceil(document()->idealWidth())) + 2 * frameWidth();
    const int width = std::min(ideal, metrics.averageCharWidth() * preferredCharacters);
    return { width, heightForWidth(width > 0 ? width : metrics.averageCharWidth()) };
}

QSize WrappingText::minimumSizeHint() const
{
    // One character wide: any column can hold it.
    const QFontMetrics metrics(font());
    return { metrics.averageCharWidth(), metrics.lineSpacing() };
}

void WrappingText::paintEvent(QPaintEvent *event)
{
    // Resolved at paint time against this window's scheme, as the themed labels do.
    const QColor resolved = m_color.resolve(this);
    if (palette().color(QPalette::Text) != resolved) {
        QPalette own = palette();
        own.setColor(QPalette::Text, resolved);
        setPalette(own);
    }
    QTextEdit::paintEvent(event);
}

void WrappingText::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    // A new width may take another number of lines: the layout asks again.
    if (height() != heightForWidth(width()))
        updateGeometry();
}

} // namespace velmora

#include "moc_WrappingText.cpp"
