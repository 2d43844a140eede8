/*
 * Shows a RecapInputs value as a header above two columns, the recap body on the left and the
 * destinations on the right. RecapView holds the current inputs and is the only part that is
 * updated in place; RecapBody and RecapDestinations are built once and thrown away when their data
 * changes. setInputs() compares old and new inputs to decide which column to rebuild. Button
 * clicks travel back through wrappers that look up the action in the view's inputs at the moment
 * of the click, so a replaced callback takes effect without a rebuild.
 */
#include "Views/Recap/RecapView.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "Models/QuickPrompt.h"
#include "Views/Recap/RecapSection.h"
#include "Views/Recap/RecapSections.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace recap_view {

using recap_sections::wrapping;

constexpr FontToken headingFont { 16, QFont::Medium };
constexpr FontToken metaFont { 12, QFont::Normal };
constexpr FontToken symbolFont { 12, QFont::Normal };
constexpr int headerSideMargin = 28;
constexpr int headerTopMargin = 18;
constexpr int bodySideMargin = 28;
constexpr int destinationsSideMargin = 22;

QScrollArea *clearScroll(const QString &name)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so labels wrap instead of running under the edge,
    // where no horizontal bar would reach them.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setAutoFillBackground(false);
    // The viewport is a widget of its own with its own fill flag, so clearing the flag on the
    // scroll area does not cover it.
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// One connected app that can take the commitments; not interactive.
QWidget *destinationRow(const MCPServerDescriptor &server)
{
    auto *fill = new RoundedFill(Theme::surface, Radius::s);
    fill->setObjectName(u"recap.destination."_s + server.id);
    auto *row = new QHBoxLayout(fill);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(Space::s);
    row->addWidget(new SymbolView(server.symbol, int(symbolFont.size), Theme::inkMeta, 16), 0, Qt::AlignVCenter);
    row->addWidget(new ThemedLabel(server.name, Typo::callout, Theme::ink), 0, Qt::AlignVCenter);
    row->addStretch();
    return fill;
}

QWidget *provenanceLine(const RecapStyle::ProvenanceLine &line)
{
    auto *holder = new QWidget;
    holder->setObjectName(u"recap.provenance."_s + line.icon);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::s);
    // Aligned to the top so that the icon stays beside the first line when the text wraps.
    row->addWidget(new SymbolView(line.icon, 11, Theme::accent300, 14), 0, Qt::AlignTop);
    ThemedLabel *text = wrapping(line.text, Typo::caption, Theme::inkMeta);
    text->setObjectName(u"recap.provenance.text"_s);
    row->addWidget(text, 1, Qt::AlignTop);
    return holder;
}

} // namespace recap_view

using namespace recap_view;

// Chooses between three layouts: no artifact gives the hint, a summary artifact gives decisions,
// paragraphs and commitments, and any other artifact gives commitments alone. The commitments are
// worked out first and kept, so commitments() returns the same list the table was built from.
RecapBody::RecapBody(const std::optional<StructuredArtifact> &artifact,
    std::function<void(const RecapModel::Commitment &)> onFile, QWidget *parent)
    : QWidget(parent)
    , m_commitments(RecapModel::commitments(artifact))
{
    setObjectName(u"recap.body"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(bodySideMargin, Space::xl, bodySideMargin, Space::xl);
    column->setSpacing(Space::xl);
    if (!artifact) {
        auto *empty = new RecapSection(u"Nothing to recap yet"_s, std::nullopt, std::nullopt);
        empty->setObjectName(u"recap.empty"_s);
        ThemedLabel *hint
            = wrapping(RecapStyle::emptyStateHint(QuickPrompts::all()), Typo::sidebarBody, Theme::inkSecondary);
        hint->setObjectName(u"recap.empty.hint"_s);
        empty->setContent(hint);
        column->addWidget(empty);
    } else {
        // A null pointer means that the artifact holds no summary, and the two summary parts are
        // then left out. The parts added here hide themselves when their lists are empty, so no
        // check is needed at this point.
        if (const SummaryArtifact *summary = artifact->summaryArtifact()) {
            column->addWidget(new RecapDecided(RecapModel::decisions(*summary)));
            column->addWidget(new RecapSummary(RecapModel::summaryParagraphs(*summary)));
        }
        column->addWidget(new RecapCommitments(m_commitments, std::move(onFile)));
    }
    // Takes up the spare height, which keeps the sections at the top of a tall window.
    column->addStretch();
}

RecapBody::~RecapBody() = default;

RecapDestinations::RecapDestinations(const QList<MCPServerDescriptor> &destinations,
    std::optional<bool> wholeFilePassRead, const RecapStyle::AudioRoutes &audio, std::function<void()> openSettings,
    QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"recap.destinations"_s);
    setFixedWidth(columnWidth);
    auto *outer = new QVBoxLayout(this);
    // The leading hairline lies outside the scroll area.
    outer->setContentsMargins(1, 0, 0, 0);
    QScrollArea *scroll = clearScroll(u"recap.destinations.scroll"_s);
    outer->addWidget(scroll);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(destinationsSideMargin, Space::xl, destinationsSideMargin, Space::xl);
    column->setSpacing(Space::xl);

    auto *send = new RecapSection(u"Send it somewhere"_s, std::nullopt, std::nullopt);
    send->setObjectName(u"recap.send"_s);
    auto *apps = new QWidget;
    auto *list = new QVBoxLayout(apps);
    list->setContentsMargins(0, 0, 0, 0);
    if (destinations.isEmpty()) {
        list->setSpacing(Space::s);
        ThemedLabel *none = wrapping(tr("No app is connected that can take it yet."), Typo::caption, Theme::inkMeta);
        none->setObjectName(u"recap.destinations.none"_s);
        list->addWidget(none);
        auto *connect = new StyledButton(QuietButtonStyle {}, tr("Connected Apps"), u"recap.destinations.connect"_s);
        // The call is qualified because the local button named connect hides the member function.
        // The callback is moved into the lambda, since the parameter is gone by the time of a
        // click, and it is tested there because calling an empty std::function throws.
        QObject::connect(connect, &QAbstractButton::clicked, this, [openSettings = std::move(openSettings)] {
            if (openSettings)
                openSettings();
        });
        list->addWidget(connect, 0, Qt::AlignLeft);
    } else {
        list->setSpacing(Space::xs);
        for (const MCPServerDescriptor &server : destinations)
            list->addWidget(destinationRow(server));
    }
    send->setContent(apps);
    column->addWidget(send);

    auto *provenance = new RecapSection(u"Provenance"_s, std::nullopt, std::nullopt);
    provenance->setObjectName(u"recap.provenance"_s);
    auto *lines = new QWidget;
    auto *stack = new QVBoxLayout(lines);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(Space::s);
    for (const RecapStyle::ProvenanceLine &line : RecapStyle::provenance(wholeFilePassRead, audio))
        stack->addWidget(provenanceLine(line));
    provenance->setContent(lines);
    column->addWidget(provenance);
    column->addStretch();
    // Comes after the layout has been filled: QScrollArea requires the widget's layout to be in
    // place before setWidget(), or the widget does not become visible.
    scroll->setWidget(body);
}

RecapDestinations::~RecapDestinations() = default;

void RecapDestinations::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::panel.resolve(this));
    // Painted after the panel fill, which would otherwise cover it.
    painter.fillRect(QRect(0, 0, 1, height()), Theme::hairline.resolve(this));
}

// The argument is moved into m_inputs first, so everything after that has to read the member and
// not the parameter.
RecapView::RecapView(RecapInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_meta(new ThemedLabel(QString(), metaFont, Theme::inkMeta))
    , m_transcript(new StyledButton(QuietButtonStyle {}, tr("Transcript"), u"recap.transcript"_s))
    , m_export(new StyledButton(PrimaryButtonStyle {}, tr("Export"), u"recap.export"_s))
    , m_bodyScroll(clearScroll(u"recap.body.scroll"_s))
{
    setObjectName(u"recap.view"_s);
    setMinimumSize(minimumWidth, minimumHeight);
    auto *screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(headerSideMargin, headerTopMargin, headerSideMargin, headerTopMargin);
    header->setSpacing(Space::m);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto *heading = new ThemedLabel(tr("Recap"), headingFont, Theme::ink);
    heading->setObjectName(u"recap.heading"_s);
    titles->addWidget(heading);
    m_meta->setObjectName(u"recap.meta"_s);
    titles->addWidget(m_meta);
    header->addLayout(titles);
    header->addSpacing(Space::l);
    header->addStretch();
    header->addWidget(m_transcript, 0, Qt::AlignTop);
    header->addWidget(m_export, 0, Qt::AlignTop);
    // The handler reads m_inputs at each click, so the connection is made once and still reaches a
    // callback set later.
    connect(m_transcript, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.onOpenTranscript)
            m_inputs.onOpenTranscript();
    });
    connect(m_export, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.onExport)
            m_inputs.onExport();
    });
    screen->addLayout(header);
    screen->addWidget(new Hairline(false, false));

    m_columns = new QHBoxLayout;
    m_columns->setContentsMargins(0, 0, 0, 0);
    m_columns->setSpacing(0);
    // The body takes all the stretch beside the fixed column of 330: a view 1000 wide leaves it
    // 670, and the minimum of 900 leaves it 570.
    m_columns->addWidget(m_bodyScroll, 1);
    screen->addLayout(m_columns, 1);

    m_meta->setText(metaText());
    m_transcript->setVisible(bool(m_inputs.onOpenTranscript));
    m_export->setVisible(bool(m_inputs.onExport));
    // There are no earlier inputs to compare with, so both columns are built unconditionally.
    // m_columns has to exist by now, because rebuildDestinations() adds to it.
    rebuildBody();
    rebuildDestinations();
}

RecapView::~RecapView() = default;

QString RecapView::metaText() const
{
    return RecapStyle::metaLine(m_inputs.title, m_inputs.duration, m_inputs.endedAt);
}

void RecapView::setInputs(RecapInputs inputs)
{
    // Functions cannot be compared with each other, so only their presence counts. Going from no
    // onFile to one changes the cells and needs a rebuild; swapping one function for another does
    // not, as the wrapper finds the new one in m_inputs. Both comparisons must run before the move
    // below overwrites the old inputs.
    const bool bodyChanged = inputs.artifact != m_inputs.artifact || bool(inputs.onFile) != bool(m_inputs.onFile);
    const bool destinationsChanged = inputs.destinations != m_inputs.destinations
        || inputs.wholeFilePassRead != m_inputs.wholeFilePassRead || inputs.audio != m_inputs.audio
        || bool(inputs.openSettings) != bool(m_inputs.openSettings);
    m_inputs = std::move(inputs);
    m_meta->setText(metaText());
    m_transcript->setVisible(bool(m_inputs.onOpenTranscript));
    m_export->setVisible(bool(m_inputs.onExport));
    if (bodyChanged)
        rebuildBody();
    if (destinationsChanged)
        rebuildDestinations();
}

void RecapView::rebuildBody()
{
    // The body reaches the current file action through the view, which outlives it.
    std::function<void(const RecapModel::Commitment &)> onFile;
    // The wrapper stays empty when there is no action, because RecapCommitments decides by that
    // whether to offer a button.
    if (m_inputs.onFile)
        onFile = [this](const RecapModel::Commitment &commitment) {
            // Tested again at the click, since the inputs may have changed after the wrapper was
            // made.
            if (m_inputs.onFile)
                m_inputs.onFile(commitment);
        };
    // takeWidget() hands the old body over to this method. Left in place, it would be deleted at
    // once by setWidget(), possibly while one of its own buttons is still handling the click that
    // caused the rebuild.
    if (QWidget *old = m_bodyScroll->takeWidget())
        old->deleteLater();
    m_bodyScroll->setWidget(new RecapBody(m_inputs.artifact, std::move(onFile)));
}

void RecapView::rebuildDestinations()
{
    std::function<void()> openSettings;
    if (m_inputs.openSettings)
        openSettings = [this] {
            if (m_inputs.openSettings)
                m_inputs.openSettings();
        };
    auto *next = new RecapDestinations(
        m_inputs.destinations, m_inputs.wholeFilePassRead, m_inputs.audio, std::move(openSettings), this);
    if (m_destinations) {
        // The layout hands back the old column's item, which is ours to delete.
        delete m_columns->replaceWidget(m_destinations, next);
        // Deletion waits for the event loop, so the old column is hidden and detached now.
        // Otherwise it would stay a child of the view until then, and a search by object name
        // could still find it.
        m_destinations->hide();
        m_destinations->setParent(nullptr);
        m_destinations->deleteLater();
    } else {
        // On the first call the column is appended after the body's scroll area, which places it
        // on the trailing side; later calls swap it in the same position.
        m_columns->addWidget(next);
    }
    m_destinations = next;
}

void RecapView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

} // namespace velmora

#include "moc_RecapView.cpp"
