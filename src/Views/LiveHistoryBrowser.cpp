/*
 * Shows the saved calls in a list and, beside it or in narrow mode on a second page, the
 * transcript of the chosen one. Clicks in the list and changes reported by the facade all end in
 * rebuildDetail, which builds a fresh header from the current state instead of patching the old
 * one. The shown call is worked out from m_listedIDs and m_selectedID, so the listed ids must be
 * refreshed before anything asks for it. Full calls come back through a callback; m_openingID
 * marks a read under way and m_opened holds its result. Picked lines live in m_picked and are
 * mirrored into the transcript's line model.
 */
#include "Views/LiveHistoryBrowser.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Models/Persistence/PastCallPreview.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"
#include "Presentation/AnswerAttributed.h"
#include "Presentation/PastCallOutcome.h"
#include "Presentation/PastCallsFacade.h"
#include "Presentation/Presentation.h"
#include "Views/PastCallContextToggle.h"
#include "Views/PastCallOutcome.h"
#include "Views/PastCallTranscriptLines.h"

#include <QAbstractListModel>
#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QDialog>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// These fix the list column's width in the two-column layout only. In the narrow layout the list
// fills a page of its own and uses neither.
constexpr int browserListWidthEmbedded = 210;
constexpr int browserListWidthSheet = 250;

// A token-filled background behind a column.
class BrowserFill final : public QWidget
{
public:
    BrowserFill(DynamicColor fill, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_fill(fill)
    { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The colour is resolved at each paint rather than kept from construction, so a repaint
        // after a change of appearance picks up the new one.
        painter.fillRect(rect(), m_fill.resolve(this));
    }

private:
    DynamicColor m_fill;
};

// Lays `text` out in at most `maxLines` lines of `width`, the last one cut with "…"; draws it at
// `origin` when a painter is given. Returns the height used.
int clampedText(QPainter *painter, const QFont &font, const QString &text, QPoint origin, int width, int maxLines)
{
    // Empty text takes no height, and a width of zero or less, which a very narrow row can
    // produce, never reaches the layout.
    if (text.isEmpty() || width <= 0)
        return 0;
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    // A word longer than the line may break inside itself; with word wrapping alone it would run
    // past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    // Start of the last line that was kept, which is where the elided text has to begin.
    qsizetype lastStart = 0;
    bool cut = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // One line more than allowed is created just to learn whether text is left over. With
        // maxLines 2 and text that needs 5 lines, the third line is valid while lines is 2, so cut
        // is set and lines stays 2; the extra line is neither counted nor drawn.
        if (lines == maxLines) {
            cut = true;
            break;
        }
        line.setPosition(QPointF(0, lines * metrics.lineSpacing()));
        lastStart = line.textStart();
        ++lines;
    }
    layout.endLayout();
    if (painter) {
        for (int at = 0; at < lines; ++at) {
            const QTextLine line = layout.lineAt(at);
            const int baseline = origin.y() + at * metrics.lineSpacing() + metrics.ascent();
            if (at == lines - 1 && cut) {
                // All the text from the last kept line onwards is folded to single spaces, so line
                // breaks in it do not matter, and then elided to the width. The ellipsis is
                // appended beforehand so that the cut still shows when the folded rest happens to
                // fit.
                painter->drawText(QPoint(origin.x(), baseline),
                    metrics.elidedText(text.mid(lastStart).simplified() + u" \u2026"_s, Qt::ElideRight, width));
            } else {
                painter->drawText(
                    QPoint(origin.x(), baseline), text.mid(line.textStart(), line.textLength()).trimmed());
            }
        }
    }
    // The height is counted in the same line spacing that places the baselines, so measuring
    // without a painter and drawing with one agree. Two lines at a spacing of 16 give 32.
    return lines * metrics.lineSpacing();
}

} // namespace

// MARK: List of calls

class PastCallListModel final : public QAbstractListModel
{
public:
    // The custom roles start one past Qt::UserRole because data() answers Qt::UserRole itself with
    // the call's id.
    enum Role { suggestedRole = Qt::UserRole + 1, metaRole, previewRole, attachedRole, shownRole };

    using QAbstractListModel::QAbstractListModel;

    // Resets the model only when the ids or their order changed; otherwise it reports changed
    // data, which lets the view keep its selection and scroll position. A new title for a listed
    // call takes the second path, an added or removed call the first. A reset clears the view's
    // selection, so followCalls selects the shown row again afterwards.
    void setRows(const QList<PastCallListRow> &rows, const std::optional<QUuid> &shown)
    {
        QList<QUuid> ids;
        for (const PastCallListRow &row : rows)
            ids.append(row.id);
        QList<QUuid> before;
        for (const PastCallListRow &row : m_rows)
            before.append(row.id);
        if (ids != before) {
            beginResetModel();
            m_rows = rows;
            m_shown = shown;
            endResetModel();
            return;
        }
        m_rows = rows;
        m_shown = shown;
        // With no rows the last index would be row -1, so an empty list that stays empty reports
        // nothing.
        if (!m_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
    }
    const QList<PastCallListRow> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Also catches an invalid index, whose row is -1.
        if (index.row() < 0 || index.row() >= m_rows.size())
            return {};
        const PastCallListRow &row = m_rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return row.title;
        case Qt::UserRole:
            return row.id;
        case suggestedRole:
            return row.suggested;
        case metaRole:
            return row.meta;
        case previewRole:
            // A missing preview becomes an empty string, for which the delegate draws no line and
            // reserves no height.
            return row.preview.value_or(QString());
        case attachedRole:
            return row.attached;
        case shownRole:
            // While m_shown is empty the comparison is false for each row, so none is highlighted.
            return m_shown == row.id;
        case Qt::AccessibleTextRole:
            return QString(u"Preview "_s + row.title);
        case Qt::AccessibleDescriptionRole:
            return u"Shows this saved transcript without replacing the live call"_s;
        case Qt::ToolTipRole:
            return row.suggested ? QVariant(u"No title was set; this one is taken from the call itself"_s) : QVariant();
        default:
            return {};
        }
    }

private:
    QList<PastCallListRow> m_rows;
    std::optional<QUuid> m_shown;
};

namespace {

// Measuring and painting both run through layoutRow, so a row's height cannot drift from what is
// drawn in it. A change to the spacing or to an optional line has to stay in that method and must
// advance top whether or not there is a painter.
class PastCallListDelegate final : public QStyledItemDelegate
{
public:
    explicit PastCallListDelegate(QListView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    { }

    // Draws the row (or only measures it without a painter); returns its height.
    int layoutRow(QPainter *painter, const QRect &rect, const QModelIndex &index) const
    {
        const QWidget *widget = m_view;
        // Half of the gap is taken off above and half below, so neighbouring cards stand a full
        // gap apart. paint() repeats this expression for the highlight and the focus ring, and the
        // two must stay equal.
        const QRect card = rect.adjusted(Space::m, Space::xs / 2, -Space::m, -Space::xs / 2);
        const QFont titleFont = Typo::font(Typo::callout);
        const QFont captionFont = Typo::font(Typo::caption);
        const QFontMetrics caption(captionFont);
        const int chevron = caption.height();
        const int left = card.left() + Space::s;
        // The chevron's square and a gap are reserved at the right for the whole height of the
        // card, so no line of text runs under it. The result is clamped at zero for a very narrow
        // list.
        const int width = std::max(0, card.width() - 2 * Space::s - chevron - Space::xs);
        const bool suggested = index.data(PastCallListModel::suggestedRole).toBool();
        const QString tag = u"suggested"_s;
        // Includes the gap between title and tag, and is zero without a tag so that the title gets
        // the full width.
        const int tagWidth = suggested ? caption.horizontalAdvance(tag) + Space::xs : 0;
        int top = card.top() + Space::s;
        if (painter)
            painter->setPen(Theme::ink.resolve(widget));
        if (painter)
            painter->setFont(titleFont);
        // Both title lines are shortened by the tag's width, although the tag stands beside the
        // first one only.
        const int titleHeight = clampedText(
            painter, titleFont, index.data().toString(), QPoint(left, top), std::max(0, width - tagWidth), 2);
        if (painter && suggested) {
            painter->setFont(captionFont);
            painter->setPen(Theme::inkTertiary.resolve(widget));
            // Starting tagWidth less the gap before the text column's right edge makes the tag end
            // exactly on that edge. It uses the title font's ascent, so the smaller tag shares the
            // baseline of the title's first line.
            painter->drawText(QPoint(left + width - tagWidth + Space::xs, top + QFontMetrics(titleFont).ascent()), tag);
        }
        top += titleHeight;
        const QString meta = index.data(PastCallListModel::metaRole).toString();
        if (!meta.isEmpty()) {
            // The small gap belongs to the optional line and is added only with it, so a row
            // without this line is shorter rather than left with a hole.
            top += 3;
            if (painter) {
                painter->setFont(captionFont);
                painter->setPen(Theme::inkTertiary.resolve(widget));
                painter->drawText(
                    QPoint(left, top + caption.ascent()), caption.elidedText(meta, Qt::ElideRight, width));
            }
            top += caption.height();
        }
        const QString preview = index.data(PastCallListModel::previewRole).toString();
        if (!preview.isEmpty()) {
            top += 3;
            if (painter) {
                painter->setFont(captionFont);
                painter->setPen(Theme::inkSecondary.resolve(widget));
            }
            top += clampedText(painter, captionFont, preview, QPoint(left, top), width, 2);
        }
        if (index.data(PastCallListModel::attachedRole).toBool()) {
            top += 3;
            if (painter) {
                const QColor accent = Theme::accent.resolve(widget);
                const int side = caption.height();
                painter->drawPixmap(QRect(left, top, side, side),
                    Icons::tinted(u"checkmark.circle.fill", side, accent, widget->devicePixelRatioF()));
                painter->setFont(captionFont);
                painter->setPen(accent);
                painter->drawText(QPoint(left + side + Space::xxs, top + caption.ascent()), u"In AI context"_s);
            }
            top += caption.height();
        }
        if (painter) {
            const int side = caption.height();
            painter->drawPixmap(QRect(card.right() - Space::s - side, card.top() + Space::s, side, side),
                Icons::tinted(u"chevron.right", side, Theme::inkTertiary.resolve(widget), widget->devicePixelRatioF()));
        }
        // Subtracting card.top() turns the running position into a height that does not depend on
        // where the row lies. The bottom padding and the gap taken off around the card are then
        // added back, giving the height of the row and not just of the card.
        return top + Space::s - card.top() + Space::xs;
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const int width = m_view->viewport()->width();
        // The width is the viewport's, so text wraps here as it will when painted. The height of
        // 1000 has no effect: layoutRow reads the left, top and right edges of the rectangle but
        // not its bottom.
        return { width, layoutRow(nullptr, QRect(0, 0, width, 1000), index) };
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The view uses one painter for its rows, so the pen, font and render hint set here must
        // not leak into the next one.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect card = option.rect.adjusted(Space::m, Space::xs / 2, -Space::m, -Space::xs / 2);
        // The highlight follows the model's shown call and not the view's selection state. It is
        // filled before layoutRow so that the text lies on top of it.
        if (index.data(PastCallListModel::shownRole).toBool()) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(card), Radius::s, Radius::s);
            painter->fillPath(shape, Theme::accentSoft.resolve(m_view));
        }
        layoutRow(painter, option.rect, index);
        if (option.state & QStyle::State_HasFocus && m_view->hasFocus()) {
            painter->setPen(QPen(Theme::accent.resolve(m_view), 1.5));
            // The inset of 0.75 is half the 1.5 pen width, which keeps the whole stroke inside the
            // card.
            painter->drawRoundedRect(QRectF(card).adjusted(0.75, 0.75, -0.75, -0.75), Radius::s, Radius::s);
        }
        painter->restore();
    }

private:
    QListView *m_view;
};

// The call's summary: inline Markdown as styled runs, selectable; only web links open.
class BrowserSummaryText final : public QTextBrowser
{
public:
    explicit BrowserSummaryText(const QString &markdown, QWidget *parent = nullptr)
        : QTextBrowser(parent)
    {
        setObjectName(u"liveHistory.summary"_s);
        setFrameShape(QFrame::NoFrame);
        // With both kinds of automatic opening off, a click only emits anchorClicked. Left on, the
        // browser would try to load the target into itself or open it without the check below.
        setOpenLinks(false);
        setOpenExternalLinks(false);
        // The widget asks for the full height of its text through heightForWidth, so it shows no
        // scroll bars of its own.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setTextInteractionFlags(Qt::TextBrowserInteraction);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(u"background: transparent;"_s);
        // Without the default margin the summary lines up with the plain labels above and below
        // it.
        document()->setDocumentMargin(0);
        document()->setDefaultFont(Typo::font(Typo::body));
        QTextCursor cursor(document());
        for (const MarkdownInlineRun &run : AnswerAttributed::inlineAttributed(markdown)) {
            QTextCharFormat format;
            QFont font = Typo::font(run.code ? Typo::mono : Typo::body);
            font.setBold(run.strong);
            font.setItalic(run.emphasis);
            font.setStrikeOut(run.strikethrough);
            format.setFont(font);
            // Colours come from the palette, which follows the appearance as it paints.
            if (run.link && isWebLink(*run.link)) {
                // Only a web link becomes an anchor. A run with another kind of target is still
                // inserted, as ordinary text that cannot be clicked.
                format.setAnchor(true);
                format.setAnchorHref(*run.link);
                format.setFontUnderline(true);
            }
            cursor.insertText(run.text, format);
        }
        connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
            // The target is tested again at the click, so what reaches the desktop's handler has
            // passed the check in the form in which it is opened.
            if (isWebLink(url.toString()))
                QDesktopServices::openUrl(url);
        });
    }

    // Accepts a target only if it parses strictly, has the scheme http or https in either case,
    // and names a host. A file or mailto target fails on its scheme, a bare path because it has
    // none, and http without a host on the last test.
    static bool isWebLink(const QString &target)
    {
        const QUrl url(target, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        return url.isValid() && (scheme == u"http"_s || scheme == u"https"_s) && !url.host().isEmpty();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Measured on a copy, because setting the text width on the shown document would lay it
        // out again just for a size query. The clone has no parent and must be deleted here.
        QTextDocument *measured = document()->clone();
        measured->setTextWidth(width);
        // Rounded up so that a fraction of a pixel does not clip the last line.
        const int height = int(std::ceil(measured->size().height()));
        delete measured;
        return height;
    }
    // The height is measured for at least 200 pixels, so a widget not yet laid out does not ask
    // for a tall, thin column. At a width of 120 it measures for 200, at 320 for 320.
    QSize sizeHint() const override { return { 200, heightForWidth(std::max(200, width())) }; }
    QSize minimumSizeHint() const override { return { 40, 0 }; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QTextBrowser::resizeEvent(event);
        // A new width wraps the text differently and so changes the height needed; the layout has
        // to ask for the hints again.
        updateGeometry();
    }
    void paintEvent(QPaintEvent *event) override
    {
        QPalette own = palette();
        const QColor text = Theme::inkSecondary.resolve(this);
        const QColor link = Theme::accent.resolve(this);
        // The palette is set only when a colour really differs. Setting it schedules another
        // paint, so doing it each time could keep the widget repainting without end.
        if (own.color(QPalette::Text) != text || own.color(QPalette::Link) != link) {
            own.setColor(QPalette::Text, text);
            own.setColor(QPalette::Link, link);
            own.setColor(QPalette::Base, Qt::transparent);
            setPalette(own);
        }
        QTextBrowser::paintEvent(event);
    }
};

ThemedLabel *browserText(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, font, color, parent);
    // Titles, goals and other saved text go through here. As plain text, angle brackets in them
    // are shown literally instead of being taken for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QWidget *detailBlock(const QString &label, QWidget *body, QWidget *parent)
{
    auto *block = new QWidget(parent);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::xs);
    column->addWidget(new SectionLabel(label, block));
    // The block becomes the owner of body, so callers may create it without a parent.
    body->setParent(block);
    column->addWidget(body);
    return block;
}

} // namespace

// MARK: Browser

LiveHistoryBrowser::LiveHistoryBrowser(
    Presentation &presentation, std::optional<QUuid> initialSelectionID, bool embedded, bool narrow, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_calls(presentation.pastCalls())
    , m_embedded(embedded)
    , m_narrow(narrow)
    , m_showingDetail(initialSelectionID.has_value())
    , m_selectedID(initialSelectionID)
    , m_pages(new QStackedWidget(this))
    , m_list(new QListView)
    , m_listModel(new PastCallListModel(this))
    , m_transcript(new PastCallTranscriptLines)
{
    setObjectName(embedded ? u"copilot.tab.pastcalls"_s : u"liveHistory.browser"_s);
    setAccessibleName(u"Past call history"_s);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // Only the standalone browser has a header with a Done button and a minimum size; embedded, it
    // leaves both to its host.
    if (!embedded) {
        root->addWidget(makeHeader());
        root->addWidget(new Hairline(false, false, this));
        setMinimumSize(760, 500);
    }
    root->addWidget(m_pages, 1);

    m_list->setObjectName(u"liveHistory.sessions"_s);
    m_list->setAccessibleName(u"Saved calls"_s);
    m_list->setModel(m_listModel);
    // The view does not take ownership of a delegate, so the delegate is made a child of the list.
    m_list->setItemDelegate(new PastCallListDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lays the rows out again when the list is resized, which asks sizeHint for heights at the new
    // width.
    m_list->setResizeMode(QListView::Adjust);
    // Heights differ from row to row, because titles wrap and the meta, preview and context lines
    // are optional.
    m_list->setUniformItemSizes(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(u"QListView { background: transparent; }"_s);
    connect(m_list, &QAbstractItemView::clicked, this,
        [this](const QModelIndex &index) { select(index.data(Qt::UserRole).toUuid()); });
    // Covers opening a row from the keyboard. Where a click also activates, select() runs twice
    // for the same id; the second run keeps the picked lines and starts no second read while that
    // call is open or being read.
    connect(m_list, &QAbstractItemView::activated, this,
        [this](const QModelIndex &index) { select(index.data(Qt::UserRole).toUuid()); });

    m_listColumn = new BrowserFill(Theme::sidebar);
    auto *listLayout = new QVBoxLayout(m_listColumn);
    // The top margin is smaller by the half gap that the first row adds above its card, so the
    // card itself starts at Space::m.
    listLayout->setContentsMargins(0, Space::m - Space::xs / 2, 0, Space::m);
    listLayout->addWidget(m_list);

    m_emptyPage = makeEmptyState();
    m_pages->addWidget(m_emptyPage);
    // Narrow, the stack holds the empty page, the list and the detail. Otherwise it holds the
    // empty page and one page with both columns.
    if (narrow) {
        m_listPage = m_listColumn;
        m_pages->addWidget(m_listPage);
        m_detailPage = new QWidget;
        auto *detail = new QVBoxLayout(m_detailPage);
        detail->setContentsMargins(0, 0, 0, 0);
        detail->setSpacing(0);
        m_backBar = new QWidget(m_detailPage);
        auto *backRow = new QHBoxLayout(m_backBar);
        backRow->setContentsMargins(Space::m, Space::xs, Space::m, Space::xs);
        auto *back = new StyledButton(QuietButtonStyle {}, u"All calls"_s, u"liveHistory.back"_s, m_backBar);
        back->setLabelParts({ .leadingSymbol = u"chevron.backward"_s, .leadingSide = 11, .font = Typo::caption });
        connect(back, &QAbstractButton::clicked, this, [this] {
            // Going back changes only the page and drops picks that were not attached; the
            // selection stays, so the list still marks the call. The header needs no rebuild here,
            // since the detail page is reached again only through select(), which rebuilds it.
            m_showingDetail = false;
            toReading();
            showLayout();
        });
        backRow->addWidget(back);
        backRow->addStretch();
        detail->addWidget(m_backBar);
        detail->addWidget(new Hairline(false, false, m_detailPage));
        detail->addWidget(m_transcript, 1);
        m_pages->addWidget(m_detailPage);
        m_columns = nullptr;
    } else {
        // These stay null in the two-column layout, so code that uses them has to test m_narrow
        // first, as showLayout does.
        m_listPage = nullptr;
        m_detailPage = nullptr;
        m_backBar = nullptr;
        m_columns = new QWidget;
        auto *columns = new QHBoxLayout(m_columns);
        columns->setContentsMargins(0, 0, 0, 0);
        columns->setSpacing(0);
        m_listColumn->setFixedWidth(embedded ? browserListWidthEmbedded : browserListWidthSheet);
        columns->addWidget(m_listColumn);
        columns->addWidget(new Hairline(true, false, m_columns));
        columns->addWidget(m_transcript, 1);
        m_pages->addWidget(m_columns);
    }
    connect(&m_transcript->lines(), &PastCallTranscriptModel::toggleRequested, this, [this](const QUuid &line) {
        QSet<QUuid> picked = m_picked;
        // remove() tells whether the line was picked: if it was, it is now unpicked, and if not,
        // it is added. The change is made on a copy and goes through setPicked so that the model
        // and the excerpt bar follow.
        if (!picked.remove(line))
            picked.insert(line);
        setPicked(picked);
    });

    m_wasLive = m_calls.live();
    const auto follow = [this] { followCalls(); };
    // A notifier works only as long as its handle lives, so the handles are kept in m_notifiers.
    // Excerpts can be picked only while a call is live, so a change there returns to reading. A
    // change of attachments only rebuilds the detail and leaves unfinished picks alone.
    m_notifiers << m_calls.bindableCalls().addNotifier(follow) << m_calls.bindableLive().addNotifier([this] {
        m_wasLive = m_calls.live();
        toReading();
        rebuildDetail();
    }) << m_calls.bindableAttachments().addNotifier([this] { rebuildDetail(); });
    // The notifiers report later changes only, so the first fill is done by hand.
    followCalls();
}

LiveHistoryBrowser::~LiveHistoryBrowser() = default;

void LiveHistoryBrowser::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

QSize LiveHistoryBrowser::sizeHint() const
{
    return m_embedded ? QWidget::sizeHint() : QSize(860, 600);
}

int LiveHistoryBrowser::rowCount() const
{
    return m_listModel->rowCount();
}

std::optional<QUuid> LiveHistoryBrowser::shownSessionID() const
{
    // Worked out on each request, because m_selectedID alone may name a call that is not in the
    // list, for instance before the first show has normalized it.
    return PastCallBrowser::shownCall(m_listedIDs, m_selectedID);
}

QWidget *LiveHistoryBrowser::makeHeader()
{
    auto *header = new QWidget(this);
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    column->setSpacing(Space::s);
    auto *row = new QHBoxLayout;
    row->setSpacing(Space::m);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(browserText(u"Past calls"_s, Typo::title, Theme::ink, header));
    titles->addWidget(browserText(u"Preview without leaving the live call. Add one before asking chat to use it."_s,
        Typo::caption, Theme::inkSecondary, header));
    row->addLayout(titles, 1);
    auto *done = new StyledButton(QuietButtonStyle {}, u"Done"_s, u"liveHistory.done"_s, header);
    done->setAccessibleName(u"Close past call history"_s);
    connect(done, &QAbstractButton::clicked, this, [this] {
        // The signal goes out in either case; the window is closed as well only when it is a
        // dialog, so any other host has to act on the signal.
        Q_EMIT doneRequested();
        if (auto *dialog = qobject_cast<QDialog *>(window()))
            dialog->close();
    });
    row->addWidget(done, 0, Qt::AlignVCenter);
    column->addLayout(row);
    column->addWidget(browserText(u"Only calls owned by this account or local profile and saved on "_s
            + PlatformWording::thisComputer() + u" are available."_s,
        Typo::caption, Theme::inkTertiary, header));
    return header;
}

QWidget *LiveHistoryBrowser::makeEmptyState()
{
    auto *page = new QWidget;
    page->setObjectName(u"liveHistory.empty"_s);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    column->setSpacing(Space::m);
    column->addStretch();
    column->addWidget(new SymbolView(u"lock.shield"_s, 28, Theme::inkTertiary, page), 0, Qt::AlignHCenter);
    auto *title = browserText(u"No account-safe past calls"_s, Typo::headline, Theme::ink, page);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto *note = browserText(u"New calls record their owner automatically. Older ownerless calls stay hidden instead "
                             u"of being guessed into an account."_s,
        Typo::body, Theme::inkSecondary, page);
    note->setAlignment(Qt::AlignHCenter);
    note->setMaximumWidth(430);
    column->addWidget(note, 0, Qt::AlignHCenter);
    column->addStretch();
    return page;
}

void LiveHistoryBrowser::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come each time the widget reappears. Running the setup again would throw away
    // the mode and the picks the user had left.
    if (m_appeared)
        return;
    m_appeared = true;
    normalizeSelection();
    // normalizeSelection seeds the picks only when it changes the id. An initial selection that
    // was already valid gets its picks here.
    toReading();
    rebuildDetail();
}

void LiveHistoryBrowser::followCalls()
{
    const QList<PastCallListRow> rows = m_calls.calls();
    QList<QUuid> ids;
    for (const PastCallListRow &row : rows)
        ids.append(row.id);
    const bool idsChanged = ids != m_listedIDs;
    // Must be stored before the calls below, because both normalizeSelection and shownSessionID
    // read it.
    m_listedIDs = ids;
    // Until the first show the requested selection is left as given; showEvent normalizes it then.
    if (idsChanged && m_appeared)
        normalizeSelection();
    m_listModel->setRows(rows, shownSessionID());
    if (const std::optional<QUuid> shown = shownSessionID()) {
        const int row = int(ids.indexOf(*shown));
        // Done after setRows, whose reset would clear it. Selecting through the selection model
        // emits neither clicked nor activated, so select() is not entered from here.
        m_list->selectionModel()->select(m_listModel->index(row), QItemSelectionModel::ClearAndSelect);
    }
    showLayout();
    openShownCall();
    rebuildDetail();
}

void LiveHistoryBrowser::normalizeSelection()
{
    const std::optional<QUuid> before = m_selectedID;
    m_selectedID = PastCallBrowser::shownCall(m_listedIDs, m_selectedID);
    // Picks are reseeded only if the selection really moved, so a refreshed list does not disturb
    // excerpts being chosen in a call that stays selected.
    if (m_selectedID != before)
        toReading();
}

void LiveHistoryBrowser::select(const QUuid &sessionID)
{
    // Compared before the assignment below overwrites the old id.
    const bool changed = m_selectedID != sessionID;
    m_selectedID = sessionID;
    if (m_narrow)
        m_showingDetail = true;
    m_mode = PastCallTranscriptMode::reading;
    // Choosing the same call again leaves m_picked as it is. That does no harm, because the button
    // that starts picking seeds it afresh.
    if (changed)
        seedPickedLines();
    // The ids are normally unchanged here, so this only moves the highlight and keeps the list's
    // scroll position.
    m_listModel->setRows(m_calls.calls(), shownSessionID());
    showLayout();
    openShownCall();
    rebuildDetail();
}

void LiveHistoryBrowser::showLayout()
{
    // An empty list wins over the narrow layout's page choice. m_showingDetail is not touched, so
    // that page returns once calls are listed again.
    if (m_listedIDs.isEmpty())
        m_pages->setCurrentWidget(m_emptyPage);
    else if (!m_narrow)
        m_pages->setCurrentWidget(m_columns);
    else
        m_pages->setCurrentWidget(m_showingDetail ? m_detailPage : m_listPage);
}

void LiveHistoryBrowser::openShownCall()
{
    const std::optional<QUuid> shown = shownSessionID();
    if (!shown) {
        m_openingID.reset();
        m_opened.reset();
        return;
    }
    // Nothing is read again while the call is open or on its way. After a failed read neither is
    // set, so the next selection or list change tries once more.
    if ((m_opened && m_opened->id == *shown) || m_openingID == shown)
        return;
    m_opened.reset();
    m_openingID = shown;
    // Selecting A gives generation 1 and then B gives 2; if A's result arrives late it carries 1
    // and is dropped. The state is set before open(), so a callback that runs at once finds it
    // complete.
    const quint64 generation = ++m_openGeneration;
    m_calls.open(*shown, this, [this, generation](std::optional<SavedSession> call) {
        // A later selection asked for another call meanwhile.
        if (generation != m_openGeneration)
            return;
        m_openingID.reset();
        // An empty result leaves both m_openingID and m_opened unset, which is how rebuildDetail
        // tells an unreadable call from one still opening.
        m_opened = std::move(call);
        // A call read again (saved meanwhile) replaces the lines shown.
        m_linesOf.reset();
        rebuildDetail();
    });
}

void LiveHistoryBrowser::toReading()
{
    m_mode = PastCallTranscriptMode::reading;
    seedPickedLines();
}

void LiveHistoryBrowser::seedPickedLines()
{
    QSet<QUuid> picked;
    // Starts from the lines already attached for the selected call, or from none if no lines are
    // recorded for it. It reads m_selectedID, so the selection has to be settled first, and it
    // does not rebuild the detail; callers do that.
    if (m_selectedID)
        if (const std::optional<QList<QUuid>> lines = m_calls.attachedLines(*m_selectedID))
            picked = QSet<QUuid>(lines->cbegin(), lines->cend());
    m_picked = picked;
    m_transcript->lines().setPicked(m_picked);
}

void LiveHistoryBrowser::setPicked(const QSet<QUuid> &picked)
{
    m_picked = picked;
    m_transcript->lines().setPicked(m_picked);
    // The count, the size warning and the buttons of the excerpt bar depend on the picks, and they
    // are refreshed only by a rebuild.
    rebuildDetail();
}

void LiveHistoryBrowser::rebuildDetail()
{
    const std::optional<QUuid> shown = shownSessionID();
    const bool live = m_calls.live();
    // Both conditions are needed: outside a live call the transcript shows no pick marks, whatever
    // the mode says.
    const bool picking = live && m_mode == PastCallTranscriptMode::selectingExcerpts;
    PastCallTranscriptModel &lines = m_transcript->lines();
    if (!shown) {
        m_transcript->setHeader(nullptr);
        lines.clear();
        m_linesOf.reset();
        return;
    }
    // m_opened counts only if it belongs to the shown call; otherwise the header would mix one
    // call's title with another's content.
    const bool opened = m_opened && m_opened->id == *shown;
    const std::optional<QUuid> linesOf = opened ? shown : std::nullopt;
    // The lines are loaded only when they belong to another call or when m_linesOf was reset.
    // Ticking a line also comes through here, and it should not reload the transcript.
    if (linesOf != m_linesOf) {
        m_linesOf = linesOf;
        if (opened)
            lines.setCall(*m_opened);
        else
            lines.clear();
    }

    QString title;
    for (const PastCallListRow &row : m_calls.calls())
        if (row.id == *shown)
            title = row.title;

    // Created without a parent and handed to the transcript by setHeader at both ways out of this
    // method.
    auto *header = new QWidget;
    header->setObjectName(u"liveHistory.detail"_s);
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::m);
    column->setSpacing(Space::l);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(Space::m);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto *titleLabel = browserText(title, Typo::title, Theme::ink, header);
    titleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titles->addWidget(titleLabel);
    // When the title is itself the start time, a second line with the same time is left out.
    if (opened && !m_opened->titleIsTimestamp())
        titles->addWidget(browserText(
            PastCallPreview::startTimeText(m_opened->startedAt), Typo::caption, Theme::inkTertiary, header));
    if (opened)
        if (const std::optional<QString> meta = PastCallOutcome::metaLine(*m_opened))
            titles->addWidget(browserText(*meta, Typo::caption, Theme::inkTertiary, header));
    titleRow->addLayout(titles, 1);
    if (live && opened) {
        const bool attached = m_calls.isAttached(*shown);
        // The handler keeps its own copy, because m_opened may be reset or replaced before the
        // toggle is used. Whether the call is attached is asked again at the click for the same
        // reason; attaching with no line set means the whole call.
        const SavedSession call = *m_opened;
        auto *toggle = new PastCallContextToggle(m_opened->displayTitle(), attached, [this, call] {
            if (m_calls.isAttached(call.id))
                m_calls.detach(call.id);
            else
                m_calls.attach(call, std::nullopt);
        });
        toggle->setParent(header);
        titleRow->addWidget(toggle, 0, Qt::AlignTop);
    }
    column->addLayout(titleRow);

    if (!opened) {
        // An id still being opened means waiting; without one the read has finished and produced
        // no call.
        column->addWidget(browserText(m_openingID ? u"Opening the call\u2026"_s : PastCallPreview::unreadableCallText(),
            Typo::body, Theme::inkTertiary, header));
        m_transcript->setHeader(header);
        return;
    }

    // Trimmed first, so a goal of blanks alone gets no block.
    const QString goal = text::trimmed(m_opened->goal);
    if (!goal.isEmpty()) {
        auto *text = browserText(goal, Typo::body, Theme::inkSecondary, nullptr);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(detailBlock(u"Goal"_s, text, header));
    }
    const QString digest = text::trimmed(m_opened->digest);
    if (!digest.isEmpty())
        column->addWidget(detailBlock(u"Summary"_s, new BrowserSummaryText(digest), header));
    column->addWidget(new PastCallOutcomeView(*m_opened, header));

    const bool hasLines = !m_opened->entries.isEmpty();
    auto *heading = new QHBoxLayout;
    heading->setSpacing(Space::s);
    heading->addWidget(new SectionLabel(u"Transcript"_s, header), 0, Qt::AlignVCenter);
    heading->addStretch();
    const std::optional<QList<QUuid>> attachedLines = m_calls.attachedLines(*shown);
    // Offered only while reading; during picking the excerpt bar, with its own Cancel button,
    // takes its place.
    if (hasLines && live && m_mode == PastCallTranscriptMode::reading) {
        const PastCallBrowser::ModeButtonTexts texts = PastCallBrowser::modeButton(attachedLines.has_value());
        auto *mode = new StyledButton(QuietButtonStyle {}, texts.title, u"liveHistory.selectExcerpts"_s, header);
        mode->setToolTip(texts.help);
        mode->setAccessibleName(texts.accessibleName);
        connect(mode, &QAbstractButton::clicked, this, [this] {
            // Picking starts from what is attached now, so the user edits the existing excerpt
            // instead of beginning with an empty one or with picks left from earlier.
            seedPickedLines();
            m_mode = PastCallTranscriptMode::selectingExcerpts;
            rebuildDetail();
        });
        heading->addWidget(mode);
    }
    column->addLayout(heading);
    if (!hasLines)
        column->addWidget(
            browserText(u"No transcript was saved for this call."_s, Typo::body, Theme::inkTertiary, header));
    else if (picking)
        column->addWidget(excerptBar(*m_opened));

    // Pushed on each full rebuild, after the lines were loaded above, so the marks in the
    // transcript match the header built with them.
    lines.setPicking(picking);
    lines.setPicked(m_picked);
    m_transcript->setHeader(header);
}

QWidget *LiveHistoryBrowser::excerptBar(const SavedSession &call)
{
    // The ids are kept in transcript order and shared by the bar's state and its select-all
    // button.
    QList<QUuid> ids;
    ids.reserve(call.entries.size());
    for (const TranscriptEntry &entry : call.entries)
        ids.append(entry.id());
    const std::optional<QList<QUuid>> attachedLines = m_calls.attachedLines(call.id);
    // No picks count as fitting, so the size warning cannot appear before something is chosen.
    const bool fits = m_picked.isEmpty() || PastCallsFacade::selectionFits(call, m_picked);
    const PastCallBrowser::ExcerptBar state = PastCallBrowser::excerptBar(
        call.displayTitle(), ids, m_picked, m_calls.isAttached(call.id), attachedLines, fits);

    auto *bar = new RoundedFill(Theme::surface, Radius::s);
    bar->setObjectName(u"liveHistory.excerptBar"_s);
    auto *column = new QVBoxLayout(bar);
    column->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
    column->setSpacing(Space::s);
    auto *top = new QHBoxLayout;
    top->setSpacing(Space::s);
    top->addWidget(browserText(u"Select excerpts for AI context"_s, Typo::callout, Theme::ink, bar), 1);
    auto *cancel = new StyledButton(QuietButtonStyle {}, u"Cancel"_s, u"liveHistory.cancelExcerptSelection"_s, bar);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        // Unsaved picks are replaced by the attached lines, so cancelling changes nothing about
        // the attachment.
        toReading();
        rebuildDetail();
    });
    top->addWidget(cancel, 0, Qt::AlignTop);
    column->addLayout(top);
    column->addWidget(
        browserText(u"Choose only the parts Copilot should use. This does not turn transcript lines into tasks."_s,
            Typo::caption, Theme::inkSecondary, bar));
    if (state.wholeCallNote)
        column->addWidget(browserText(u"The whole call is currently attached. Saving an excerpt will replace it."_s,
            Typo::caption, Theme::inkTertiary, bar));
    if (state.tooLarge) {
        auto *warning = browserText(PastCallBrowser::tooLargeText, Typo::caption, Theme::danger, bar);
        warning->setObjectName(u"liveHistory.excerptTooLarge"_s);
        column->addWidget(warning);
    }
    auto *counts = new QHBoxLayout;
    counts->setSpacing(Space::s);
    auto *picked = browserText(state.picked, Typo::caption, Theme::inkSecondary, bar);
    picked->setObjectName(u"liveHistory.pickedCount"_s);
    counts->addWidget(picked, 1);
    auto *selectAll = new StyledButton(QuietButtonStyle {}, state.selectAllTitle, u"liveHistory.selectAll"_s, bar);
    selectAll->setAccessibleName(state.selectAllAccessibleName);
    // The ids are captured by value because the list is local to this method, while m_picked is
    // read at the click.
    connect(selectAll, &QAbstractButton::clicked, this,
        [this, ids] { setPicked(PastCallBrowser::afterSelectAll(ids, m_picked)); });
    counts->addWidget(selectAll);
    column->addLayout(counts);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *attach = new StyledButton(QuietButtonStyle { true }, state.attachTitle, u"liveHistory.attachSelected"_s, bar);
    attach->setEnabled(state.attachEnabled);
    attach->setToolTip(u"Attach only the selected transcript excerpts. Gaps stay marked."_s);
    attach->setAccessibleName(state.attachAccessibleName);
    connect(attach, &QAbstractButton::clicked, this, [this] { attachPicked(); });
    actions->addWidget(attach);
    column->addLayout(actions);
    return bar;
}

void LiveHistoryBrowser::attachPicked()
{
    // Checked here as well as through the button's enabled state, since the lines below use
    // m_opened directly.
    if (!m_opened || m_picked.isEmpty())
        return;
    const bool unchanged = PastCallBrowser::picksMatchAttachment(m_calls.attachedLines(m_opened->id), m_picked);
    // Picks equal to the attached lines skip the attach call and simply return to reading. If
    // attaching fails, the mode and the picks stay, so the user can change the selection and try
    // again.
    if (unchanged || m_calls.attach(*m_opened, m_picked)) {
        m_mode = PastCallTranscriptMode::reading;
        // Read back from the facade, so m_picked holds what is attached now.
        seedPickedLines();
    }
    // Needed in both cases: after success the bar gives way to the reading header, after failure
    // the bar is drawn again from the current state.
    rebuildDetail();
}

} // namespace velmora

#include "moc_LiveHistoryBrowser.cpp"
