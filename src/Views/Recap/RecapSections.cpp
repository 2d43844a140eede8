/*
 * Turns the decisions, summary paragraphs and commitments of a recap into three widgets that share
 * one construction pattern. Each constructor hides itself and stops when its list is empty;
 * otherwise it fills a plain container and passes it to frame(), which wraps it in a titled
 * RecapSection. The content is built once from the lists given, so showing other data means
 * creating new widgets. Filing is the one interaction, and it goes out through the callback held
 * by RecapCommitments.
 */
#include "Views/Recap/RecapSections.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "Views/Recap/RecapSection.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace recap_sections {

constexpr FontToken decisionFont { 13.5, QFont::Medium };
constexpr FontToken paragraphFont { 13.5, QFont::Normal };
constexpr FontToken columnLabelFont { 9, QFont::Medium };
constexpr int cardSpacing = 5;
constexpr int cardBar = 2;
constexpr int rowPadding = 12;
constexpr int headerHeight = 30;

// A section with no count or note unless given, that lays `content` out under its header.
RecapSection *frame(
    QWidget *host, const QString &title, std::optional<int> count, std::optional<QString> note, QWidget *content)
{
    // The host must not have a layout yet, because a widget accepts only one. The section takes
    // ownership of the content, so callers may create it without a parent.
    auto *column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    auto *section = new RecapSection(title, count, std::move(note), host);
    section->setContent(content);
    column->addWidget(section);
    return section;
}

ThemedLabel *wrapping(const QString &text, const FontToken &font, DynamicColor color)
{
    auto *label = new ThemedLabel(text, font, color);
    label->setWordWrap(true);
    // A fresh QSizePolicy has height-for-width switched off. It is set again here so that a layout
    // can ask how tall the wrapped text becomes at the width it gets.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

QVBoxLayout *stack(QWidget *host, int spacing)
{
    auto *column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// A decision's card: the light accent fill with the accent bar along its leading edge.
class DecisionCard final : public QWidget
{
public:
    explicit DecisionCard(const RecapModel::Decision &decision)
    {
        setObjectName(u"recap.decision.%1"_s.arg(decision.id));
        auto *column = stack(this, cardSpacing);
        // Replaces the zero margins set by stack(), so the text stays clear of the bar painted
        // along the edge.
        column->setContentsMargins(rowPadding, 10, rowPadding, 10);
        column->addWidget(wrapping(decision.text, decisionFont, Theme::ink));
        // A missing quote is stated in words, while a missing attribution below simply leaves its
        // line out. The translation context is named explicitly because this class has no Q_OBJECT
        // macro, and a plain tr() would look the text up under the base class.
        if (decision.quote)
            column->addWidget(wrapping(QCoreApplication::translate("RecapDecided", "“%1”").arg(*decision.quote),
                Typo::sidebarBody, Theme::inkSecondary));
        else
            column->addWidget(
                wrapping(QCoreApplication::translate("RecapDecided", "No quote was attached to this one."),
                    Typo::caption, Theme::inkMeta));
        if (decision.attribution)
            column->addWidget(wrapping(*decision.attribution, Typo::mono, Theme::inkMeta));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
        painter.fillPath(shape, Theme::accentTint.resolve(this));
        // Clipping to the card's shape has to come before the bar is filled, or the bar's square
        // ends would stick out past the rounded corners.
        painter.setClipPath(shape);
        painter.fillRect(QRectF(0, 0, cardBar, height()), Theme::accent.resolve(this));
    }
};

// The table's surface: filled, with a hairline border just inside its rounded edge.
class TableSurface final : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen one unit wide is centred on its path, so the path moves in by half a unit. For a
        // width of 100 it runs from 0.5 to 99.5, and the stroke covers 0 to 1 and 99 to 100
        // without being cut off.
        const QRectF inside = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(Theme::hairline.resolve(this), 1));
        painter.setBrush(Theme::surface.resolve(this));
        painter.drawRoundedRect(inside, Radius::s, Radius::s);
    }
};

// A fixed-width column of a row; the cell's content keeps to its leading side.
QWidget *column(QWidget *content, int width)
{
    // The header and the rows both build their cells here with the same width constants, which is
    // what lines the columns up without a grid layout.
    auto *cell = new QWidget;
    cell->setFixedWidth(width);
    auto *row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(content, 0, Qt::AlignLeft | Qt::AlignTop);
    return cell;
}

} // namespace recap_sections

using namespace recap_sections;

RecapDecided::RecapDecided(const QList<RecapModel::Decision> &decisions, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"recap.decided"_s);
    if (decisions.isEmpty()) {
        // An explicitly hidden widget stays hidden when its parent is shown, and the layout around
        // it reserves neither room nor spacing for it.
        hide();
        return;
    }
    auto *cards = new QWidget;
    QVBoxLayout *list = stack(cards, Space::s);
    for (const RecapModel::Decision &decision : decisions)
        list->addWidget(new DecisionCard(decision));
    m_section = frame(this, u"Decided"_s, int(decisions.size()), std::nullopt, cards);
}

RecapDecided::~RecapDecided() = default;

RecapSummary::RecapSummary(const QStringList &paragraphs, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"recap.summary"_s);
    if (paragraphs.isEmpty()) {
        hide();
        return;
    }
    auto *text = new QWidget;
    QVBoxLayout *list = stack(text, Space::s);
    for (const QString &paragraph : paragraphs) {
        ThemedLabel *label = wrapping(paragraph, paragraphFont, Theme::inkSecondary);
        // The extra line spacing of running text.
        label->setTextFormat(Qt::RichText);
        // The text is escaped because the label now reads markup: "a < b" has to become "a &lt; b"
        // to appear as written. The paragraph is filled in by the second arg() call, so a "%1"
        // inside it is not taken for the line height. With a font line spacing of 17, the
        // paragraph gets 20px.
        label->setText(u"<p style=\"line-height:%1px\">%2</p>"_s.arg(QFontMetrics(label->font()).lineSpacing() + 3)
                           .arg(paragraph.toHtmlEscaped()));
        // The label's text is now markup, so assistive tools are given the plain paragraph.
        label->setAccessibleName(paragraph);
        list->addWidget(label);
    }
    m_section = frame(this, u"Summary"_s, std::nullopt, std::nullopt, text);
}

RecapSummary::~RecapSummary() = default;

// The callback is stored before the body runs, because filedCell() checks it while the rows are
// being built.
RecapCommitments::RecapCommitments(const QList<RecapModel::Commitment> &commitments, FileAction onFile, QWidget *parent)
    : QWidget(parent)
    , m_onFile(std::move(onFile))
{
    setObjectName(u"recap.commitments"_s);
    if (commitments.isEmpty()) {
        hide();
        return;
    }
    auto *table = new TableSurface;
    QVBoxLayout *rows = stack(table, 0);
    rows->addWidget(headerRow());
    for (const RecapModel::Commitment &commitment : commitments) {
        // The line goes above each row, so the first one also separates the header from the table:
        // two commitments give header, line, row, line, row.
        rows->addWidget(new Hairline(false, false));
        rows->addWidget(commitmentRow(commitment));
    }
    m_section = frame(this, u"Commitments"_s, int(commitments.size()), RecapStyle::unfiledNote(commitments), table);
}

RecapCommitments::~RecapCommitments() = default;

QWidget *RecapCommitments::headerRow()
{
    auto *header = new QWidget;
    header->setObjectName(u"recap.commitments.header"_s);
    header->setFixedHeight(headerHeight);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(rowPadding, 0, rowPadding, 0);
    row->setSpacing(Space::s);
    const auto label = [](const QString &text) {
        // Capitals are applied after translation, so translators work with the normal spelling.
        auto *shown = new ThemedLabel(text.toUpper(), columnLabelFont, Theme::inkMeta);
        QFont font = shown->font();
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
        shown->setFont(font);
        return shown;
    };
    ThemedLabel *what = label(tr("What"));
    // This column takes the width left over. The other three are fixed at 110, 130 and 96, 336 in
    // total before spacing and padding.
    what->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(what, 1, Qt::AlignVCenter);
    row->addWidget(column(label(tr("Whose")), whoseWidth), 0, Qt::AlignVCenter);
    row->addWidget(column(label(tr("When")), whenWidth), 0, Qt::AlignVCenter);
    row->addWidget(column(label(tr("Filed")), filedWidth), 0, Qt::AlignVCenter);
    return header;
}

QWidget *RecapCommitments::commitmentRow(const RecapModel::Commitment &commitment)
{
    using Due = RecapModel::Commitment::Due;
    auto *line = new QWidget;
    line->setObjectName(u"recap.commitment.%1"_s.arg(commitment.id));
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(rowPadding, 9, rowPadding, 9);
    row->setSpacing(Space::s);
    row->addWidget(wrapping(commitment.what, Typo::sidebarBody, Theme::ink), 1, Qt::AlignTop);

    // An owner of any kind other than a person is shown in amber, so a commitment without a named
    // person stands out.
    const bool assigned = commitment.whose.kind == RecapModel::Commitment::Owner::Kind::person;
    auto *whose
        = wrapping(RecapStyle::ownerText(commitment.whose), Typo::callout, assigned ? Theme::ink : Theme::amber);
    whose->setObjectName(u"recap.commitment.whose"_s);
    row->addWidget(column(whose, whoseWidth), 0, Qt::AlignTop);

    const bool suggested = commitment.when.kind == Due::Kind::suggested;
    auto *when = wrapping(RecapStyle::dueText(commitment.when), Typo::callout, suggested ? Theme::inkMeta : Theme::ink);
    when->setObjectName(u"recap.commitment.when"_s);
    if (suggested) {
        // Changes a copy of the label's current font, which keeps the size and weight it already
        // had.
        QFont italic = when->font();
        italic.setItalic(true);
        when->setFont(italic);
    }
    row->addWidget(column(when, whenWidth), 0, Qt::AlignTop);
    row->addWidget(column(filedCell(commitment), filedWidth), 0, Qt::AlignTop);
    return line;
}

// Picks one of three cells, in order of priority. A tracked commitment shows the filed mark even
// when a callback is set; otherwise a callback gives a button, and without one a plain text says
// that it is not filed.
QWidget *RecapCommitments::filedCell(const RecapModel::Commitment &commitment)
{
    if (commitment.filed == RecapModel::Commitment::Filed::tracked) {
        auto *filed = new QWidget;
        filed->setObjectName(u"recap.commitment.filed"_s);
        auto *row = new QHBoxLayout(filed);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Space::xs);
        row->addWidget(new SymbolView(u"checkmark"_s, 10, Theme::ok), 0, Qt::AlignVCenter);
        row->addWidget(new ThemedLabel(tr("Filed"), Typo::caption, Theme::ok), 0, Qt::AlignVCenter);
        return filed;
    }
    if (m_onFile) {
        auto *file
            = new StyledButton(QuietButtonStyle { .prominent = true }, tr("File it"), u"recap.commitment.file"_s);
        // The commitment is captured by value, because the reference points into the caller's
        // list, which need not exist any more at the time of the click.
        connect(file, &QAbstractButton::clicked, this, [this, commitment] {
            if (m_onFile)
                m_onFile(commitment);
        });
        return file;
    }
    auto *notFiled = new ThemedLabel(tr("Not filed"), Typo::caption, Theme::inkMeta);
    notFiled->setObjectName(u"recap.commitment.notFiled"_s);
    return notFiled;
}

} // namespace velmora

#include "moc_RecapSections.cpp"
