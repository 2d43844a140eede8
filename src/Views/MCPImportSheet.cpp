/*
 * Builds every widget of the sheet once, in the constructor, and afterwards only redraws them from
 * the flow. Picks, the typed query and the Import click go out to the flow; its changed signal
 * comes back and runs follow(), which rereads the whole state instead of patching single widgets.
 * The chosen app and tool live in the flow, so the query text in the line edit is the one input
 * the sheet holds itself. When the flow announces imported, the sheet accepts and closes.
 */
#include "Views/MCPImportSheet.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/ThemedSelect.h"
#include "DesignSystem/Typo.h"
#include "Presentation/MCPImportFlow.h"
#include "Views/FixedWidthSheet.h"
#include "Views/LineLimitedLabel.h"
#include "Views/SettingsTextField.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int queryFieldHeight = 34;

// Serves both as a select's label while nothing is chosen and as the title of its first, empty
// option, so the two read alike.
QString choose()
{
    return u"Choose\u2026"_s;
}

// A caption at the leading edge and its select at the trailing one, at least `Space::m` apart.
QHBoxLayout *selectRow(const QString &caption, ThemedSelect *select, QWidget *parent)
{
    // Made without a parent: the addLayout call that receives the row takes ownership of it.
    auto *row = new QHBoxLayout;
    row->setSpacing(Space::s);
    row->addWidget(new ThemedLabel(caption, Typo::callout, Theme::inkSecondary, parent), 0, Qt::AlignVCenter);
    // The stretch after this can shrink to nothing, so this fixed spacer is what holds the gap
    // under a long caption.
    row->addSpacing(Space::m);
    row->addStretch(1);
    row->addWidget(select, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

// `flow` may be null: the widgets are still built, but only Cancel is wired. m_query is missing
// from the initializers because its line edit belongs to the SettingsTextField made in the body;
// it must be set before follow() writes its placeholder.
MCPImportSheet::MCPImportSheet(MCPImportFlow *flow, QWidget *parent)
    : QDialog(parent)
    , m_flow(flow)
    , m_app(new ThemedSelect(u"App"_s, QString(), choose(), {}, u"connected-import.app"_s, this))
    , m_toolPart(new QWidget(this))
    , m_tool(new ThemedSelect(u"Tool"_s, QString(), choose(), {}, u"connected-import.tool"_s, m_toolPart))
    , m_description(new LineLimitedLabel(QString(), Typo::caption, Theme::inkTertiary, 3, m_toolPart))
    , m_connectingPart(new QWidget(this))
    , m_spinner(new ActivitySpinner(12, Theme::inkSecondary, m_connectingPart))
    , m_connecting(new ThemedLabel(QString(), Typo::callout, Theme::inkSecondary, m_connectingPart))
    , m_failure(new ThemedLabel(QString(), Typo::caption, Theme::recordRed, this))
    , m_error(new LineLimitedLabel(QString(), Typo::caption, Theme::recordRed, 3, this))
    , m_run(new StyledButton(PrimaryButtonStyle {}, u"Import"_s, u"connected-import.run"_s, this))
{
    setObjectName(u"connected-import.sheet"_s);
    setWindowTitle(u"Import from a connected app"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    column->setSpacing(Space::l);

    auto *title = new QHBoxLayout;
    title->setSpacing(Space::s);
    title->addWidget(new SymbolView(u"app.connected.to.app.below.fill"_s, 18, Theme::ink, this), 0, Qt::AlignVCenter);
    title->addWidget(new ThemedLabel(u"Import from a connected app"_s, Typo::title, Theme::ink, this), 1);
    column->addLayout(title);
    column->addLayout(selectRow(u"App"_s, m_app, this));

    // Select, description and query share one parent widget so that follow() shows or hides them
    // with a single call. The zero margins keep them flush with the app row above.
    auto *toolColumn = new QVBoxLayout(m_toolPart);
    toolColumn->setContentsMargins(0, 0, 0, 0);
    toolColumn->setSpacing(Space::l);
    toolColumn->addLayout(selectRow(u"Tool"_s, m_tool, m_toolPart));
    m_description->setObjectName(u"connected-import.description"_s);
    toolColumn->addWidget(m_description);
    auto *query = new SettingsTextField(u"query"_s, Typo::callout, Theme::surface, queryFieldHeight,
        u"connected-import.query"_s, u"Connected app import query"_s, m_toolPart);
    m_query = query->lineEdit();
    toolColumn->addWidget(query);
    column->addWidget(m_toolPart);

    auto *connectingRow = new QHBoxLayout(m_connectingPart);
    connectingRow->setContentsMargins(0, 0, 0, 0);
    connectingRow->setSpacing(Space::s);
    connectingRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_connecting->setObjectName(u"connected-import.connecting"_s);
    m_connecting->setWordWrap(true);
    connectingRow->addWidget(m_connecting, 1);
    column->addWidget(m_connectingPart);

    m_failure->setObjectName(u"connected-import.failure"_s);
    m_failure->setWordWrap(true);
    column->addWidget(m_failure);
    m_error->setObjectName(u"connected-import.error"_s);
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new StyledButton(QuietButtonStyle {}, u"Cancel"_s, u"connected-import.cancel"_s, this);
    buttons->addWidget(cancel);
    buttons->addWidget(m_run);
    column->addLayout(buttons);

    // Wired outside the check for a flow, so the sheet can be dismissed even without one.
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    if (m_flow) {
        // Only a pick from the menu chooses: the select has no wheel or arrow steps.
        connect(m_app, &ThemedSelect::selectionChanged, m_flow,
            [this](const QVariant &id) { m_flow->chooseServer(id.toString()); });
        connect(m_tool, &ThemedSelect::selectionChanged, m_flow,
            [this](const QVariant &name) { m_flow->chooseTool(name.toString()); });
        // The query is read at the moment of the click, so edits made before it need no signal of
        // their own.
        connect(m_run, &QAbstractButton::clicked, m_flow, [this] { m_flow->run(m_query->text()); });
        connect(m_flow, &MCPImportFlow::changed, this, &MCPImportSheet::follow);
        connect(m_flow, &MCPImportFlow::imported, this, &QDialog::accept);
    }
    // The first drawing: changed reports later changes only, and without this call the sheet would
    // open with empty labels and unsized.
    follow();
}

MCPImportSheet::~MCPImportSheet()
{
    // The flow can be destroyed before the sheet; the QPointer is null then and there is nothing
    // to give back.
    if (m_flow) {
        // Disconnecting comes before release(), so a signal emitted during release() cannot run
        // follow() on a sheet that is being torn down.
        m_flow->disconnect(this);
        m_flow->release();
    }
}

void MCPImportSheet::follow()
{
    // With no flow, only Import is disabled and the width set; the other parts stay as they were.
    if (!m_flow) {
        m_run->setEnabled(false);
        fitSheetToWidth(this, sheetWidth);
        return;
    }
    const MCPImportFlow &flow = *m_flow;
    const std::optional<MCPServerDescriptor> server = flow.server();
    // The first option carries an empty id, so picking it hands chooseServer() an empty string.
    // Two apps therefore make three options.
    QList<ThemedSelect::Option> apps { { choose(), QString() } };
    for (const MCPServerDescriptor &app : flow.apps())
        apps.append({ app.name, app.id });
    m_app->setOptions(std::move(apps));
    m_app->setSelection(flow.serverID());
    // The label comes from the server the flow resolves, not from the option list; with no server
    // it falls back to the prompt to choose.
    m_app->setSelectedLabel(server ? server->name : choose());

    // The section picks at most one of three parts: connected shows the tool part, connecting the
    // spinner row, failed the failure text. Any other value hides all three.
    const MCPImportFlow::AppSection section = flow.appSection();
    const std::optional<MCPTool> tool = flow.selectedTool();
    m_toolPart->setVisible(section == MCPImportFlow::AppSection::connected);
    QList<ThemedSelect::Option> tools { { choose(), QString() } };
    for (const MCPTool &offered : flow.offeredTools())
        tools.append({ offered.name, offered.name });
    m_tool->setOptions(std::move(tools));
    m_tool->setSelection(flow.toolName());
    m_tool->setSelectedLabel(tool ? tool->name : choose());
    // No tool and a tool without a description both end as an empty string, which hides the label
    // and leaves no blank line.
    const QString description = tool ? tool->description.value_or(QString()) : QString();
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
    m_query->setPlaceholderText(flow.queryPlaceholder());

    m_connectingPart->setVisible(section == MCPImportFlow::AppSection::connecting);
    m_connecting->setText(flow.connectingText());
    m_failure->setVisible(section == MCPImportFlow::AppSection::failed);
    m_failure->setText(flow.failureText());
    m_error->setText(flow.errorText().value_or(QString()));
    // Independent of the section: an error shows whenever the flow has one, also beside the tool
    // part.
    m_error->setVisible(flow.errorText().has_value());

    const QString runTitle = flow.running() ? u"Running\u2026"_s : u"Import"_s;
    m_run->setText(runTitle);
    // Changed together with the text, so assistive tools announce the running state that the
    // button shows.
    m_run->setAccessibleName(runTitle);
    m_run->setEnabled(flow.canRun());
    // Parts shown or hidden just now count in the height.
    layout()->invalidate();
    fitSheetToWidth(this, sheetWidth);
}

} // namespace velmora

#include "moc_MCPImportSheet.cpp"
