/*
 * Shows the decisions captured in calls, under a header with the fold, a summary, the "Log
 * decision" button and a refresh, plus a team choice when there are teams to pick from. The state
 * lives in the facades: presses write to them or ask them to act, and their change notifiers run
 * follow(), which reads the state afresh and updates the widgets. CapturedFooterRules supplies
 * most of the wording and picks what the section shows, showRows() rebuilds the list when it
 * differs, and setSectionShown() then opens or closes the section, with motion only for a fold.
 * Showing and hiding the footer tells LedgerReadFollower whether it is on screen.
 */
#include "Views/Live/CapturedFooter.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/AccountFacade.h"
#include "Presentation/CallFooterRules.h"
#include "Presentation/CommandsFacade.h"
#include "Presentation/DecisionsFacade.h"
#include "Presentation/LedgerReadFollower.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecordingFacade.h"
#include "Presentation/TranscriptFacade.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int logDecisionSymbolSide = 10;
constexpr int logDecisionSpacing = 4;
constexpr int logDecisionVerticalPadding = 3;
constexpr int capturedCardPadding = 10;
constexpr int capturedDotSide = 7;
constexpr int capturedDotTopPadding = 5;

// Shared by sizeHint() and paintEvent(), so the label is measured in the font it is drawn in.
FontToken logDecisionFont()
{
    return { Typo::caption.size, QFont::Medium };
}

// A row's status dot: accent for a decided decision, tertiary ink for any other status.
class CapturedStatusDot final : public QWidget
{
public:
    CapturedStatusDot(bool decided, QWidget *parent)
        : QWidget(parent)
        , m_decided(decided)
    {
        // 7 x 12: the padding above the dot is part of the widget, which lowers the dot from the
        // row's top edge towards the middle of the first title line.
        setFixedSize(capturedDotSide, capturedDotSide + capturedDotTopPadding);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush((m_decided ? Theme::accent : Theme::inkTertiary).resolve(this));
        painter.drawEllipse(QRectF(0, capturedDotTopPadding, capturedDotSide, capturedDotSide));
    }

private:
    bool m_decided;
};

// One decision: its dot, its title (two lines at most) over its date and status. The whole row
// is the button; its labels let the presses through.
class CapturedDecisionRow final : public QAbstractButton
{
public:
    CapturedDecisionRow(const LedgerDecision &decision, QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(u"captured.row"_s);
        setAccessibleName(decision.title);
        setToolTip(CapturedFooterRules::rowToolTip(decision));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Space::s);
        row->addWidget(new CapturedStatusDot(CapturedFooterRules::isDecided(decision), this), 0, Qt::AlignTop);
        auto *text = new QVBoxLayout;
        text->setContentsMargins(0, 0, 0, 0);
        text->setSpacing(1);
        auto *title = new ThemedLabel(decision.title, Typo::callout, Theme::ink, this);
        title->setObjectName(u"captured.row.title"_s);
        title->setWordWrap(true);
        // Wrapping alone would let a long title grow without end; the cap of two line heights
        // keeps the row compact. The accessible name still carries the whole title.
        title->setMaximumHeight(2 * QFontMetrics(Typo::font(Typo::callout)).lineSpacing());
        text->addWidget(title);
        auto *meta = new ThemedLabel(CapturedFooterRules::rowMeta(decision), Typo::caption, Theme::inkMeta, this);
        meta->setObjectName(u"captured.row.meta"_s);
        text->addWidget(meta);
        row->addLayout(text, 1);
        // Runs last because findChildren() sees only the children that exist by now. A child added
        // later needs the attribute too, or it would take the presses meant for the row.
        for (QWidget *child : findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    // The title wraps, so the row's height depends on its width: a narrower footer can turn a
    // one-line title into two. The layout set in the constructor answers these questions and must
    // therefore exist before any of them is asked.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->heightForWidth(width); }

protected:
    // QAbstractButton leaves painting to its subclasses. The labels and the dot paint themselves,
    // so only the focus ring remains to be drawn here.
    void paintEvent(QPaintEvent *) override { paintFocusRing(this, 1.5); }
};

// The card behind the rows: the surface at 60 % in a rounded rectangle, a 2 px hairline bar
// along its leading edge clipped to the same corners.
class CapturedDecisionCard final : public QWidget
{
public:
    explicit CapturedDecisionCard(QWidget *parent)
        : QWidget(parent)
    { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
        painter.fillPath(shape, withOpacity(Theme::surface.resolve(this), 0.6));
        painter.setClipPath(shape);
        painter.fillRect(QRectF(0, 0, 2, height()), Theme::hairline.resolve(this));
    }
};

} // namespace

// MARK: Log decision

LogDecisionButton::LogDecisionButton(Presentation &presentation, QWidget *parent)
    : LogDecisionButton(presentation, QuickPrompts::all(), parent)
{ }

// Looks the prompt up once, in the catalogue it is given; the other constructor passes the full
// one. The result may be empty, and then the button stays hidden and a press does nothing.
LogDecisionButton::LogDecisionButton(Presentation &presentation, const QList<QuickPrompt> &catalogue, QWidget *parent)
    : QAbstractButton(parent)
    , m_presentation(presentation)
    , m_prompt(CapturedFooterRules::logDecisionPrompt(catalogue))
{
    setObjectName(u"captured.logDecision"_s);
    setText(u"Log decision"_s);
    setAccessibleName(u"Log decision"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // No busy state: a second press while a capture runs asks the store again.
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Hiding the button does not stop a click() made from code, so the prompt is checked
        // before it is dereferenced.
        if (m_prompt)
            m_presentation.commands().runPrompt(*m_prompt);
    });
    // A handler stays registered only as long as its notifier object lives, which is why the
    // notifier is kept in a member.
    m_notifiers << presentation.transcript().bindableLineCount().addNotifier([this] { follow(); });
    // The catalogue is fixed for the button's life: without the prompt it never shows.
    if (!m_prompt)
        hide();
    // addNotifier() does not run the handler on registration, so the first state is set by hand.
    follow();
}

LogDecisionButton::~LogDecisionButton() = default;

// Without a single transcript line there is nothing to log a decision from: the button is
// disabled, and its tooltip is chosen for that case. The first line enables it through the line
// count's notifier.
void LogDecisionButton::follow()
{
    const bool hasTranscript = m_presentation.transcript().lineCount() > 0;
    setEnabled(hasTranscript);
    setToolTip(CapturedFooterRules::logDecisionToolTip(hasTranscript));
    update();
}

QSize LogDecisionButton::sizeHint() const
{
    const QFontMetricsF metrics(Typo::font(logDecisionFont()));
    const double width = logDecisionSymbolSide + logDecisionSpacing + metrics.horizontalAdvance(text());
    // Rounded up so that the text is never short of a fraction of a pixel: an advance of 70.3
    // makes 84.3 with the symbol and its gap, hence 85 plus the padding on both sides. The size
    // policy is fixed, so this hint is the button's real size.
    return { int(std::ceil(width)) + 2 * Space::s, int(std::ceil(metrics.height())) + 2 * logDecisionVerticalPadding };
}

void LogDecisionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect());
    const bool enabled = isEnabled();
    // The tinted capsule marks the button as pressable; disabled, it is only a grey symbol and
    // text.
    if (enabled) {
        QPainterPath capsule;
        capsule.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
        painter.fillPath(capsule, Theme::accentTint.resolve(this));
    }
    const QColor foreground = (enabled ? Theme::accent : Theme::inkTertiary).resolve(this);
    double x = Space::s;
    // Centred by its own height: in a button 21 px high the 10 px symbol starts at y 5.5.
    painter.drawPixmap(QPointF(x, frame.center().y() - logDecisionSymbolSide / 2.0),
        Icons::tinted(u"text.badge.plus", logDecisionSymbolSide, foreground, devicePixelRatioF()));
    x += logDecisionSymbolSide + logDecisionSpacing;
    painter.setPen(foreground);
    painter.setFont(Typo::font(logDecisionFont()));
    // The text may run to the right edge, over the trailing padding, so a small difference in
    // measuring doesn't clip it.
    painter.drawText(QRectF(x, 0, frame.width() - x, frame.height()), Qt::AlignVCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        painter.setPen(QPen(Theme::accent.resolve(this), 1.5));
        // Inset by half the 1.5 px pen, which keeps the ring inside the widget.
        painter.drawRoundedRect(frame.adjusted(0.75, 0.75, -0.75, -0.75), frame.height() / 2, frame.height() / 2);
    }
}

// MARK: The footer

CapturedFooter::CapturedFooter(Presentation &presentation, int rowLimit, bool summaryOnly, bool carded, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_decisions(presentation.decisions())
    , m_rowLimit(rowLimit)
    , m_summaryOnly(summaryOnly)
    , m_carded(carded)
    , m_reads(new LedgerReadFollower(presentation.decisions(), presentation.account(), this))
    , m_fold(new StyledButton(IconButtonStyle { 22 }, {}, u"captured.fold"_s, this))
    , m_summary(new ThemedLabel({}, Typo::caption, Theme::inkTertiary, this))
    , m_spinner(new ActivitySpinner(10, Theme::inkTertiary, this))
    , m_refresh(new StyledButton(IconButtonStyle { 18 }, u"Refresh logged decisions"_s, u"captured.refresh"_s, this))
    , m_section(new QWidget(this))
    , m_notice(new ThemedLabel({}, Typo::caption, Theme::inkTertiary, m_section))
    , m_failure(new QWidget(m_section))
    , m_failureText(new ThemedLabel({}, Typo::caption, Theme::amber, m_failure))
    , m_card(new CapturedDecisionCard(m_section))
    , m_rowsLayout(new QVBoxLayout(m_card))
    , m_foldMotion(new QVariantAnimation(this))
{
    // The initialisers above use m_section, m_failure and m_card as parents. Members are
    // initialised in the order the class declares them, so these three have to be declared before
    // the widgets placed in them.
    setObjectName(u"captured.footer"_s);
    setProperty("tourAnchor", u"decisions"_s);
    auto *stack = new QVBoxLayout(this);
    // Only a carded footer has its own background, painted in paintEvent(), and so needs room
    // around its content. Otherwise the margins are left to whatever embeds it.
    const int horizontal = carded ? Space::xl : 0;
    const int vertical = carded ? Space::s : 0;
    stack->setContentsMargins(horizontal, vertical, horizontal, vertical);
    stack->setSpacing(Space::m);

    // The header.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(Space::xs);
    // Only the facade's value is flipped here. The symbol, the tooltip and the section follow when
    // its notifier runs follow(), so a change made elsewhere looks the same.
    connect(m_fold, &QAbstractButton::clicked, this,
        [this] { m_decisions.setCapturedCollapsed(!m_decisions.capturedCollapsed()); });
    header->addWidget(m_fold);
    header->addWidget(new SectionLabel(u"Decisions"_s, this));
    m_summary->setObjectName(u"captured.summary"_s);
    header->addWidget(m_summary);
    header->addWidget(new LogDecisionButton(presentation, this));
    header->addSpacing(Space::xs);
    // Pushes the spinner and the refresh button to the trailing edge.
    header->addStretch(1);
    m_spinner->setObjectName(u"captured.loading"_s);
    header->addWidget(m_spinner);
    m_refresh->setSymbol(u"arrow.clockwise"_s);
    m_refresh->setToolTip(u"Refresh logged decisions"_s);
    // Not quiet, and under the account of the press: a failure also reaches the error line.
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { m_decisions.refreshLedger(false); });
    header->addWidget(m_refresh);
    stack->addLayout(header);

    // Where decisions go when the account lists several teams: until one is chosen they are kept
    // on this machine only.
    m_teamChoice = new QWidget(this);
    m_teamChoice->setObjectName(u"captured.ledgerTeams"_s);
    auto *choice = new QVBoxLayout(m_teamChoice);
    choice->setContentsMargins(Space::s, 0, Space::s, 0);
    choice->setSpacing(Space::xs);
    auto *ask = new ThemedLabel(u"Your account has several teams. Choose the ledger your decisions go to:"_s,
        Typo::caption, Theme::inkSecondary, m_teamChoice);
    ask->setWordWrap(true);
    choice->addWidget(ask);
    m_teamButtons = new QHBoxLayout;
    m_teamButtons->setContentsMargins(0, 0, 0, 0);
    m_teamButtons->setSpacing(Space::xs);
    choice->addLayout(m_teamButtons);
    stack->addWidget(m_teamChoice);
    // Rebuilds the whole line of buttons on each change of the teams rather than comparing old
    // with new.
    const auto followTeams = [this] {
        // takeAt() hands the layout item over to the caller, and deleting the item does not delete
        // its widget, so both are dealt with. With three teams this takes four items: three
        // buttons and the stretch, which has no widget.
        while (QLayoutItem *item = m_teamButtons->takeAt(0)) {
            if (QWidget *button = item->widget()) {
                // The pressed button may be what emptied the list: it goes once its press returns.
                button->hide();
                button->deleteLater();
            }
            delete item;
        }
        const QList<LedgerTeamOption> teams = m_decisions.ledgerTeamChoices();
        for (const LedgerTeamOption &team : teams) {
            // The team's name is the backend's text: shown as written.
            auto *button
                = new StyledButton(QuietButtonStyle { true }, team.name, u"captured.ledgerTeam"_s, m_teamChoice);
            button->setAccessibleName(u"File decisions in "_s + team.name);
            // The id is copied into the handler, because the list of teams is local and gone by
            // the time of a press.
            connect(
                button, &QAbstractButton::clicked, this, [this, id = team.id] { m_decisions.chooseLedgerTeam(id); });
            m_teamButtons->addWidget(button);
        }
        // The stretch was taken out with the buttons, so it is added anew each time; it keeps the
        // buttons at the leading edge.
        m_teamButtons->addStretch(1);
        // No choices, no question: the whole block disappears, the sentence above the buttons
        // included.
        m_teamChoice->setVisible(!teams.isEmpty());
    };
    m_notifiers << m_decisions.bindableLedgerTeamChoices().addNotifier(followTeams);
    followTeams();

    // The section: one notice, or the card of decisions.
    auto *section = new QVBoxLayout(m_section);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(0);
    m_notice->setObjectName(u"captured.notice"_s);
    m_notice->setContentsMargins(Space::s, Space::xxs, Space::s, Space::xxs);
    section->addWidget(m_notice);
    m_failure->setObjectName(u"captured.unreadable"_s);
    auto *failure = new QHBoxLayout(m_failure);
    failure->setContentsMargins(Space::s, Space::xxs, Space::s, Space::xxs);
    failure->setSpacing(Space::xs);
    failure->addWidget(new SymbolView(u"exclamationmark.circle"_s, 11, Theme::amber, m_failure), 0, Qt::AlignTop);
    m_failureText->setWordWrap(true);
    failure->addWidget(m_failureText, 1);
    section->addWidget(m_failure);
    m_card->setObjectName(u"captured.card"_s);
    m_rowsLayout->setContentsMargins(
        capturedCardPadding, capturedCardPadding, capturedCardPadding, capturedCardPadding);
    m_rowsLayout->setSpacing(Space::s);
    section->addWidget(m_card);
    stack->addWidget(m_section);

    m_foldMotion->setDuration(Motion::smooth.durationMs);
    m_foldMotion->setEasingCurve(Motion::smooth.curve);
    // The fold moves by capping the section's height; the layout then shifts what lies below along
    // with it.
    connect(m_foldMotion, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { m_section->setMaximumHeight(value.toInt()); });
    // Runs when the motion reaches its end. The cap is lifted so that rows arriving later can make
    // the section taller, and a section that was closing is hidden only now, having stayed visible
    // while it shrank.
    connect(m_foldMotion, &QVariantAnimation::finished, this, [this] {
        m_section->setMaximumHeight(QWIDGETSIZE_MAX);
        m_section->setVisible(m_sectionShown);
    });

    // One handler serves all six inputs. It may run several times for what is a single change to
    // the user, so follow() has to give the same result when repeated.
    const auto follow_ = [this] { follow(); };
    m_notifiers << m_decisions.bindableLedgerConfigured().addNotifier(follow_)
                << m_decisions.bindableCapturedDecisions().addNotifier(follow_)
                << m_decisions.bindableLedgerReadState().addNotifier(follow_)
                << m_decisions.bindableLedgerLoading().addNotifier(follow_)
                << m_decisions.bindableCapturedCollapsed().addNotifier(follow_)
                << presentation.recording().bindableIsLive().addNotifier(follow_);
    follow();
}

CapturedFooter::~CapturedFooter() = default;

// Brings the widgets in line with the facades. The order matters at the end: the contents are set
// first, because setSectionShown() measures them to know how far to open.
void CapturedFooter::follow()
{
    using namespace CapturedFooterRules;
    // Hidden, and reading nothing, while no ledger is configured. Only a footer this hid is shown
    // again: an embedder's own hiding stands.
    const bool configured = m_decisions.ledgerConfigured();
    // The rest is left as it was. Once a ledger is configured, the notifier runs this method again
    // and everything is refreshed then.
    if (!configured) {
        m_hiddenWithoutLedger = true;
        hide();
        return;
    }
    // Reads the flag and clears it in one step, so show() is called once for each time this method
    // hid the footer.
    if (std::exchange(m_hiddenWithoutLedger, false))
        show();
    const bool collapsed = m_decisions.capturedCollapsed();
    const QList<LedgerDecision> decisions = m_decisions.capturedDecisions();
    const bool isLive = m_presentation.recording().isLive();

    m_fold->setSymbol(foldSymbol(collapsed));
    m_fold->setToolTip(foldToolTip(collapsed));
    m_fold->setAccessibleName(foldAccessibleName(collapsed));
    m_summary->setVisible(showsHeaderSummary(decisions.size(), collapsed, m_summaryOnly));
    m_summary->setText(filedSummary(decisions.size(), isLive));
    const bool loading = m_decisions.ledgerLoading();
    // The spinner takes the refresh button's place while a read runs, so no second refresh can be
    // pressed meanwhile.
    m_spinner->setVisible(loading);
    m_refresh->setVisible(!loading);

    // The rules choose one kind, so at most one of the notice, the failure and the card is
    // visible. Kind::nothing matches none of them and closes the section below.
    const Section shown = CapturedFooterRules::section(
        m_decisions.ledgerReadState(), decisions, isLive, m_rowLimit, collapsed, m_summaryOnly);
    m_notice->setVisible(shown.kind == Section::Kind::notice);
    m_failure->setVisible(shown.kind == Section::Kind::failure);
    m_card->setVisible(shown.kind == Section::Kind::card);
    // Texts are written only for the kind on show; the hidden labels keep their last words.
    if (shown.kind == Section::Kind::notice)
        m_notice->setText(shown.text);
    if (shown.kind == Section::Kind::failure) {
        m_failureText->setText(shown.text);
        m_failure->setToolTip(shown.text);
        m_failure->setAccessibleName(shown.text);
    }
    showRows(shown.rows, shown.moreCount);
    // Only a change of the fold itself moves; a first show or new rows settle at once.
    const bool foldChanged = m_shownCollapsed.has_value() && *m_shownCollapsed != collapsed;
    m_shownCollapsed = collapsed;
    setSectionShown(shown.kind != Section::Kind::nothing, foldChanged);
}

void CapturedFooter::showRows(const QList<LedgerDecision> &rows, qsizetype moreCount)
{
    // follow() also runs for changes that leave the rows alone, such as the start of a read.
    // Returning here keeps the row widgets, and with them the keyboard focus one of them may have.
    if (rows == m_shownRows && moreCount == m_shownMore)
        return;
    m_shownRows = rows;
    m_shownMore = moreCount;
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const LedgerDecision &decision : rows) {
        auto *row = new CapturedDecisionRow(decision, m_card);
        // The handler keeps its own copy of the decision, so a press edits the one its row shows,
        // whatever the facade's list holds by then.
        connect(row, &QAbstractButton::clicked, this, [this, decision] { m_decisions.editLedgerDecision(decision); });
        m_rowsLayout->addWidget(row);
    }
    // The rows past the limit are not listed, but the card says they exist.
    if (moreCount > 0) {
        auto *more
            = new ThemedLabel(CapturedFooterRules::moreRowsText(moreCount), Typo::caption, Theme::inkMeta, m_card);
        more->setObjectName(u"captured.more"_s);
        m_rowsLayout->addWidget(more);
    }
}

// Opens or closes the section, gliding if asked to. The new state is stored before anything else,
// since the handler for the end of the motion reads it to decide whether the section stays
// visible.
void CapturedFooter::setSectionShown(bool shown, bool animate)
{
    const bool wasShown = m_sectionShown;
    m_sectionShown = shown;
    // Stopping midway does not emit finished(), so the height cap of the interrupted motion is
    // still in place; both paths below set it again.
    m_foldMotion->stop();
    // Settles at once when no motion is wanted, when the section already is as asked, when the
    // user prefers reduced motion, or when the footer is not visible and nobody would see it.
    if (!animate || shown == wasShown || Motion::reduceMotion() || !isVisible()) {
        m_section->setMaximumHeight(QWIDGETSIZE_MAX);
        m_section->setVisible(shown);
        return;
    }
    const int full = m_section->sizeHint().height();
    // Opening runs from 0 to the height the contents ask for. Closing runs from the present
    // height: pressed while an opening section has reached 80 of 120 px, it shrinks from 80
    // instead of jumping to 120 first.
    m_foldMotion->setStartValue(shown ? 0 : std::max(m_section->height(), 0));
    m_foldMotion->setEndValue(shown ? full : 0);
    // The cap is set before the section becomes visible, or it could appear at full height for a
    // moment before the motion starts.
    m_section->setMaximumHeight(shown ? 0 : m_section->height());
    // Also when closing: a hidden section would have nothing left to shrink.
    m_section->setVisible(true);
    m_foldMotion->start();
}

void CapturedFooter::paintEvent(QPaintEvent *)
{
    // Without a card of its own the footer paints nothing and lets its parent's background show.
    if (!m_carded)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surface.resolve(this));
}

// Qt also sends this when an ancestor is shown, so the follower learns of a whole panel appearing
// and not only of the footer's own show().
void CapturedFooter::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_reads->setOnScreen(true);
}

// This is also how reading ends when follow() hides a visible footer for want of a ledger: its
// hide() arrives here.
void CapturedFooter::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_reads->setOnScreen(false);
}

} // namespace velmora

#include "moc_CapturedFooter.cpp"
