/*
 * Builds the fact-check dialog as a view over a facade: state flows in through change signals, and
 * clicks go back out as facade calls that change nothing on screen by themselves. The constructor
 * lays out the fixed frame once, and refresh then updates the status widgets and swaps in a newly
 * built body. That body is a spinner, an error with a retry, an empty note, or a scrolling list of
 * claim cards and link rows. Closing takes the same round trip: the sheet asks the facade to
 * dismiss it, and presentWhileShown hides and deletes it when the flag drops.
 */
#include "Views/FactCheckSheet.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/FactCheckSheetText.h"
#include "Presentation/SignalCardsFacade.h"
#include "Views/InlineMarkdownLabel.h"
#include "Views/LineLimitedLabel.h"
#include "Views/ThemedWidgets.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using FactCheckSheetText::Tone;

constexpr double trackedLabelSpacing = 0.5;
constexpr int stateSymbolSide = 26;
constexpr int statusDotSide = 9;
// Pushes the dot down beside the badge text. With a side of 9 and a drop of 5 it covers pixels 5
// to 14 below the card's top padding.
constexpr int statusDotDrop = 5;
// Makes the quote bar paler than the dot, which takes the same verdict colour at full opacity.
constexpr double sourceBarOpacity = 0.4;
constexpr FontToken claimFont { Typo::callout.size, QFont::Medium };
constexpr FontToken failedTitleFont { Typo::callout.size, QFont::Medium };

DynamicColor toneColor(Tone tone)
{
    // The switch has no default, so a compiler can warn when a new tone is left out. The return
    // after it covers a value outside the enumerators.
    switch (tone) {
    case Tone::verified:
        return Theme::speakerYou;
    case Tone::danger:
        return Theme::danger;
    case Tone::amber:
        return Theme::amber;
    case Tone::muted:
        return Theme::inkTertiary;
    }
    return Theme::inkTertiary;
}

// Takes one snapshot of the facade for the text helpers to judge. The error is engaged by the
// failed flag, not by its text, so a failure with an empty message still counts as a failure, and
// a leftover message without the flag is dropped.
FactCheckSheetText::State stateOf(const SignalCardsFacade &cards)
{
    return { cards.factChecking(), cards.factClaims(),
        cards.factCheckFailed() ? std::optional<QString>(cards.factCheckError()) : std::nullopt,
        cards.factCheckSearch() };
}

ThemedLabel *wrapping(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

// Inline Markdown of the checker's texts, read by the app's own inline reader, not selectable.
InlineMarkdownLabel *inlineText(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent)
{
    auto *label = new InlineMarkdownLabel(text, font, color, parent);
    // Replaces the label's whole set of interaction flags, so links can be clicked but the text
    // can't be selected by mouse or keyboard.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    return label;
}

ThemedLabel *tracked(const QString &text, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, Typo::label, color, parent);
    // Letter spacing belongs to the font, so the label's own font is copied, widened by a fixed
    // amount and set back. This keeps the size and weight the label was built with.
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, trackedLabelSpacing);
    label->setFont(font);
    return label;
}

// A symbol before a text, as one row.
QHBoxLayout *symbolRow(const QString &symbol, int side, DynamicColor color, QWidget *text)
{
    // The row and its symbol have no parent yet. The caller must install the row on a widget,
    // which then takes over the symbol and the text; until that happens nothing owns the symbol.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::xs);
    row->addWidget(new SymbolView(symbol, side, color), 0, Qt::AlignTop);
    row->addWidget(text, 1);
    return row;
}

// A filled shape: the status dot, or the bar along a quoted source.
class Fill final : public QWidget
{
public:
    Fill(DynamicColor color, double opacity, bool round, QWidget *parent)
        : QWidget(parent)
        , m_color(color)
        , m_opacity(opacity)
        , m_round(round)
    { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Resolved at each paint instead of being stored as a plain colour, so the shape picks up
        // the current theme the next time it is drawn.
        const QColor color = withOpacity(m_color.resolve(this), m_opacity);
        QPainterPath path;
        // The ellipse fills the whole widget, so it is a circle just when the widget is square, as
        // the 9 by 9 dot is. For the bar, 2 pixels wide, a corner radius of 1 gives fully rounded
        // ends.
        if (m_round)
            path.addEllipse(QRectF(rect()));
        else
            path.addRoundedRect(QRectF(rect()), 1, 1);
        painter.fillPath(path, color);
    }

private:
    DynamicColor m_color;
    double m_opacity;
    bool m_round;
};

// The confidence chip: its word on a canvas capsule inside a hairline.
class ConfidenceChip final : public ThemedLabel
{
public:
    ConfidenceChip(const QString &text, QWidget *parent)
        : ThemedLabel(text, Typo::label, Theme::inkTertiary, parent)
    {
        // The side margins keep the word clear of the capsule's curved ends. The capsule is drawn
        // over the full rectangle, margins included.
        setContentsMargins(Space::s, 1, Space::s, 1);
        setToolTip(u"How solid this verdict is, given the evidence"_s);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // This painter lives in its own block so that it ends before the base class paints:
            // two painters can't be active on one widget at once.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // The half-pixel inset centres the 1-pixel outline on whole pixels and keeps it inside
            // the widget. A chip 20 pixels high gets a frame of 19 and so a corner radius of 9.5,
            // which makes the ends half circles.
            const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            painter.setPen(QPen(Theme::hairline.resolve(this), 1));
            painter.setBrush(Theme::canvas.resolve(this));
            painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
        }
        // Comes second so that the word lands on top of the capsule.
        ThemedLabel::paintEvent(event);
    }
};

// One line that opens a page in the browser: a link symbol and the page's name, cut to one line.
class LinkLine final : public QWidget
{
public:
    LinkLine(const FactCheckSheetText::Link &link, DynamicColor color, const std::function<void(const QUrl &)> &open,
        QWidget *parent)
        : QWidget(parent)
        , m_url(link.url)
        , m_open(open)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Space::xs);
        row->addWidget(new SymbolView(u"link"_s, 11, color, this), 0, Qt::AlignVCenter);
        auto *label = new ThemedLabel(link.label, Typo::caption, color, this);
        // Works with the stretch given below: the label takes the width left beside the symbol and
        // cuts a longer name at its end.
        label->setElidesAtEnd(true);
        row->addWidget(label, 1);
        setToolTip(link.help);
        setAccessibleName(link.label);
        setCursor(Qt::PointingHandCursor);
        // Lets Tab reach the row, without which keyPressEvent would get no keys. A click doesn't
        // move the focus here.
        setFocusPolicy(Qt::TabFocus);
        setObjectName(u"link"_s);
    }

    const QUrl &url() const { return m_url; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release, and just for the left button inside the row, so dragging off before
        // letting go cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            open();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Handled keys stop here, so Return doesn't go on to the dialog as well. The rest go to
        // the base class, which ignores them and lets them travel up; that is how Escape still
        // reaches the sheet while a link has the focus.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            open();
        else
            QWidget::keyPressEvent(event);
    }

private:
    // Calls through the reference at the moment of use, so a handler given to setOpenURL after
    // this row was built is the one that runs.
    void open() const { m_open(m_url); }

    QUrl m_url;
    // The sheet's, which outlives its rows.
    const std::function<void(const QUrl &)> &m_open;
};

// One claim's card: the verdict dot beside its badge line, text, explanation, quoted source, the
// web page that settled it and the question that would test it.
class FactClaimRow final : public QWidget
{
public:
    // Builds the card once from the claim; there is no way to update it, and a changed claim
    // arrives as a new row when the sheet rebuilds its body. Each optional part adds its widget
    // only when present, so a missing one leaves no gap in the column.
    FactClaimRow(const FactClaim &claim, const std::function<void(const QUrl &)> &open, QWidget *parent)
        : QWidget(parent)
        , m_claim(claim)
    {
        setObjectName(u"factcheck.claim"_s);
        const FactCheckSheetText::Card card = FactCheckSheetText::card(m_claim);
        const DynamicColor verdict = toneColor(card.tone);

        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
        row->setSpacing(Space::m);
        auto *dotHolder = new QVBoxLayout;
        dotHolder->setContentsMargins(0, statusDotDrop, 0, 0);
        auto *dot = new Fill(verdict, 1.0, true, this);
        dot->setFixedSize(statusDotSide, statusDotSide);
        dotHolder->addWidget(dot);
        // Takes the height below the dot, so the dot stays by the badge line however tall the card
        // grows.
        dotHolder->addStretch();
        row->addLayout(dotHolder);

        auto *column = new QVBoxLayout;
        column->setSpacing(Space::xs);
        // The stretch gives the text column all the width the dot doesn't use, which is what its
        // wrapped labels break against.
        row->addLayout(column, 1);

        auto *badges = new QHBoxLayout;
        badges->setSpacing(Space::s);
        badges->addWidget(tracked(card.badge, verdict, this), 0, Qt::AlignVCenter);
        if (card.web) {
            auto *web = new QWidget(this);
            auto *webRow = new QHBoxLayout(web);
            webRow->setContentsMargins(0, 0, 0, 0);
            webRow->setSpacing(3);
            webRow->addWidget(new SymbolView(u"globe"_s, 10, Theme::inkTertiary, web), 0, Qt::AlignVCenter);
            webRow->addWidget(new ThemedLabel(u"web"_s, Typo::label, Theme::inkTertiary, web), 0, Qt::AlignVCenter);
            web->setToolTip(u"Checked against a retrieved web page, not your attached context"_s);
            web->setObjectName(u"factcheck.claim.web"_s);
            badges->addWidget(web, 0, Qt::AlignVCenter);
        }
        if (card.confidence)
            badges->addWidget(new ConfidenceChip(*card.confidence, this), 0, Qt::AlignVCenter);
        badges->addStretch();
        column->addLayout(badges);

        column->addWidget(inlineText(card.text, claimFont, Theme::ink, this));
        if (card.explanation)
            column->addWidget(inlineText(*card.explanation, Typo::caption, Theme::inkSecondary, this));
        if (card.quote) {
            auto *quote = new QHBoxLayout;
            quote->setSpacing(Space::s);
            // Has a fixed width but no fixed height, so it stretches to the height of the wrapped
            // quote beside it.
            auto *bar = new Fill(verdict, sourceBarOpacity, false, this);
            bar->setFixedWidth(2);
            quote->addWidget(bar);
            // The page's words as they were quoted, never read as markup.
            auto *text = wrapping(*card.quote, Typo::caption, Theme::inkTertiary, this);
            QFont italic = text->font();
            italic.setItalic(true);
            text->setFont(italic);
            quote->addWidget(text, 1);
            column->addLayout(quote);
        }
        if (card.link)
            column->addWidget(new LinkLine(*card.link, Theme::accent, open, this));
        if (card.counterQuestion) {
            auto *question = inlineText(*card.counterQuestion, Typo::caption, Theme::inkSecondary, this);
            auto *holder = new QWidget(this);
            // Installing the row moves the question label from the card to the holder, so the
            // symbol and the text share the holder's tooltip.
            holder->setLayout(symbolRow(u"questionmark.bubble"_s, 11, Theme::inkSecondary, question));
            holder->setToolTip(u"Ask this to confirm or falsify the claim"_s);
            column->addWidget(holder);
        }
    }

    const FactClaim &claim() const { return m_claim; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(Theme::hairline.resolve(this), 1));
        painter.setBrush(Theme::surface.resolve(this));
        painter.drawRoundedRect(frame, Radius::s, Radius::s);
    }

private:
    // A copy of its own, because the row outlives the local state its claim was read from.
    FactClaim m_claim;
};

// The running, failed and empty views: centred in all the space there is.
QWidget *centered(const std::function<void(QWidget *, QVBoxLayout *)> &fill)
{
    // Made without a parent; the layout that receives it in refresh supplies one. The equal
    // stretches above and below split the spare height, so the content sits in the middle. The
    // fill function runs before this returns, so it may capture the caller's locals by reference.
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::m);
    column->addStretch(1);
    fill(holder, column);
    column->addStretch(1);
    return holder;
}

} // namespace

FactCheckSheet::FactCheckSheet(SignalCardsFacade &cards, QWidget *parent)
    : QDialog(parent)
    , m_cards(cards)
    , m_openURL([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    setObjectName(u"factcheck.sheet"_s);
    setWindowTitle(u"Fact check"_s);
    setAccessibleName(u"Fact check"_s);
    // The window never grows with its content: a long list of claims scrolls inside it, and the
    // error text is limited to six lines.
    setFixedSize(sheetWidth, sheetHeight);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    column->setSpacing(Space::l);

    auto *header = new QHBoxLayout;
    header->setSpacing(Space::s);
    header->addWidget(new SymbolView(u"checkmark.seal"_s, 18, Theme::ink, this), 0, Qt::AlignVCenter);
    header->addWidget(new ThemedLabel(u"Fact check"_s, Typo::title, Theme::ink, this), 0, Qt::AlignVCenter);
    m_dots = new BreathingDots(Theme::accent, this);
    header->addWidget(m_dots, 0, Qt::AlignVCenter);
    header->addStretch();
    auto *done = new StyledButton(QuietButtonStyle { false }, u"Done"_s, QString(), this);
    header->addWidget(done, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Starts empty, like the two status labels below; the first refresh supplies the text.
    m_caption = wrapping(QString(), Typo::caption, Theme::inkTertiary, this);
    column->addWidget(m_caption);

    auto *web = new QHBoxLayout;
    web->setSpacing(Space::s);
    m_verify = new StyledButton(QuietButtonStyle { false }, u"Verify on the web"_s, QString(), this);
    m_verify->setLabelParts({ .leadingSymbol = u"globe"_s, .leadingSide = 12 });
    web->addWidget(m_verify, 0, Qt::AlignVCenter);
    m_searchedStatus = new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary, this);
    web->addWidget(m_searchedStatus, 1, Qt::AlignVCenter);
    m_laneStatus = new LineLimitedLabel(QString(), Typo::caption, Theme::amber, 2, this);
    // Shares the space beside the button with the label above. Refresh shows at most one of them:
    // this one for warnings, the other for a normal status.
    web->addWidget(m_laneStatus, 1, Qt::AlignVCenter);
    web->addStretch();
    column->addLayout(web);

    m_contentHolder = new QVBoxLayout;
    m_contentHolder->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_contentHolder, 1);

    connect(done, &QAbstractButton::clicked, this, [this] { m_cards.dismissFactCheck(); });
    // The argument is all that separates this request from the one Try again sends, which passes
    // false.
    connect(m_verify, &QAbstractButton::clicked, this, [this] { m_cards.runFactCheck(true); });
    // One loop can connect them because these signals share a signature; one with different
    // parameters would need its own connect. Several may fire for a single run, and each triggers
    // a full refresh from current values, so their order doesn't matter.
    for (const auto signal : { &SignalCardsFacade::factCheckingChanged, &SignalCardsFacade::factClaimsChanged,
             &SignalCardsFacade::factCheckErrorChanged, &SignalCardsFacade::factCheckFailedChanged,
             &SignalCardsFacade::factCheckSearchChanged })
        connect(&m_cards, signal, this, &FactCheckSheet::refresh);
    // Must come last: refresh uses the labels, buttons and content layout made above, whose
    // pointers are null until then.
    refresh();
}

FactCheckSheet::~FactCheckSheet() = default;

// Brings the whole sheet in line with the facade. It can run at any time after construction, as it
// compares nothing with the previous state and replaces the body each time.
void FactCheckSheet::refresh()
{
    const FactCheckSheetText::State state = stateOf(m_cards);
    m_dots->setVisible(state.checking);
    m_caption->setText(FactCheckSheetText::caption(state.search));
    m_verify->setEnabled(FactCheckSheetText::verifyEnabled(state));
    m_verify->setToolTip(FactCheckSheetText::verifyHelp(state.search));

    const std::optional<FactCheckSheetText::WebStatus> status = FactCheckSheetText::webStatus(state);
    // Without a status both labels are hidden. With a warning the test here fails and the one
    // below passes, so the amber label takes the space.
    m_searchedStatus->setVisible(status && !status->warning);
    m_laneStatus->setVisible(status && status->warning);
    if (status) {
        // The cast gives both branches of the conditional the same pointer type.
        ThemedLabel *shown = status->warning ? static_cast<ThemedLabel *>(m_laneStatus) : m_searchedStatus;
        shown->setText(status->text);
        // The warning label is cut to two lines, so its tooltip carries the full text. A normal
        // status gets none.
        shown->setToolTip(status->warning ? status->text : QString());
    }

    QWidget *content = makeContent();
    // Null on the first call, from the constructor, when there is no earlier body to retire.
    if (m_content) {
        m_contentHolder->removeWidget(m_content);
        m_content->hide();
        // Deletion has to wait for the event loop, because this can run inside a click on the old
        // body: Try again calls the facade, whose signal leads back here while the button is still
        // handling that click. The hide above is needed meanwhile, since the removed widget is
        // still a child of the sheet and would otherwise stay on screen.
        m_content->deleteLater();
    }
    m_content = content;
    m_contentHolder->addWidget(m_content);
    // At once, not on the layout's queued show: the old view is already gone.
    if (isVisible())
        m_content->show();
}

// Chooses one of four bodies from a fresh snapshot and returns it without a parent. Refresh must
// put it in the layout, which gives it an owner.
QWidget *FactCheckSheet::makeContent()
{
    const FactCheckSheetText::State state = stateOf(m_cards);
    QWidget *content = nullptr;
    switch (FactCheckSheetText::content(state)) {
    case FactCheckSheetText::Content::running:
        content = centered([](QWidget *holder, QVBoxLayout *column) {
            column->addWidget(new ActivitySpinner(20, Theme::inkSecondary, holder), 0, Qt::AlignHCenter);
            column->addWidget(
                new ThemedLabel(u"Checking claims against your context…"_s, Typo::callout, Theme::inkSecondary, holder),
                0, Qt::AlignHCenter);
        });
        content->setObjectName(u"factcheck.running"_s);
        break;
    case FactCheckSheetText::Content::failed:
        // Capturing the state by reference works because centered calls this at once. The retry
        // handler inside runs much later, when the state is gone, and so captures just the sheet.
        content = centered([this, &state](QWidget *holder, QVBoxLayout *column) {
            column->addWidget(new SymbolView(u"exclamationmark.triangle"_s, stateSymbolSide, Theme::danger, holder), 0,
                Qt::AlignHCenter);
            column->addWidget(
                new ThemedLabel(u"Fact check failed"_s, failedTitleFont, Theme::ink, holder), 0, Qt::AlignHCenter);
            // Read without a check, so this case relies on the failed content being chosen only
            // for a state that holds an error. The label shows up to six lines, and the tooltip
            // holds the whole message.
            auto *message = new LineLimitedLabel(*state.error, Typo::caption, Theme::inkSecondary, 6, holder);
            message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            message->setToolTip(*state.error);
            message->setObjectName(u"factcheck.error"_s);
            column->addWidget(message);
            auto *retry = new StyledButton(QuietButtonStyle { true }, u"Try again"_s, u"factcheck.retry"_s, holder);
            retry->setEnabled(FactCheckSheetText::retryEnabled(state));
            connect(retry, &QAbstractButton::clicked, this, [this] { m_cards.runFactCheck(false); });
            column->addWidget(retry, 0, Qt::AlignHCenter);
        });
        content->setObjectName(u"factcheck.failed"_s);
        break;
    case FactCheckSheetText::Content::empty:
        content = centered([](QWidget *holder, QVBoxLayout *column) {
            column->addWidget(new SymbolView(u"text.magnifyingglass"_s, stateSymbolSide, Theme::inkTertiary, holder), 0,
                Qt::AlignHCenter);
            column->addWidget(
                new ThemedLabel(u"No checkable claims found yet."_s, Typo::callout, Theme::inkSecondary, holder), 0,
                Qt::AlignHCenter);
        });
        content->setObjectName(u"factcheck.empty"_s);
        break;
    case FactCheckSheetText::Content::results: {
        auto *scroll = new QScrollArea;
        scroll->setObjectName(u"factcheck.results"_s);
        scroll->setFrameShape(QFrame::NoFrame);
        // Makes the rows follow the viewport's width, so long texts wrap instead of running past
        // the edge, where no horizontal bar could reach them.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Kept visible even for a short list, so the cards have the same width whether or not they
        // overflow.
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->viewport()->setAutoFillBackground(false);
        auto *rows = new QWidget;
        rows->setAutoFillBackground(false);
        auto *column = new QVBoxLayout(rows);
        // The right margin keeps the cards clear of the scroll bar.
        column->setContentsMargins(0, 0, Space::s, 0);
        column->setSpacing(Space::s);
        for (const FactClaim &claim : state.claims)
            column->addWidget(new FactClaimRow(claim, m_openURL, rows));
        const QList<FactCheckSheetText::Link> sources = FactCheckSheetText::consultedSources(state.search);
        // The order of the tests matters: the search is read only once webLaneRan has accepted it,
        // and the list only once it is known to exist. A missing or empty list drops the whole
        // block, so the heading never stands over nothing.
        const bool listsSources = FactCheckSheetText::webLaneRan(state.search) && state.search->sources
            && !state.search->sources->isEmpty();
        if (listsSources) {
            auto *block = new QWidget(rows);
            block->setObjectName(u"factcheck.sources"_s);
            auto *blockColumn = new QVBoxLayout(block);
            blockColumn->setContentsMargins(0, Space::s, 0, 0);
            blockColumn->setSpacing(Space::xs);
            blockColumn->addWidget(tracked(u"WEB SOURCES CONSULTED"_s, Theme::inkTertiary, block));
            for (const FactCheckSheetText::Link &source : sources)
                blockColumn->addWidget(new LinkLine(source, Theme::inkSecondary, m_openURL, block));
            column->addWidget(block);
        }
        // Takes the spare height, so a few cards stay at the top at their own size instead of
        // spreading out.
        column->addStretch(1);
        // Hands the rows, without a parent until now, to the scroll area, which owns them from
        // here and deletes them with itself.
        scroll->setWidget(rows);
        content = scroll;
        break;
    }
    }
    return content;
}

// Doesn't call the base class, so the dialog stays visible until the facade clears its flag and
// the presenter hides it. Hiding it here would leave the facade believing it is still shown.
void FactCheckSheet::reject()
{
    m_cards.dismissFactCheck();
}

void FactCheckSheet::closeEvent(QCloseEvent *event)
{
    // The presenter closes the sheet once the store lets it go.
    event->ignore();
    m_cards.dismissFactCheck();
}

void FactCheckSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as a restore after minimising. Skipping
    // them keeps one opening from being reported again.
    if (!event->spontaneous())
        m_cards.reportFactCheckOpened();
}

void FactCheckSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

// Ties the sheet's life to the facade's flag. The handler creates a sheet when the flag is set and
// none exists, and retires it when the flag is cleared; a repeated signal with the same value does
// nothing.
void FactCheckSheet::presentWhileShown(SignalCardsFacade &cards, QWidget *host)
{
    // Shared, so the copy of the handler stored in the connection and the one called directly
    // below see the same sheet. The guarded pointer turns null by itself if the host deletes the
    // sheet as its child.
    auto sheet = std::make_shared<QPointer<FactCheckSheet>>();
    const auto follow = [&cards, host, sheet] {
        if (cards.showFactCheck() && !*sheet) {
            *sheet = new FactCheckSheet(cards, host);
            (*sheet)->setWindowFlag(Qt::Dialog);
            (*sheet)->setWindowModality(Qt::WindowModal);
            (*sheet)->open();
        } else if (!cards.showFactCheck() && *sheet) {
            // The shared pointer is cleared before the sheet goes, because deletion is deferred.
            // If the flag came back before then, the handler would still find the old sheet and
            // open no new one.
            FactCheckSheet *closing = sheet->data();
            *sheet = nullptr;
            // Hides instead of closing: a close would go through closeEvent, which refuses it and
            // asks for another dismissal.
            closing->hide();
            closing->deleteLater();
        }
    };
    // Using the host as context ends the connection when the host is destroyed, so the handler
    // never runs with a dead parent.
    QObject::connect(&cards, &SignalCardsFacade::showFactCheckChanged, host, follow);
    // Run once by hand, since the flag may already be set and no signal would then announce it.
    follow();
}

} // namespace velmora

#include "moc_FactCheckSheet.cpp"
