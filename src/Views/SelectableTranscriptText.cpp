/*
 * Shows a transcript as one read-only text document and keeps it in step with a feed. The feed
 * sends splices, each replacing everything from an offset to the end, and applySplice turns their
 * runs into formatted paragraphs. A selection survives a splice as a pair of anchors, each an
 * entry's ID with an offset into its body, instead of raw positions. Scrolling is split into
 * programmatic changes, bracketed as a mutation, and the reader's own, because only the latter
 * should count as a wish to leave or rejoin the newest line. A generation counter lets queued
 * timers notice that they are out of date.
 */
#include "SelectableTranscriptText.h"

#include "DesignSystem/ReadingTextScaleEnvironment.h"
#include "DesignSystem/SpeakerPalette.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/LiveScrollPolicy.h"
#include "Presentation/TranscriptModel.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextFrame>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmora {

using namespace TranscriptTextRenderer;

namespace {

constexpr double insetHorizontal = 20;
constexpr double insetVertical = 12;

QFont sized(double size, QFont::Weight weight, FontToken::Design design = FontToken::Design::standard)
{
    // Callers pass sizes that already include the reading scale where it applies, so the factor
    // here stays 1.0.
    return Typo::readingFont(FontToken { size, weight, design }, 1.0);
}

// What the run's style draws with, for one scheme and reading scale.
QTextCharFormat charFormat(const Run &run, ColorScheme scheme, double scale)
{
    QTextCharFormat format;
    const double body = TurnMetrics::scaled(TurnMetrics::bodySize, scale);
    switch (run.style) {
    // Time and dot keep their size at any reading scale, matching the header's tab columns, which
    // are not scaled either.
    case Run::Style::time:
        format.setFont(sized(TurnMetrics::timestampSize, QFont::Normal, FontToken::Design::monospaced));
        format.setForeground(Theme::neutral400.resolve(scheme));
        break;
    case Run::Style::dot: {
        const QFont dot = sized(TurnMetrics::dotSize, QFont::Normal);
        format.setFont(dot);
        // Raised toward the name's middle; Qt takes the offset as a share of the run's font height.
        format.setBaselineOffset(100.0 * TurnMetrics::dotBaselineOffset / QFontMetricsF(dot).height());
        // The palette takes an entry, so a throwaway one is built with just the run's source and
        // speaker filled in.
        format.setForeground(
            SpeakerPalette::color(TranscriptEntry(QUuid(), run.source, QString(), QDateTime(), run.speaker))
                .resolve(scheme));
        break;
    }
    case Run::Style::name:
        format.setFont(sized(TurnMetrics::scaled(TurnMetrics::nameSize, scale), QFont::Medium));
        format.setForeground(Theme::inkSecondary.resolve(scheme));
        break;
    case Run::Style::body:
    case Run::Style::plain:
        format.setFont(sized(body, QFont::Normal));
        format.setForeground(Theme::ink.resolve(scheme));
        break;
    case Run::Style::provisional:
        format.setFont(sized(body, QFont::Normal));
        format.setForeground(Theme::inkTertiary.resolve(scheme));
        break;
    }
    return format;
}

QTextBlockFormat blockFormat(Run::Paragraph paragraph, double scale)
{
    QTextBlockFormat format;
    switch (paragraph) {
    case Run::Paragraph::header:
        // The first tab ends the time at its column, right-aligned. The second starts the
        // following text at the same column the body is indented to, so name and body line up.
        format.setTabPositions({ QTextOption::Tab(TurnMetrics::timestampColumn, QTextOption::RightTab),
            QTextOption::Tab(TurnMetrics::textColumn, QTextOption::LeftTab) });
        format.setBottomMargin(TurnMetrics::headerSpacing);
        break;
    case Run::Paragraph::body:
    case Run::Paragraph::tail:
        format.setLeftMargin(TurnMetrics::textColumn);
        format.setLineHeight(
            TurnMetrics::scaled(TurnMetrics::bodyLeading, scale), QTextBlockFormat::LineDistanceHeight);
        format.setBottomMargin(TurnMetrics::scaled(TurnMetrics::turnSpacing, scale));
        break;
    }
    return format;
}

} // namespace

SelectableTranscriptText::SelectableTranscriptText(TranscriptModel &model, QWidget *parent)
    : QTextEdit(parent)
    , m_feed(new TranscriptTextFeed(model, this))
{
    setObjectName(u"transcript.text"_s);
    setAccessibleName(u"Transcript"_s);
    setReadOnly(true);
    // Without this, the document would record undo steps for each splice.
    setUndoRedoEnabled(false);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    QTextFrameFormat root = document()->rootFrame()->frameFormat();
    root.setLeftMargin(insetHorizontal);
    root.setRightMargin(insetHorizontal);
    root.setTopMargin(insetVertical);
    root.setBottomMargin(insetVertical);
    document()->rootFrame()->setFrameFormat(root);

    QScrollBar *bar = verticalScrollBar();
    // Qt emits actionTriggered for the reader's scroll bar actions before the value changes, and
    // not for setValue. The change that follows can therefore be told apart from a programmatic
    // one.
    connect(bar, &QScrollBar::actionTriggered, this, [this] { readerWillScroll(); });
    connect(bar, &QScrollBar::valueChanged, this, [this] { positionChanged(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { positionChanged(); });
    connect(this, &QTextEdit::selectionChanged, this, [this] {
        if (!m_splicing)
            publishSelection();
    });
    // Connected before the flush below, so that a splice it delivers reaches the view. The style
    // fields are also set first, so that splice has a style to compare with.
    connect(m_feed, &TranscriptTextFeed::spliced, this, &SelectableTranscriptText::applySplice);
    m_renderedScheme = colorSchemeOf(this);
    m_renderedScale = ReadingTextScale::of(this);
    m_feed->flush();
}

SelectableTranscriptText::~SelectableTranscriptText() = default;

void SelectableTranscriptText::setFollowsLatest(bool follows)
{
    if (m_follows == follows)
        return;
    // The state changes before the signal goes out, so a listener that calls back with the same
    // value returns early. Turning following off leaves the view where it is.
    m_follows = follows;
    Q_EMIT followsLatestChanged(follows);
    if (follows)
        scheduleViewport(Intent::followBottom);
}

void SelectableTranscriptText::applySplice(const TranscriptTextFeed::Splice &splice)
{
    const ColorScheme scheme = colorSchemeOf(this);
    const double scale = ReadingTextScale::of(this);
    const bool styleChanged = scheme != m_renderedScheme || scale != m_renderedScale;
    // Read before the edit, because removing and inserting text can move the scroll bar.
    const int value = verticalScrollBar()->value();
    const QTextCursor before = textCursor();
    // A selection wholly before the splice is not disturbed. One that ends exactly at the splice,
    // say 5 to 20 with a splice from 20, is included because text inserted at 20 would push its
    // end along.
    const bool reanchor = before.hasSelection() && std::max(before.anchor(), before.position()) >= splice.from;

    // From here scroll bar changes count as programmatic, so the edit cannot switch following off.
    beginViewportMutation();
    m_splicing = true;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(int(splice.from));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // A render from the start keeps one empty paragraph of the old text's: it starts plain, as an
    // empty document does, whatever the last paragraph was.
    if (splice.from == 0)
        cursor.setBlockFormat(QTextBlockFormat());
    for (const Run &run : splice.runs) {
        const QTextBlockFormat block = blockFormat(run.paragraph, scale);
        // Several runs can share a paragraph, so the format is set only where it differs.
        if (cursor.blockFormat() != block)
            cursor.setBlockFormat(block);
        const QString text = splice.text.mid(run.range.start, run.range.length);
        // A run holding just a newline starts a new paragraph. That paragraph takes the newline's
        // format until its first own run sets another.
        if (text == u"\n"_s)
            cursor.insertBlock(block, charFormat(run, scheme, scale));
        else
            cursor.insertText(text, charFormat(run, scheme, scale));
    }
    cursor.endEditBlock();

    // The anchors were taken before the edit, since publishing is suspended while splicing. The
    // values in this hash are indices into segments(), not text offsets.
    if (reanchor && m_selection) {
        QHash<QUuid, qsizetype> starts;
        starts.reserve(segments().size());
        for (qsizetype i = 0; i < segments().size(); ++i)
            starts.insert(segments().at(i).entryID, i);
        QTextCursor restored(document());
        // The first anchor is the fixed end and the second the moving one, so the selection keeps
        // its direction.
        restored.setPosition(int(resolve(m_selection->first, starts)));
        restored.setPosition(int(resolve(m_selection->second, starts)), QTextCursor::KeepAnchor);
        setTextCursor(restored);
    }
    m_splicing = false;
    publishSelection();

    // Only a render from the start gives the whole document one style. After a partial splice the
    // older text may still have the previous style, so the recorded one is left alone.
    if (splice.from == 0) {
        m_renderedScheme = scheme;
        m_renderedScale = scale;
    }
    scheduleViewport(m_follows ? Intent::followBottom : Intent::preserve, value);
    // The rebuild brings the untouched part into the new style. Requiring an offset above 0 stops
    // a full render from asking for another.
    if (splice.from > 0 && styleChanged)
        m_feed->rebuild();
}

SelectableTranscriptText::Anchor SelectableTranscriptText::anchor(qsizetype position) const
{
    const QList<Segment> &all = segments();
    // Past the bodies an anchor has a null ID and counts from their end, so it moves along with
    // the tail: offset 5 means 105 with a body length of 100 and 145 after it grows to 140.
    if (position >= m_feed->bodyLength() || all.isEmpty())
        return { QUuid(), position - m_feed->bodyLength() };
    // Finds the last segment starting at or before the position; segments must be sorted by body
    // start. With bodies at 10 and 50, position 30 becomes the first entry with offset 20. A
    // position before the first body gets a negative offset from it.
    auto it = std::upper_bound(all.cbegin(), all.cend(), position,
        [](qsizetype at, const Segment &segment) { return at < segment.bodyRange.start; });
    if (it != all.cbegin())
        --it;
    return { it->entryID, position - it->bodyRange.start };
}

qsizetype SelectableTranscriptText::resolve(const Anchor &anchor, const QHash<QUuid, qsizetype> &lines) const
{
    const qsizetype end = m_feed->textLength();
    if (anchor.line.isNull())
        return std::clamp(m_feed->bodyLength() + anchor.offset, qsizetype(0), end);
    // An entry that no longer exists sends the anchor to the end of the bodies.
    const auto found = lines.constFind(anchor.line);
    if (found == lines.cend())
        return std::clamp(m_feed->bodyLength(), qsizetype(0), end);
    const TextRange &body = segments().at(*found).bodyRange;
    // If the body became shorter, the anchor stops at its end: offset 35 in a body of 30 gives 30.
    return std::clamp(body.start + std::min(anchor.offset, body.length), qsizetype(0), end);
}

void SelectableTranscriptText::publishSelection()
{
    const QTextCursor cursor = textCursor();
    QString quote;
    if (cursor.hasSelection()) {
        // Anchors are refreshed even if the quote turns out the same, because the next splice
        // restores the selection from them.
        m_selection = { anchor(cursor.anchor()), anchor(cursor.position()) };
        const TextRange range { cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart() };
        quote = TranscriptTextRenderer::quote(range, segments(), cursor.selectedText(), range.start);
    } else {
        m_selection.reset();
    }
    if (quote == m_quote)
        return;
    m_quote = quote;
    Q_EMIT selectionQuoteChanged(m_quote);
}

std::optional<QString> SelectableTranscriptText::speakerForSelection() const
{
    const QTextCursor cursor = textCursor();
    const TextRange range { cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart() };
    for (const Segment &segment : TranscriptTextRenderer::segments(range, segments())) {
        // Skips the generic labels, so a selection covering "You" and then "Speaker 2" yields
        // "Speaker 2".
        if (segment.speaker && *segment.speaker != u"You"_s && *segment.speaker != u"Them"_s)
            return segment.speaker;
    }
    return std::nullopt;
}

QMenu *SelectableTranscriptText::contextMenu(const QPoint &position)
{
    QMenu *menu = createStandardContextMenu(position);
    if (textCursor().hasSelection()) {
        // With an empty standard menu this is null, and insertAction then appends instead.
        QAction *first = menu->actions().isEmpty() ? nullptr : menu->actions().constFirst();
        auto *ask = new QAction(u"Ask about this"_s, menu);
        ask->setObjectName(u"transcript.menu.ask"_s);
        connect(ask, &QAction::triggered, this, &SelectableTranscriptText::askAboutSelectionRequested);
        menu->insertAction(first, ask);
        menu->insertSeparator(first);
    }
    if (const std::optional<QString> speaker = speakerForSelection()) {
        menu->addSeparator();
        QAction *rename = menu->addAction(u"Rename \"%1\"\u2026"_s.arg(*speaker));
        rename->setObjectName(u"transcript.menu.rename"_s);
        // The name is copied, as the selection may change while the menu is open.
        connect(rename, &QAction::triggered, this, [this, name = *speaker] { Q_EMIT renameSpeakerRequested(name); });
    }
    return menu;
}

void SelectableTranscriptText::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = contextMenu(event->pos());
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool SelectableTranscriptText::event(QEvent *event)
{
    // Scheme and scale are looked up through the widget, so a new parent or a first show can
    // change them without a change event of their own.
    if (event->type() == ReadingTextScale::changeEvent() || event->type() == QEvent::Show
        || event->type() == QEvent::ParentChange)
        rerenderIfStyleChanged();
    return QTextEdit::event(event);
}

void SelectableTranscriptText::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        rerenderIfStyleChanged();
    QTextEdit::changeEvent(event);
}

void SelectableTranscriptText::rerenderIfStyleChanged()
{
    if (colorSchemeOf(this) != m_renderedScheme || ReadingTextScale::of(this) != m_renderedScale)
        m_feed->rebuild();
}

void SelectableTranscriptText::wheelEvent(QWheelEvent *event)
{
    // Must precede the base call, which moves the bar and so triggers positionChanged().
    readerWillScroll();
    QTextEdit::wheelEvent(event);
}

void SelectableTranscriptText::keyPressEvent(QKeyEvent *event)
{
    // Only keys that move the view are the reader scrolling; a copy is not.
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        readerWillScroll();
        break;
    default:
        break;
    }
    QTextEdit::keyPressEvent(event);
}

void SelectableTranscriptText::resizeEvent(QResizeEvent *event)
{
    // The base call comes first so that the bar's range already reflects the new size.
    QTextEdit::resizeEvent(event);
    // A following view keeps the newest line in sight at its new size.
    if (m_follows)
        scheduleViewport(Intent::followBottom);
}

void SelectableTranscriptText::beginViewportMutation()
{
    // A new generation makes timers queued for an earlier mutation drop out when they fire.
    m_activeMutation = ++m_viewportGeneration;
    m_publishPending = false;
    m_pendingIsReaderDriven = false;
}

void SelectableTranscriptText::scheduleViewport(Intent intent, int value)
{
    // A splice has already opened its mutation; other callers may need one opened here.
    if (!m_activeMutation)
        beginViewportMutation();
    const quint64 generation = m_viewportGeneration;
    applyViewport(intent, value);
    // Layout can finish a turn later: apply again then, and end the mutation one turn after.
    QTimer::singleShot(0, this, [this, generation, intent, value] {
        // Also true when the mutation was reset, since an empty optional differs from any number.
        if (m_activeMutation != generation)
            return;
        applyViewport(intent, value);
        QTimer::singleShot(0, this, [this, generation] {
            if (m_activeMutation == generation)
                m_activeMutation.reset();
        });
    });
}

void SelectableTranscriptText::applyViewport(Intent intent, int value)
{
    QScrollBar *bar = verticalScrollBar();
    // The maximum is read afresh at each call, so the second pass reaches the bottom even if
    // layout added lines. A preserved value of 900 with a maximum of 700 becomes 700.
    bar->setValue(intent == Intent::followBottom ? bar->maximum() : std::clamp(value, bar->minimum(), bar->maximum()));
}

void SelectableTranscriptText::readerWillScroll()
{
    // The reader wins over a programmatic scroll still settling.
    ++m_viewportGeneration;
    m_activeMutation.reset();
    m_publishPending = false;
    m_pendingIsReaderDriven = false;
    m_nextChangeIsReaderDriven = true;
}

void SelectableTranscriptText::positionChanged()
{
    // Scroll changes inside a mutation say nothing about the reader and are dropped.
    if (m_activeMutation)
        return;
    const bool readerDriven = m_nextChangeIsReaderDriven;
    m_nextChangeIsReaderDriven = false;
    if (readerDriven) {
        m_publishPending = false;
        m_pendingIsReaderDriven = false;
        publishPosition(true);
        return;
    }
    // Other changes, such as a new range after layout, are gathered into one report on the next
    // turn of the event loop.
    if (m_publishPending)
        return;
    m_publishPending = true;
    const quint64 generation = m_viewportGeneration;
    QTimer::singleShot(0, this, [this, generation] {
        // A reader scroll or a new mutation in the meantime makes this report obsolete.
        if (!m_publishPending || m_activeMutation || generation != m_viewportGeneration)
            return;
        m_publishPending = false;
        const bool reader = std::exchange(m_pendingIsReaderDriven, false);
        publishPosition(reader);
    });
}

void SelectableTranscriptText::publishPosition(bool readerDriven)
{
    const QScrollBar *bar = verticalScrollBar();
    // The policy receives the distance to the bottom: a value of 940 with a maximum of 1000 gives
    // 60. Unlike setFollowsLatest(), a change here does not move the view.
    const bool follows = LiveScrollPolicy::follows(double(bar->maximum() - bar->value()), m_follows, readerDriven);
    if (follows == m_follows)
        return;
    m_follows = follows;
    Q_EMIT followsLatestChanged(follows);
}

} // namespace velmora

#include "moc_SelectableTranscriptText.cpp"
