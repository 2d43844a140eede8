/*
 * Lists the lines of a saved call in a QListView, with an optional header widget laid over row 0
 * and checkboxes while lines are being picked. The model turns rows into entries, the delegate
 * measures and paints them, and the view places the header and opens a selectable label on the
 * line under the pointer. Heights begin as estimates and are measured when a row is first painted,
 * after which a queued relayout corrects the positions. Picks travel in a circle: a click or the
 * space bar emits toggleRequested, and the boxes change only when setPicked brings the new set.
 */
#include "Views/PastCallTranscriptLines.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Models/Coding/JsonCoding.h"
#include "Presentation/PastCallBrowserRules.h"
#include "Views/ThemedWidgets.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int transcriptRowInset = 3; // above and below a line
constexpr int transcriptCheckboxSide = 28;
constexpr int transcriptCaptionGap = 2;
// The lines' text lines up with the header's content, which sits `Space::xl` in.
constexpr int transcriptSideInset = Space::xl - Space::xs;

// Painting, the checkbox frame and the text frame all start from this rectangle, so a change of
// the side inset moves them together.
QRect transcriptLineRect(const QRect &row)
{
    return row.adjusted(transcriptSideInset, 0, -transcriptSideInset, 0);
}

// Lays a line's text out at `width` in the body font; returns the height it takes.
qreal layOutBody(QTextLayout &layout, int width)
{
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    // Words stay whole; only a token wider than the line breaks inside, so nothing overflows.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(Typo::font(Typo::body));
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A width of zero or less is raised to one pixel, so a very narrow view still gets a valid
        // line width.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

} // namespace

// MARK: Model

PastCallTranscriptModel::PastCallTranscriptModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

PastCallTranscriptModel::~PastCallTranscriptModel() = default;

void PastCallTranscriptModel::setCall(const SavedSession &call)
{
    beginResetModel();
    m_call = call;
    m_polished.clear();
    if (call.polishedLines)
        for (auto it = call.polishedLines->constBegin(); it != call.polishedLines->constEnd(); ++it) {
            // A key counts only if it parses and is spelled just as json::uuidString writes that
            // id. Two spellings of one id therefore cannot compete for the same line, and a line
            // whose key is dropped shows its original text.
            const QUuid id = QUuid::fromString(it.key());
            if (!id.isNull() && json::uuidString(id) == it.key())
                m_polished.insert(id, it.value());
        }
    endResetModel();
}

void PastCallTranscriptModel::clear()
{
    // An empty session has no entries, so only the header row remains if there is one.
    setCall(SavedSession());
}

void PastCallTranscriptModel::setHeaderRow(bool header)
{
    if (m_header == header)
        return;
    // The header moves every line by one row, so this is a full reset. The view then also closes
    // its selectable label and forgets the cached heights.
    beginResetModel();
    m_header = header;
    endResetModel();
}

void PastCallTranscriptModel::setPicking(bool picking)
{
    if (m_picking == picking)
        return;
    m_picking = picking;
    // Sent without roles on purpose: the view takes an empty role list to mean that the heights
    // have changed. The check for entries avoids asking for the row of line -1.
    if (!m_call.entries.isEmpty())
        Q_EMIT dataChanged(index(rowOf(0)), index(rowOf(m_call.entries.size() - 1)));
}

void PastCallTranscriptModel::setPicked(const QSet<QUuid> &picked)
{
    if (m_picked == picked)
        return;
    // The old set is kept for comparing line by line. Outside picking no boxes are shown, so the
    // new set is stored without a signal.
    const QSet<QUuid> before = std::exchange(m_picked, picked);
    if (!m_picking)
        return;
    // Only the rows whose box changes repaint; a select-all repaints them as one range.
    int first = -1;
    int last = -1;
    for (qsizetype line = 0; line < m_call.entries.size(); ++line) {
        const QUuid &id = m_call.entries.at(line).id();
        if (before.contains(id) != m_picked.contains(id)) {
            if (first < 0)
                first = rowOf(line);
            last = rowOf(line);
        }
    }
    // The range runs from the first changed row to the last, including unchanged rows between
    // them. Naming the roles tells the view to keep its cached heights.
    if (first >= 0)
        Q_EMIT dataChanged(index(first), index(last), { Qt::CheckStateRole, pickedRole });
}

const TranscriptEntry *PastCallTranscriptModel::entryAt(int row) const
{
    const qsizetype line = row - (m_header ? 1 : 0);
    if (line < 0 || line >= m_call.entries.size())
        return nullptr;
    return &m_call.entries.at(line);
}

QString PastCallTranscriptModel::shownText(int row) const
{
    const TranscriptEntry *entry = entryAt(row);
    if (!entry)
        return {};
    // The polished text wins where there is one, otherwise the line's own text is used. Painting,
    // copying and the tooltip all go through this choice.
    return m_polished.value(entry->id(), entry->text());
}

int PastCallTranscriptModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent has no rows. Three entries under a header make
    // four rows.
    return parent.isValid() ? 0 : int(m_call.entries.size()) + (m_header ? 1 : 0);
}

QVariant PastCallTranscriptModel::data(const QModelIndex &index, int role) const
{
    // Answered before the entry lookup, because the header row has no entry and would otherwise
    // return nothing.
    if (role == headerRole)
        return m_header && index.row() == 0;
    const TranscriptEntry *entry = entryAt(index.row());
    if (!entry)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return shownText(index.row());
    case speakerRole:
        return PastCallBrowser::speakerLabel(*entry);
    case timeRole:
        return QLocale::system().toString(entry->timestamp().toLocalTime().time(), QLocale::ShortFormat);
    case Qt::ToolTipRole: {
        const QString tip = PastCallBrowser::asSaidTooltip(shownText(index.row()), *entry);
        // An invalid variant stands for no tooltip, in place of an empty string.
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case pickedRole:
        return m_picked.contains(entry->id());
    case pickingRole:
        return m_picking;
    case Qt::CheckStateRole:
        if (!m_picking)
            return {};
        return m_picked.contains(entry->id()) ? Qt::Checked : Qt::Unchecked;
    case identifierRole:
        return QString(u"liveHistory.transcriptLine."_s + json::uuidString(entry->id()));
    case Qt::AccessibleTextRole:
        if (m_picking)
            return PastCallBrowser::checkboxLabel(*entry);
        return QString(PastCallBrowser::speakerLabel(*entry) + u", "_s + data(index, timeRole).toString() + u": "_s
            + shownText(index.row()));
    case Qt::AccessibleDescriptionRole:
        if (m_picking)
            return u"Includes this transcript line when attaching selected excerpts as context"_s;
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags PastCallTranscriptModel::flags(const QModelIndex &index) const
{
    if (!entryAt(index.row()))
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | (m_picking ? Qt::ItemIsUserCheckable : Qt::NoItemFlags);
}

bool PastCallTranscriptModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const TranscriptEntry *entry = entryAt(index.row());
    if (!entry || !m_picking || role != Qt::CheckStateRole)
        return false;
    // The box asks; the embedder decides and passes the picks back.
    const bool wanted = value.toInt() == Qt::Checked;
    if (wanted != m_picked.contains(entry->id()))
        Q_EMIT toggleRequested(entry->id());
    // True means that the request was accepted, not that m_picked has changed. If the box already
    // has the wanted state, no signal is sent.
    return true;
}

// MARK: Delegate

PastCallTranscriptDelegate::PastCallTranscriptDelegate(QListView *view)
    : QStyledItemDelegate(view)
    , m_view(view)
{ }

PastCallTranscriptDelegate::~PastCallTranscriptDelegate() = default;

// Used for drawing the box, for testing clicks and for placing the text beside it, so what is seen
// and what reacts stay in line.
QRect PastCallTranscriptDelegate::checkboxFrame(const QRect &row)
{
    const QRect line = transcriptLineRect(row);
    return QRect(
        line.left() + Space::xs, line.top() + transcriptRowInset, transcriptCheckboxSide, transcriptCheckboxSide);
}

// A slot holds 0 for unknown, a negative number for an estimate and a positive one for a measured
// height. For example, 0 becomes -42 when the row is placed and 58 once it is painted. A new
// width, picking state or row count discards all slots, since each affects the heights or their
// rows. The returned reference is good only until the list is replaced.
int &PastCallTranscriptDelegate::heightSlot(const QModelIndex &index, int width, bool picking) const
{
    const int rows = index.model()->rowCount();
    if (width != m_heightsWidth || picking != m_heightsPicking || m_heights.size() != rows) {
        m_heights = QList<int>(rows, 0);
        m_heightsWidth = width;
        m_heightsPicking = picking;
    }
    return m_heights[index.row()];
}

namespace {

int transcriptTextWidth(int width, bool picking)
{
    // While picking, the text loses the 28 pixels of the box and the gap after it. The result
    // never falls below 40, so measuring in a tiny viewport does not produce extremely tall rows.
    const int textLeft = Space::xs + (picking ? transcriptCheckboxSide + Space::s : 0);
    return std::max(40, width - 2 * transcriptSideInset - textLeft - Space::xs);
}

int transcriptRowHeight(int bodyHeight, bool picking)
{
    static const int captionHeight = QFontMetrics(Typo::font(Typo::caption)).height();
    const int height = transcriptRowInset * 2 + captionHeight + transcriptCaptionGap + bodyHeight;
    // While picking, a row is at least 28 + 3 + 3 = 34 pixels high, so that the box fits. A
    // caption of 10 and a body of 14 would need only 3 + 3 + 10 + 2 + 14 = 32.
    return picking ? std::max(height, transcriptCheckboxSide + transcriptRowInset * 2) : height;
}

} // namespace

QRect PastCallTranscriptDelegate::textFrame(const QRect &row, bool picking)
{
    const QRect line = transcriptLineRect(row);
    // QRect::right() is the last pixel inside the rectangle, so the 1 steps past the box: a box at
    // 10 with width 28 has its right edge at 37, and the gap starts at 38.
    const int left = picking ? checkboxFrame(row).right() + 1 + Space::s : line.left() + Space::xs;
    const int right = line.right() - Space::xs;
    const int top
        = row.top() + transcriptRowInset + QFontMetrics(Typo::font(Typo::caption)).height() + transcriptCaptionGap;
    return { left, top, std::max(0, right - left + 1), std::max(0, row.bottom() - top + 1) };
}

// The editor is a read-only label that makes the line's text selectable, and it never writes to
// the model. The header row gets none, because the header widget already lies over it.
QWidget *PastCallTranscriptDelegate::createEditor(
    QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    if (index.data(PastCallTranscriptModel::headerRole).toBool())
        return nullptr;
    auto *text = new ThemedLabel(QString(), Typo::body, Theme::ink, parent);
    text->setObjectName(u"liveHistory.transcript.selectable"_s);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The label stays transparent so that the hover or picked fill painted behind it remains
    // visible.
    text->setAutoFillBackground(false);
    text->setAttribute(Qt::WA_TranslucentBackground);
    return text;
}

void PastCallTranscriptDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *text = qobject_cast<QLabel *>(editor)) {
        text->setText(index.data(Qt::DisplayRole).toString());
        text->setToolTip(index.data(Qt::ToolTipRole).toString());
    }
}

void PastCallTranscriptDelegate::updateEditorGeometry(
    QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    editor->setGeometry(textFrame(option.rect, index.data(PastCallTranscriptModel::pickingRole).toBool()));
}

// Breaks the text with the same layout routine that painting uses, so the strings match the lines
// drawn at an equal width.
QStringList PastCallTranscriptDelegate::bodyLines(const QString &text, int width)
{
    QTextLayout layout(text);
    layOutBody(layout, width);
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i)
        lines.append(text.mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength()));
    return lines;
}

int PastCallTranscriptDelegate::bodyWidth(int rowWidth, bool picking)
{
    return transcriptTextWidth(rowWidth, picking);
}

int PastCallTranscriptDelegate::measuredHeight(const QModelIndex &index, int width, bool picking) const
{
    const QFontMetrics body(Typo::font(Typo::body));
    QTextLayout layout(index.data(Qt::DisplayRole).toString());
    // Rounded up so that a fractional height does not cut the last line: 37.2 becomes 38. The next
    // step allows for at least one body line, even when the text is empty.
    const int text = int(std::ceil(layOutBody(layout, transcriptTextWidth(width, picking))));
    return transcriptRowHeight(std::max(text, body.height()), picking);
}

// Guesses the height from the character count alone, because laying out the text of a long call
// row by row would be slow. With 400 pixels and an average glyph of 7, a line holds about 400 /
// 7.7 = 51.9 characters, so 120 characters count as 3 lines.
int PastCallTranscriptDelegate::estimatedHeight(const QModelIndex &index, int width, bool picking) const
{
    static const QFontMetrics body(Typo::font(Typo::body));
    const auto *lines = qobject_cast<const PastCallTranscriptModel *>(index.model());
    const qsizetype length = lines ? lines->shownText(index.row()).size() : 0;
    // Wrapped lines rarely fill their width: a little slack over the average glyph.
    const double perLine = transcriptTextWidth(width, picking) / (body.averageCharWidth() * 1.1);
    const int count = std::max(1, int(std::ceil(double(length) / std::max(1.0, perLine))));
    return transcriptRowHeight(count * body.lineSpacing(), picking);
}

QSize PastCallTranscriptDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const int width = m_view->viewport()->width();
    // Asked for every row at each layout: read the model directly rather than through variants.
    const auto *model = qobject_cast<const PastCallTranscriptModel *>(index.model());
    if (model && !(model->hasHeaderRow() && index.row() == 0)) {
        int &slot = heightSlot(index, width, model->picking());
        // Stored as a negative number so that paint knows the row has not been measured yet. Until
        // then the list uses the absolute value as the height.
        if (slot == 0)
            slot = -estimatedHeight(index, width, model->picking());
        return { width, std::abs(slot) };
    }
    if (index.data(PastCallTranscriptModel::headerRole).toBool()) {
        const auto *lines = qobject_cast<PastCallTranscriptLines *>(m_view);
        QWidget *header = lines ? lines->header() : nullptr;
        // A header row without a widget collapses to zero height. Otherwise the height follows the
        // same rule as placeHeader, so the row and the widget over it match.
        if (!header)
            return { width, 0 };
        return { width, header->hasHeightForWidth() ? header->heightForWidth(width) : header->sizeHint().height() };
    }
    const bool picking = index.data(PastCallTranscriptModel::pickingRole).toBool();
    int &slot = heightSlot(index, width, picking);
    if (slot == 0)
        slot = -estimatedHeight(index, width, picking);
    return { width, std::abs(slot) };
}

void PastCallTranscriptDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.data(PastCallTranscriptModel::headerRole).toBool())
        return;
    const QWidget *widget = m_view;
    const bool picking = index.data(PastCallTranscriptModel::pickingRole).toBool();
    const bool picked = picking && index.data(PastCallTranscriptModel::pickedRole).toBool();
    const bool hovered = picking && (option.state & QStyle::State_MouseOver);
    const QRect row = transcriptLineRect(option.rect);
    const int width = m_view->viewport()->width();
    int &slot = heightSlot(index, width, picking);
    // Only rows that are really painted pay for a full text layout. The reference stays valid
    // meanwhile, because measuredHeight does not touch the cache.
    if (slot <= 0) {
        const int measured = measuredHeight(index, width, picking);
        // An estimate of -42 with a measured 42 needs no relayout, since the row was already
        // placed correctly. An empty slot does not count as a difference either.
        const bool differs = slot != 0 && -slot != measured;
        slot = measured;
        // The estimate placed the rows; the painted line corrects them once.
        if (differs && !m_relayoutQueued) {
            // Several rows may be corrected in one repaint, and the flag turns them into a single
            // relayout. The call is queued because the row positions must not change while they
            // are being painted.
            m_relayoutQueued = true;
            QMetaObject::invokeMethod(
                m_view,
                [this] {
                    m_relayoutQueued = false;
                    if (auto *lines = qobject_cast<PastCallTranscriptLines *>(m_view))
                        lines->relayout();
                },
                Qt::QueuedConnection);
        }
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (picked || hovered) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5), Radius::s, Radius::s);
        painter->fillPath(shape, (picked ? Theme::accentSoft : Theme::surfaceHover).resolve(widget));
    }
    int left = row.left() + Space::xs;
    if (picking) {
        const QRect frame = checkboxFrame(option.rect);
        QStyleOptionButton box;
        box.state = QStyle::State_Enabled | (picked ? QStyle::State_On : QStyle::State_Off);
        const int side = widget->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
        // The indicator keeps the style's own size and sits 2 pixels inside the frame. The whole
        // 28-pixel frame reacts to clicks.
        box.rect = QRect(frame.topLeft() + QPoint(2, 2), QSize(side, side));
        box.palette = Theme::palette(colorSchemeOf(widget));
        widget->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
        left = frame.right() + 1 + Space::s;
    }
    const int right = row.right() - Space::xs;
    const QFont captionFont = Typo::font(Typo::caption);
    const QFontMetrics caption(captionFont);
    int top = option.rect.top() + transcriptRowInset;
    painter->setFont(captionFont);
    const QString speaker = index.data(PastCallTranscriptModel::speakerRole).toString();
    painter->setPen(Theme::inkTertiary.resolve(widget));
    // The speaker gets at most two thirds of the line, 200 of 300 pixels for example, so a long
    // name does not push the time out of view.
    const QString shownSpeaker = caption.elidedText(speaker, Qt::ElideRight, std::max(0, right - left) * 2 / 3);
    painter->drawText(QPoint(left, top + caption.ascent()), shownSpeaker);
    const int timeLeft = left + caption.horizontalAdvance(shownSpeaker) + Space::xs;
    painter->setPen(Theme::inkMeta.resolve(widget));
    painter->drawText(
        QPoint(timeLeft, top + caption.ascent()), index.data(PastCallTranscriptModel::timeRole).toString());
    top += caption.height() + transcriptCaptionGap;
    painter->setFont(Typo::font(Typo::body));
    painter->setPen(Theme::ink.resolve(widget));
    // The line under the pointer shows its text as a selectable label instead.
    if (m_view->indexWidget(index)) {
        // The caption and the background are already drawn, and the label takes over just the
        // text. The restore balances the save above on this early way out.
        painter->restore();
        return;
    }
    QTextLayout layout(index.data(Qt::DisplayRole).toString());
    layOutBody(layout, std::max(0, right - left));
    // Clipping keeps the text inside its row while the height is still an estimate that may be too
    // small.
    painter->setClipRect(QRect(left, top, std::max(0, right - left), option.rect.bottom() - top), Qt::IntersectClip);
    layout.draw(painter, QPointF(left, top));
    painter->restore();
}

bool PastCallTranscriptDelegate::editorEvent(
    QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease || !index.data(PastCallTranscriptModel::pickingRole).toBool())
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    // Only the box picks; the text beside it stays for reading and copying.
    if (mouse->button() != Qt::LeftButton || !checkboxFrame(option.rect).contains(mouse->position().toPoint()))
        return false;
    // Asks for the opposite of the current state. The box is not redrawn by this, but by the new
    // set that the embedder passes to setPicked.
    const bool picked = index.data(PastCallTranscriptModel::pickedRole).toBool();
    return model->setData(index, picked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

// MARK: View

PastCallTranscriptLines::PastCallTranscriptLines(QWidget *parent)
    : QListView(parent)
    , m_model(new PastCallTranscriptModel(this))
    , m_delegate(new PastCallTranscriptDelegate(this))
{
    setObjectName(u"liveHistory.transcript"_s);
    setAccessibleName(u"Transcript"_s);
    setModel(m_model);
    setItemDelegate(m_delegate);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    // Without tracking, move events would arrive only while a button is held, and the selectable
    // label would not follow the pointer.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(u"QListView { background: transparent; }"_s);
    setSpacing(0);
    verticalScrollBar()->setSingleStep(24);
    // heightSlot notices a different number of rows but not different texts, so a new call with as
    // many lines as the old one would otherwise keep the old heights.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { m_delegate->forgetHeights(); });
    connect(m_model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
            // A switch into or out of picking changes every height; a pick changes none.
            if (roles.isEmpty()) {
                m_delegate->forgetHeights();
                scheduleDelayedItemsLayout();
            }
        });
    // The header is a plain child of the viewport and not part of the list's own painting, so it
    // has to be moved on each scroll.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeHeader(); });
    // The label must be closed before the reset, while its index still points to a row. Afterwards
    // the persistent index is invalid and the editor could not be found through it.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (m_selectable.isValid())
            closePersistentEditor(m_selectable);
        m_selectable = QPersistentModelIndex();
    });
}

void PastCallTranscriptLines::mouseMoveEvent(QMouseEvent *event)
{
    // Every move over the lines, not only a change of the view's entered row: coming back from
    // over a line's own selectable text the row has not changed for the view.
    offerSelection(indexAt(event->position().toPoint()));
    QListView::mouseMoveEvent(event);
}

void PastCallTranscriptLines::offerSelection(const QModelIndex &index)
{
    // Empty space, the line already offered and the header row change nothing, so the last label
    // stays open. At most one line has a label at a time.
    if (!index.isValid() || index == m_selectable || !m_model->entryAt(index.row()))
        return;
    if (m_selectable.isValid()) {
        // A selection in progress or made stays until the pointer has something else to offer.
        if (auto *text = qobject_cast<QLabel *>(indexWidget(m_selectable)); text && text->hasSelectedText())
            return;
        closePersistentEditor(m_selectable);
    }
    m_selectable = index;
    openPersistentEditor(index);
}

PastCallTranscriptLines::~PastCallTranscriptLines() = default;

// The view takes the header over by making it a child of its viewport, and a later call deletes
// it. Passing null removes both the widget and its row.
void PastCallTranscriptLines::setHeader(QWidget *header)
{
    if (m_header == header)
        return;
    if (m_header) {
        // Later: the old header's own button may be what asked for the new one.
        m_header->removeEventFilter(this);
        // Hidden right away because deleteLater waits for the event loop, and until then the old
        // header would lie over the new one.
        m_header->hide();
        m_header->deleteLater();
    }
    m_header = header;
    if (header) {
        header->setParent(viewport());
        header->installEventFilter(this);
        // Changing the parent hides a widget, so it has to be shown again.
        header->show();
    }
    m_model->setHeaderRow(header != nullptr);
    // Replacing one header with another leaves the header row in place and causes no model reset,
    // so the new height has to be requested here.
    relayout();
}

void PastCallTranscriptLines::relayout()
{
    // The layout is delayed, so several requests in a row cost one pass. The header is placed at
    // once and again from updateGeometries.
    scheduleDelayedItemsLayout();
    placeHeader();
}

void PastCallTranscriptLines::placeHeader()
{
    if (!m_header || !m_model->hasHeaderRow())
        return;
    const int width = viewport()->width();
    const int height = m_header->hasHeightForWidth() ? m_header->heightForWidth(width) : m_header->sizeHint().height();
    const QRect row = visualRect(m_model->index(0));
    // The header follows row 0. Without a valid rectangle for that row the scroll value takes its
    // place: scrolled down by 120 pixels, the top is at -120.
    m_header->setGeometry(0, row.isValid() ? row.top() : -verticalScrollBar()->value(), width, height);
}

bool PastCallTranscriptLines::eventFilter(QObject *watched, QEvent *event)
{
    // The header sends this event when its contents need a new layout, and row 0 must then take on
    // the new height. The event is only observed, so the header still handles it itself.
    if (watched == m_header && event->type() == QEvent::LayoutRequest)
        relayout();
    return QListView::eventFilter(watched, event);
}

void PastCallTranscriptLines::updateGeometries()
{
    QListView::updateGeometries();
    placeHeader();
}

void PastCallTranscriptLines::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    placeHeader();
}

void PastCallTranscriptLines::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // With no current line the row is -1 and entryAt returns null, so the key goes on to the list
    // view. Since selection is switched off, the current index decides which line is copied or
    // picked.
    if (event->matches(QKeySequence::Copy) && m_model->entryAt(current.row())) {
        QApplication::clipboard()->setText(m_model->shownText(current.row()));
        return;
    }
    if (event->key() == Qt::Key_Space && m_model->picking() && m_model->entryAt(current.row())) {
        const bool picked = current.data(PastCallTranscriptModel::pickedRole).toBool();
        m_model->setData(current, picked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        return;
    }
    QListView::keyPressEvent(event);
}

void PastCallTranscriptLines::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex at = indexAt(viewport()->mapFrom(this, event->pos()));
    if (!m_model->entryAt(at.row()))
        return;
    QMenu menu(this);
    // Taken before the menu opens and captured by value, because exec runs an event loop in which
    // the model may be given another call.
    const QString text = m_model->shownText(at.row());
    menu.addAction(tr("Copy line"), this, [text] { QApplication::clipboard()->setText(text); });
    menu.exec(event->globalPos());
}

} // namespace velmora

#include "moc_PastCallTranscriptLines.cpp"
