/*
 * Builds the read-only pieces of a live summary: item rows, chapter rows and two cards, each
 * ending with the quote behind its statement. The constructors create their children once from the
 * value passed in and offer no way to change it, so new data needs new widgets. Both cards go
 * through fillCard(), which takes over the header they built. Statements are drawn by
 * InlineMarkdownLabel, quotes and headings by ThemedLabel.
 */
#include "Views/LiveSummaryCards.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/LiveSummaryTabText.h"
#include "Views/InlineMarkdownLabel.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The evidence bar's rule: as high as the quote beside it.
class EvidenceRule final : public QWidget
{
public:
    explicit EvidenceRule(QWidget *parent)
        : QWidget(parent)
    {
        setFixedWidth(2);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QColor fill = Theme::accent.resolve(this);
        // The factor scales the alpha the accent already has: an accent at 0.8 is drawn at 0.44.
        fill.setAlphaF(fill.alphaF() * 0.55);
        QPainter(this).fillRect(rect(), fill);
    }
};

// The pill of the coaching card.
class CapsulePill final : public ThemedLabel
{
public:
    CapsulePill(const QString &text, QWidget *parent)
        : ThemedLabel(text, FontToken { Typo::caption.size, QFont::Medium }, Theme::accentText, parent)
    {
        // The side margins keep the text clear of the round ends that paintEvent() draws over the
        // whole widget.
        setContentsMargins(Space::s, 2, Space::s, 2);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // This painter must end before the label paints, since a widget takes only one active
            // painter at a time; hence the inner scope. The capsule comes first so that the text
            // lies on top of it.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF frame = QRectF(rect());
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::accentSoft.resolve(this));
            // Half the height as radius makes the ends full half circles: a pill 20 high gets a
            // radius of 10.
            painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
        }
        ThemedLabel::paintEvent(event);
    }
};

ThemedLabel *wrapping(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

// Text of the briefing: inline emphasis and safe links, never markup of its own.
InlineMarkdownLabel *inlineText(const QString &markdown, const FontToken &font, DynamicColor color, QWidget *parent)
{
    return new InlineMarkdownLabel(markdown, font, color, parent);
}

QWidget *heading(const QString &symbol, const QString &title, DynamicColor color, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::xs);
    layout->addWidget(new SymbolView(symbol, 11, color, row));
    layout->addWidget(new ThemedLabel(title, Typo::label, color, row));
    // The stretch takes up the spare width, so symbol and title stay together at the leading edge.
    layout->addStretch();
    row->setAccessibleName(title);
    return row;
}

QVBoxLayout *column(QWidget *owner, int spacing)
{
    // A widget holds one layout, so the owner must not have one yet.
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The body of a next-move or coaching card, on a rounded card of `fill`.
void fillCard(QWidget *owner, QWidget *header, const QString &text, const QString &rationale, const QString &quote,
    DynamicColor fill)
{
    // This installs the owner's layout, so a card's constructor must not set one itself before
    // calling fillCard().
    auto *outer = column(owner, 0);
    auto *card = new CardModifier(Space::m, Radius::m, fill, owner);
    auto *content = new QWidget(card);
    auto *layout = column(content, Space::s);
    // The callers create the header under the owner; from here it belongs to the card's content
    // and is destroyed with it.
    header->setParent(content);
    layout->addWidget(header);
    layout->addWidget(inlineText(text, Typo::bodyStrong, Theme::ink, content));
    if (!rationale.isEmpty())
        layout->addWidget(inlineText(rationale, Typo::callout, Theme::inkSecondary, content));
    // Unlike the rationale, which gets no label when empty, the evidence is added even for an
    // empty quote.
    layout->addWidget(new LiveSummaryEvidence(quote, content));
    card->setContent(content);
    outer->addWidget(card);
}

} // namespace

LiveSummaryEvidence::LiveSummaryEvidence(const QString &quote, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::s);
    row->addWidget(new EvidenceRule(this));
    auto *words = wrapping(quote, Typo::caption, Theme::inkMeta, this);
    // An empty quote keeps its line, so the bar still shows.
    words->setMinimumHeight(words->fontMetrics().height());
    words->setObjectName(u"live.summary.evidence"_s);
    row->addWidget(words, 1);
    // Fixed height keeps a column from stretching this block. Without it the bar, which expands
    // vertically, could grow past the words it stands beside.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

LiveSummaryEvidence::~LiveSummaryEvidence() = default;

LiveSummaryRow::LiveSummaryRow(const LiveSummaryItem &item, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = column(this, Space::xs);
    layout->addWidget(inlineText(item.text, Typo::body, Theme::ink, this));
    layout->addWidget(new LiveSummaryEvidence(item.quote, this));
    setAccessibleName(LiveSummaryTabText::rowAccessibleLabel(item));
}

LiveSummaryRow::~LiveSummaryRow() = default;

LiveSummaryActionCard::LiveSummaryActionCard(const LiveSummaryAction &action, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"live.summary.next-action"_s);
    fillCard(this, heading(u"arrow.up.right"_s, u"Your next move"_s, Theme::accent, this), action.text,
        action.rationale, action.quote, Theme::surface);
    setAccessibleName(LiveSummaryTabText::actionAccessibleLabel(action));
}

LiveSummaryActionCard::~LiveSummaryActionCard() = default;

LiveSummaryCoachingCard::LiveSummaryCoachingCard(const LiveSummaryCoaching &coaching, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"live.summary.coaching"_s);
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::s);
    // The stretch factor gives the heading the spare width and so pushes the pill to the trailing
    // edge.
    row->addWidget(heading(u"person.crop.circle.badge.checkmark"_s, u"Coaching"_s, Theme::inkSecondary, header), 1);
    // This comes on top of the row's own spacing, so heading and pill stay two Space::s apart.
    row->addSpacing(Space::s);
    auto *pill = new CapsulePill(u"For you only"_s, header);
    pill->setObjectName(u"live.summary.coaching.audience"_s);
    row->addWidget(pill, 0, Qt::AlignVCenter);
    fillCard(this, header, coaching.text, coaching.rationale, coaching.quote, Theme::surfaceSunken);
    setAccessibleName(LiveSummaryTabText::coachingAccessibleLabel(coaching));
}

LiveSummaryCoachingCard::~LiveSummaryCoachingCard() = default;

LiveSummaryChapterRow::LiveSummaryChapterRow(const LiveSummaryChapter &chapter, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = column(this, Space::xs);
    layout->addWidget(inlineText(chapter.title, Typo::bodyStrong, Theme::ink, this));
    auto *gist = inlineText(chapter.gist, Typo::callout, Theme::inkSecondary, this);
    // The minimum is one line in the label's own font, so a chapter without a gist keeps the same
    // outline as one with a short gist.
    gist->setMinimumHeight(gist->fontMetrics().height());
    layout->addWidget(gist);
    layout->addWidget(new LiveSummaryEvidence(chapter.quote, this));
    setAccessibleName(LiveSummaryTabText::chapterAccessibleLabel(chapter));
}

LiveSummaryChapterRow::~LiveSummaryChapterRow() = default;

} // namespace velmora

#include "moc_LiveSummaryCards.cpp"
