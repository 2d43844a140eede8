/*
 * Turns streamed Markdown into a `QTextDocument` and paints its code surfaces, quote bars and
 * rules beneath the text. showAnswer() lets the block stream tell which answer blocks changed, and
 * replaceFrom() cuts the document at the first of them and inserts the rest through
 * insertStyled(). m_paragraphs links the two sides: it holds the number of document paragraphs per
 * answer block, so it must match what insertStyled() really inserts. Chrome is not stored as
 * rectangles; marks in the character formats are read back by chromeWithin() at paint time. The
 * widget does not scroll but reports the height its text needs.
 */
#include "AnswerTextView.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Models/AI/MarkdownInline.h"
#include "Presentation/AnswerAttributed.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>
#include <numeric>

namespace velmora {

using namespace AnswerAttributed;

namespace {

// The chrome marks ride on the character formats.
constexpr int quoteBarProperty = QTextFormat::UserProperty + 1;
// The three ids must differ and stay above `UserProperty`, where Qt's own format properties do not
// reach.
constexpr int surfaceProperty = QTextFormat::UserProperty + 2;
constexpr int ruleProperty = QTextFormat::UserProperty + 3;

// Bold wins over semibold when a font asks for both. Also used to measure text in environment(),
// so the widths computed there match the glyphs drawn.
QFont qtFont(const Font &font)
{
    const QFont::Weight weight = font.bold      ? QFont::Bold
        : font.weight == Font::Weight::semibold ? QFont::DemiBold
                                                : QFont::Normal;
    // Linux has no rounded system design: the standard one stands in.
    const bool fixed = font.design == Font::Design::monospaced || font.design == Font::Design::monospacedDigits;
    QFont result = Typo::font(
        FontToken { font.size, weight, fixed ? FontToken::Design::monospaced : FontToken::Design::standard });
    result.setItalic(font.italic);
    return result;
}

// Gives a fixed colour for the widget's present appearance. The result is baked into the
// document's formats, which is why a palette change has to rebuild the text. A run with no colour
// token gets the plain ink.
QColor tokenColor(ColorToken token, const QWidget *widget)
{
    switch (token) {
    case ColorToken::ink:
        return Theme::ink.resolve(widget);
    case ColorToken::inkSecondary:
        return Theme::inkSecondary.resolve(widget);
    case ColorToken::inkTertiary:
        return Theme::inkTertiary.resolve(widget);
    case ColorToken::accent:
        return Theme::accent.resolve(widget);
    case ColorToken::none:
        break;
    }
    return Theme::ink.resolve(widget);
}

// A mark is set only when it applies, since `boolProperty` reads a missing property as false.
QTextCharFormat charFormat(const Attributes &attributes, const QWidget *widget)
{
    QTextCharFormat format;
    if (attributes.font)
        format.setFont(qtFont(*attributes.font), QTextCharFormat::FontPropertiesAll);
    format.setForeground(tokenColor(attributes.color, widget));
    if (attributes.link) {
        format.setAnchor(true);
        format.setAnchorHref(*attributes.link);
    }
    // Comes after setFont(), which with `FontPropertiesAll` also writes the font's own underline
    // setting and would otherwise overrule this one.
    format.setFontUnderline(attributes.underline);
    if (attributes.quoteBar)
        format.setProperty(quoteBarProperty, true);
    if (attributes.surface)
        format.setProperty(surfaceProperty, true);
    if (attributes.rule)
        format.setProperty(ruleProperty, true);
    return format;
}

// Maps one paragraph style onto a Qt block format; without a style the block keeps Qt's defaults.
QTextBlockFormat blockFormat(const std::optional<Paragraph> &paragraph)
{
    QTextBlockFormat format;
    if (!paragraph)
        return format;
    format.setLineHeight(paragraph->lineSpacing, QTextBlockFormat::LineDistanceHeight);
    format.setLeftMargin(paragraph->headIndent);
    // Qt measures the text indent from the left margin, while firstLineHeadIndent counts from the
    // edge. With headIndent 20 and firstLineHeadIndent 0 the margin is 20 and the indent -20, so
    // the first line starts at 0 and the wrapped lines hang at 20.
    format.setTextIndent(paragraph->firstLineHeadIndent - paragraph->headIndent);
    format.setTopMargin(paragraph->spacingBefore);
    QList<QTextOption::Tab> tabs;
    for (const double stop : paragraph->tabStops)
        tabs.append(QTextOption::Tab(stop, QTextOption::LeftTab));
    format.setTabPositions(tabs);
    return format;
}

Environment environment()
{
    return { double(Space::xs), double(Space::s), double(Space::m),
        [](const QString &text, const Font &font) { return QFontMetricsF(qtFont(font)).horizontalAdvance(text); } };
}

} // namespace

AnswerTextView::AnswerTextView(QWidget *parent)
    : QTextBrowser(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    // With both switches off the browser neither navigates nor opens anything by itself; a click
    // only emits anchorClicked, which the handler below filters.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    // No margin and no frame, so the document's height is the height the widget has to report.
    document()->setDocumentMargin(0);
    // Without this, each streamed replacement would be recorded in the undo history.
    document()->setUndoRedoEnabled(false);
    // Past a paragraph's last tab stop a tab moves on by a small step, not Qt's 80 px: a list
    // marker wider than its column ("10.", "[ ]") pushes its text only as far as it must.
    QTextOption option = document()->defaultTextOption();
    option.setTabStopDistance(Space::xs);
    document()->setDefaultTextOption(option);
    // The opener is looked up at the click, so it may be set or changed after construction. A
    // click does nothing while there is no opener or when the target is not an openable one.
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        if (m_opener && MarkdownInline::isOpenableTarget(url.toString()))
            m_opener(url);
    });
}

AnswerTextView::~AnswerTextView() = default;

void AnswerTextView::setLinkOpener(std::function<void(const QUrl &)> opener)
{
    m_opener = std::move(opener);
}

// A new scale restyles from block 0, because font sizes and indents are baked into the blocks
// already inserted.
void AnswerTextView::showAnswer(const QString &markdown, double scale)
{
    const qsizetype before = m_stream.blocks().size();
    qsizetype first = m_stream.update(markdown);
    if (scale != m_scale) {
        m_scale = scale;
        first = 0;
    }
    // The old block count matters when the text gets shorter. If five blocks become three and
    // those three are unchanged, first is 3 and equals the new size, yet two stale blocks still
    // have to be removed; comparing with before catches that.
    if (first == m_stream.blocks().size() && first == before)
        return;
    replaceFrom(first);
}

// Replaces the document from firstBlock to its end. firstBlock must not exceed the number of
// entries in m_paragraphs, which describe the document as it stands before this call.
void AnswerTextView::replaceFrom(qsizetype firstBlock)
{
    // Read before the edit, because removing text moves the cursor positions along with it.
    const QTextCursor shown = textCursor();
    const int anchor = shown.anchor();
    const int position = shown.position();

    QTextDocument *doc = document();
    // Answer blocks and document paragraphs are counted separately. With m_paragraphs { 1, 3, 2 }
    // and firstBlock 2, four paragraphs stay and number 3 is the last of them.
    const int keptParagraphs = std::accumulate(m_paragraphs.cbegin(), m_paragraphs.cbegin() + firstBlock, 0);
    QTextCursor cursor(doc);
    // Groups the removals and insertions into one change, so the layout answers once at
    // endEditBlock().
    cursor.beginEditBlock();
    if (keptParagraphs == 0) {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        // An emptied document still has one paragraph with its old formats. They are cleared here,
        // and the first answer block then moves into that paragraph.
        cursor.setBlockFormat(QTextBlockFormat());
        cursor.setCharFormat(QTextCharFormat());
    } else {
        // From the end of the last kept paragraph: the line feed before the first new block goes too.
        cursor.setPosition(doc->findBlockByNumber(keptParagraphs - 1).position()
            + doc->findBlockByNumber(keptParagraphs - 1).length() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    m_paragraphs.resize(firstBlock);
    const Environment env = environment();
    for (qsizetype i = firstBlock; i < m_stream.blocks().size(); ++i) {
        const StyledText styled = block(m_stream.blocks()[i], m_scale, env);
        insertStyled(cursor, styled, i == 0);
        // insertStyled() makes one paragraph for the start of the block and one more for each line
        // feed, so "a\nb" counts as 2. Should the two disagree, the next partial replacement would
        // cut in the wrong place.
        m_paragraphs.append(int(styled.text.count(u'\n')) + 1);
    }
    cursor.endEditBlock();

    // The selection stays when it still fits the new text.
    const int end = doc->characterCount() - 1;
    if (std::max(anchor, position) <= end && anchor != position) {
        QTextCursor restored(doc);
        // The anchor is set first and the position second, which keeps the direction in which the
        // selection was dragged.
        restored.setPosition(anchor);
        restored.setPosition(position, QTextCursor::KeepAnchor);
        setTextCursor(restored);
    }
    updateGeometry();
    viewport()->update();
}

// Inserts one answer block at the cursor. The runs must be in text order and must not overlap;
// text between them goes in with a default format. Line feeds never reach the document as
// characters, they become paragraph breaks.
void AnswerTextView::insertStyled(QTextCursor &cursor, const StyledText &styled, bool firstInDocument)
{
    // Each paragraph takes the paragraph style of its first run.
    auto paragraphAt = [&](qsizetype index) {
        // The first run that ends past the index and has a paragraph style wins, so an index that
        // falls between two runs takes the style of the later one.
        for (const Run &run : styled.runs) {
            if (run.start + run.length > index && run.attributes.paragraph)
                return run.attributes.paragraph;
        }
        return std::optional<Paragraph>();
    };
    // An empty paragraph has no fragment: its block's character format carries its chrome mark.
    const QTextCharFormat leading = styled.runs.isEmpty() || styled.runs.first().start > 0
        ? QTextCharFormat()
        : charFormat(styled.runs.first().attributes, this);
    // The first block fills the paragraph an empty document already has; insertBlock() here would
    // leave a blank paragraph above the answer.
    if (firstInDocument) {
        cursor.setBlockFormat(blockFormat(paragraphAt(0)));
        cursor.setBlockCharFormat(leading);
    } else {
        cursor.insertBlock(blockFormat(paragraphAt(0)), leading);
    }

    // Inserts the text between from and to in one format. For "ab\ncd" it inserts "ab", starts a
    // paragraph, goes on at 3 and inserts "cd".
    auto insertPiece = [&](qsizetype from, qsizetype to, const QTextCharFormat &format) {
        qsizetype at = from;
        while (at < to) {
            // The search runs over the whole text, so a line feed at or beyond the end of this
            // piece is ignored and left to a later piece.
            qsizetype lineFeed = styled.text.indexOf(u'\n', at);
            if (lineFeed >= to)
                lineFeed = -1;
            const qsizetype stop = lineFeed < 0 ? to : lineFeed;
            if (stop > at)
                cursor.insertText(styled.text.sliced(at, stop - at), format);
            if (lineFeed >= 0) {
                // The run's format goes along as the new paragraph's character format, so a blank
                // line inside a code block still has its surface mark although it holds no text.
                cursor.insertBlock(blockFormat(paragraphAt(lineFeed + 1)), format);
                at = lineFeed + 1;
            } else {
                at = stop;
            }
        }
    };
    qsizetype at = 0;
    for (const Run &run : styled.runs) {
        insertPiece(at, run.start, QTextCharFormat());
        insertPiece(run.start, run.start + run.length, charFormat(run.attributes, this));
        at = run.start + run.length;
    }
    insertPiece(at, styled.text.size(), QTextCharFormat());
}

QList<AnswerTextView::Chrome> AnswerTextView::blockChrome() const
{
    return chromeWithin(std::nullopt);
}

QList<AnswerTextView::Chrome> AnswerTextView::blockChrome(const QRectF &region) const
{
    return chromeWithin(region);
}

// Walks the paragraphs from top to bottom and collects chrome in viewport coordinates; without a
// region it covers the whole document. Neighbouring paragraphs with a surface mark grow one shared
// rectangle, which is closed by the first paragraph without the mark.
QList<AnswerTextView::Chrome> AnswerTextView::chromeWithin(const std::optional<QRectF> &region) const
{
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    QList<Chrome> surfaces;
    QList<Chrome> bars;
    QList<Chrome> rules;
    std::optional<QRectF> surface;
    auto endSurface = [&] {
        if (surface)
            surfaces.append({ Chrome::Kind::surface, surface->adjusted(-Space::s, -Space::xs, Space::s, Space::xs) });
        surface.reset();
    };
    const QTextDocument *doc = document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        const QPointF origin = layout->position() + offset;
        // Outside the painted region only a code surface that reaches into it matters: a paint
        // costs what is shown, not the whole answer.
        if (region) {
            const QRectF bounds = layout->boundingRect().translated(origin);
            if (bounds.bottom() < region->top() || bounds.top() > region->bottom()) {
                // An empty paragraph has its mark on the block's character format, any other on
                // its first fragment, so both places are checked.
                const bool surfaceBlock = block.charFormat().boolProperty(surfaceProperty)
                    || (!block.begin().atEnd() && block.begin().fragment().charFormat().boolProperty(surfaceProperty));
                if (!surfaceBlock) {
                    endSurface();
                    // Paragraphs come in downward order, so after the first unmarked one below the
                    // region nothing further down can reach into it.
                    if (bounds.top() > region->bottom())
                        break;
                    continue;
                }
                // Lines outside the region still count towards an open surface. Its rounded
                // corners and full width then stay where they belong, whichever part is being
                // repainted.
                for (int l = 0; l < layout->lineCount(); ++l) {
                    const QRectF rect = layout->lineAt(l).naturalTextRect().translated(origin);
                    surface = surface ? surface->united(rect) : rect;
                }
                continue;
            }
        }
        bool inSurface = false;
        // A length of 1 means only the separator: the fragment loop below finds nothing, so the
        // blank line is added here. Without it a blank line at the edge of a code block would fall
        // outside the surface.
        if (block.length() == 1 && block.charFormat().boolProperty(surfaceProperty) && layout->lineCount() > 0) {
            const QRectF rect = layout->lineAt(0).naturalTextRect().translated(origin);
            surface = surface ? surface->united(rect) : rect;
            inSurface = true;
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const bool isSurface = format.boolProperty(surfaceProperty);
            const bool isBar = format.boolProperty(quoteBarProperty);
            const bool isRule = format.boolProperty(ruleProperty);
            if (!isSurface && !isBar && !isRule)
                continue;
            const int start = fragment.position() - block.position();
            const int end = start + fragment.length();
            for (int l = 0; l < layout->lineCount(); ++l) {
                const QTextLine line = layout->lineAt(l);
                // Both ranges are half-open and relative to the paragraph. For a fragment from 10
                // to 20, a line covering 0 to 10 is skipped and one covering 10 to 30 counts.
                if (line.textStart() >= end || line.textStart() + line.textLength() <= start)
                    continue;
                const QRectF rect = line.naturalTextRect().translated(origin);
                if (isSurface) {
                    // A code block's surface spans every one of its lines, the longest included.
                    surface = surface ? surface->united(rect) : rect;
                    inSurface = true;
                }
                if (isBar)
                    bars.append({ Chrome::Kind::quoteBar, QRectF(rect.left(), rect.top(), 2.5, rect.height()) });
                if (isRule)
                    rules.append(
                        { Chrome::Kind::rule, QRectF(rect.left(), rect.center().y(), viewport()->width(), 1) });
            }
        }
        if (!inSurface)
            endSurface();
    }
    endSurface();
    // The order is the drawing order: surfaces lie lowest, with bars and rules on top.
    return surfaces + bars + rules;
}

void AnswerTextView::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (const Chrome &chrome : chromeWithin(QRectF(event->rect()))) {
            switch (chrome.kind) {
            case Chrome::Kind::surface:
                painter.setBrush(Theme::surface.resolve(this));
                painter.drawRoundedRect(chrome.rect, Radius::s, Radius::s);
                break;
            case Chrome::Kind::quoteBar: {
                QColor bar = Theme::accent.resolve(this);
                bar.setAlphaF(bar.alphaF() * 0.5);
                painter.setBrush(bar);
                // A radius of 1.25 is half the bar's 2.5 width, which gives it round ends.
                painter.drawRoundedRect(chrome.rect, 1.25, 1.25);
                break;
            }
            case Chrome::Kind::rule:
                painter.fillRect(chrome.rect, Theme::hairline.resolve(this));
                break;
            }
        }
    }
    QTextBrowser::paintEvent(event);
}

void AnswerTextView::changeEvent(QEvent *event)
{
    QTextBrowser::changeEvent(event);
    // Colours are resolved for the appearance: a new palette restyles everything.
    if (event->type() == QEvent::PaletteChange && !m_paragraphs.isEmpty())
        replaceFrom(0);
}

// The height depends on the width, so the parent layout is asked to fetch the hints again.
void AnswerTextView::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    updateGeometry();
}

int AnswerTextView::heightForWidth(int width) const
{
    if (width <= 0)
        return 0;
    QTextDocument *doc = document();
    const qreal previous = doc->textWidth();
    // At the width the text is laid out at, the layout answers: a new text width lays the whole
    // answer out again, which a streamed delta must not cost.
    if (previous == width)
        return int(std::ceil(doc->size().height()));
    // Measuring at another width changes the live document for a moment; the previous width has to
    // be put back or the shown text would stay wrapped for the probe.
    doc->setTextWidth(width);
    const int height = int(std::ceil(doc->size().height()));
    doc->setTextWidth(previous);
    return height;
}

QSize AnswerTextView::sizeHint() const
{
    // Before the viewport has a width, 320 stands in so that a height can still be worked out.
    const int width = viewport()->width() > 0 ? viewport()->width() : 320;
    return { width, heightForWidth(width) };
}

// Lets a layout shrink the view freely instead of holding it to the minimum size of a scroll area.
QSize AnswerTextView::minimumSizeHint() const
{
    return { 0, 0 };
}

} // namespace velmora

#include "moc_AnswerTextView.cpp"
