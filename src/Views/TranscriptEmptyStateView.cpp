/*
 * Fills two ready-made forms, a card and a compact row, with the same presentation and shows
 * whichever fits the height. The view has no layout of its own: chooseForm measures both forms,
 * hides what does not fit and places the other by hand. It runs after each new presentation and
 * each resize, since the texts and the width both change the heights. Colours arrive as an
 * enumeration and are mapped to theme tokens here.
 */
#include "TranscriptEmptyStateView.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int discSide = 64;
constexpr int discSymbolSide = 26;
constexpr int rowSymbolSide = 12;
constexpr int messageWidth = 320;

DynamicColor tokenOf(TranscriptEmptyState::Colour colour)
{
    switch (colour) {
    case TranscriptEmptyState::Colour::accent:
        return Theme::accent;
    case TranscriptEmptyState::Colour::accentSoft:
        return Theme::accentSoft;
    case TranscriptEmptyState::Colour::recordRed:
        return Theme::recordRed;
    case TranscriptEmptyState::Colour::dangerSoft:
        return Theme::dangerSoft;
    }
    // Reached only by a value outside the enumerators; with no default case, a compiler can still
    // warn when a new one is left out.
    return Theme::accent;
}

// The symbol on a soft disc.
class Disc final : public QWidget
{
public:
    explicit Disc(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(discSide, discSide);
    }

    // Hides QWidget::show() for callers that hold a Disc; it changes what is drawn and leaves the
    // visibility alone.
    void show(const TranscriptEmptyState::Presentation &presentation)
    {
        m_symbol = presentation.symbol;
        m_tint = tokenOf(presentation.tint);
        m_soft = tokenOf(presentation.softTint);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_soft.resolve(this));
        painter.drawEllipse(rect());
        // (64 - 26) / 2 leaves 19 pixels on each side of the symbol.
        const int offset = (discSide - discSymbolSide) / 2;
        painter.drawPixmap(
            QPoint(offset, offset), Icons::tinted(m_symbol, discSymbolSide, m_tint.resolve(this), devicePixelRatioF()));
    }

private:
    QString m_symbol;
    DynamicColor m_tint = Theme::accent;
    DynamicColor m_soft = Theme::accentSoft;
};

// Pulsing dots in the presentation's tint as the only content of `holder`, shown only while
// something is under way.
void showActivity(QWidget *holder, const TranscriptEmptyState::Presentation &presentation)
{
    // Old dots go at once, so a holder never has more than one set, and a change of tint is met by
    // building new ones. The holder must already have a layout.
    qDeleteAll(holder->findChildren<BreathingDots *>(Qt::FindDirectChildrenOnly));
    // Hiding the holder as well makes the surrounding layout skip it and its spacing.
    holder->setVisible(presentation.showsActivity);
    if (presentation.showsActivity)
        holder->layout()->addWidget(new BreathingDots(tokenOf(presentation.tint), holder));
}

} // namespace

// The initialisers depend on the member order in the header: the card and the row must exist
// before the parts that take them as parent.
TranscriptEmptyStateView::TranscriptEmptyStateView(QWidget *parent)
    : QWidget(parent)
    , m_card(new QWidget(this))
    , m_disc(new Disc(m_card))
    , m_title(new ThemedLabel({}, Typo::title, Theme::ink, m_card))
    , m_message(new ThemedLabel({}, Typo::callout, Theme::inkSecondary, m_card))
    , m_cardActivity(new QWidget(m_card))
    , m_row(new QWidget(this))
    , m_rowSymbol(new SymbolView(u"waveform"_s, rowSymbolSide, Theme::accent, m_row))
    , m_rowTitle(new ThemedLabel({}, Typo::callout, Theme::inkSecondary, m_row))
    , m_rowActivity(new QWidget(m_row))
{
    setObjectName(u"transcript.emptyState"_s);
    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
    card->setSpacing(Space::m);
    card->addWidget(m_disc, 0, Qt::AlignHCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(Space::xs);
    m_title->setAlignment(Qt::AlignHCenter);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    texts->addWidget(m_title, 0, Qt::AlignHCenter);
    texts->addWidget(m_message, 0, Qt::AlignHCenter);
    card->addLayout(texts);
    auto *activity = new QHBoxLayout(m_cardActivity);
    activity->setContentsMargins(0, Space::xs, 0, 0);
    card->addWidget(m_cardActivity, 0, Qt::AlignHCenter);

    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(Space::xxl, Space::s, Space::xxl, Space::s);
    row->setSpacing(Space::s);
    row->addStretch();
    row->addWidget(m_rowSymbol, 0, Qt::AlignVCenter);
    row->addWidget(m_rowTitle, 0, Qt::AlignVCenter);
    (new QHBoxLayout(m_rowActivity))->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_rowActivity, 0, Qt::AlignVCenter);
    row->addStretch();
    // Comes last because it adds to the activity holders' layouts and measures both finished
    // forms.
    setPresentation(TranscriptEmptyState::presentation(false, TranscriptEmptyState::Transcription::idle));
}

TranscriptEmptyStateView::~TranscriptEmptyStateView() = default;

// Both forms are filled whichever is showing, so a resize can switch between them without the data
// being set again. The form is chosen last, when the new texts can be measured.
void TranscriptEmptyStateView::setPresentation(const TranscriptEmptyState::Presentation &presentation)
{
    m_presentation = presentation;
    static_cast<Disc *>(m_disc)->show(presentation);
    m_title->setText(presentation.title);
    m_message->setText(presentation.message);
    showActivity(m_cardActivity, presentation);
    static_cast<SymbolView *>(m_rowSymbol)->setSymbol(presentation.symbol, tokenOf(presentation.tint));
    m_rowTitle->setText(presentation.title);
    showActivity(m_rowActivity, presentation);
    setAccessibleName(presentation.title);
    setAccessibleDescription(presentation.message);
    chooseForm();
}

QSize TranscriptEmptyStateView::sizeHint() const
{
    // Asks for the card's height even while the row shows, so the parent may give enough room for
    // the card to return.
    return m_card->sizeHint();
}

void TranscriptEmptyStateView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    chooseForm();
}

void TranscriptEmptyStateView::chooseForm()
{
    // The message wraps at most 320 wide, within the card's padding; sized here so the card's
    // height is exactly what its lines need.
    const int textWidth = std::max(1, std::min(messageWidth, width() - 2 * Space::xxl));
    // A window's first layout passes are narrow: measured from the text itself, as the label that
    // wrapped at such a width may answer that width's height again, and the card's layouts told at
    // once, as each keeps the hint of the message's last size until then.
    const QMargins margins = m_message->contentsMargins();
    // The tall rectangle only leaves the text free to grow downwards. The label's margins narrow
    // the space to wrap in and are added back to the height afterwards.
    const int lines = m_message->fontMetrics()
                          .boundingRect(QRect(0, 0, std::max(1, textWidth - margins.left() - margins.right()), 100'000),
                              Qt::TextWordWrap, m_message->text())
                          .height();
    m_message->setFixedSize(textWidth, lines + margins.top() + margins.bottom());
    for (QLayout *nested : m_card->layout()->findChildren<QLayout *>())
        nested->invalidate();
    m_card->layout()->invalidate();
    // Must follow the invalidation above, or the hint would still count the message's former
    // height. Both forms can be measured while hidden, since a layout skips only children that are
    // hidden themselves.
    const int cardHeight = m_card->sizeHint().height();
    const int rowHeight = m_row->sizeHint().height();
    // The tallest form that fits wins, and an exact fit counts. With a card of 200 and a row of
    // 30, a height of 200 shows the card, 120 the row and 20 nothing.
    m_form = height() >= cardHeight ? Form::card : height() >= rowHeight ? Form::compactRow : Form::none;
    m_card->setVisible(m_form == Form::card);
    m_row->setVisible(m_form == Form::compactRow);
    QWidget *shown = m_form == Form::card ? m_card : m_row;
    const int shownHeight = m_form == Form::card ? cardHeight : rowHeight;
    // Takes the full width and is centred in height: a card of 200 in a view of 300 starts at 50.
    // With no form, both widgets are hidden and need no place.
    if (m_form != Form::none)
        shown->setGeometry(0, (height() - shownHeight) / 2, width(), shownHeight);
}

} // namespace velmora

#include "moc_TranscriptEmptyStateView.cpp"
