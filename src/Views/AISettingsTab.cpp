/*
 * Builds the AI settings page section by section and keeps its switches, cadence select and note
 * in step with AISettingsFacade. A user's change goes to a setter of the facade; its changed
 * signals then run showLiveSummary() or showWatches(), which read the state back and write it to
 * the widgets. The facade therefore holds the values and the widgets only mirror them. The
 * switches are written with their signals blocked, so that mirroring does not call the setters
 * again. The sections must be built before either show method runs, because both use widgets
 * created there.
 */
#include "Views/AISettingsTab.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/ThemedSelect.h"
#include "DesignSystem/Typo.h"
#include "Platform/PlatformWording.h"
#include "Presentation/AISettingsFacade.h"
#include "Presentation/LiveSummaryRules.h"
#include "Presentation/Presentation.h"
#include "Views/LMStudioRows.h"
#include "Views/ModelSelectionRows.h"
#include "Views/ProviderKeysSection.h"
#include "Views/ThemedWidgets.h"

#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

// The presentation and its settings facade are kept as references, so both must outlive the page.
AISettingsTab::AISettingsTab(Presentation &presentation, QWidget *parent)
    : SettingsPage(SettingsPage::standardWidth, parent)
    , m_presentation(presentation)
    , m_settings(presentation.aiSettings())
{
    auto *model = new SettingsSection(
        u"Model"_s, u"Pick a provider, then a version — or leave both on Auto and Brindove chooses per request."_s);
    model->addRow(new ModelSelectionRows(m_settings));
    addSection(model);
    addSection(new ProviderKeysSection(presentation.providerKeys(), ProviderKeysSection::Scope::modelProviders));
    addSection(makeLiveSummarySection());

    auto *local = new SettingsSection(u"Run on "_s + PlatformWording::thisComputer(),
        u"Point Brindove at an OpenAI-compatible local server — llama.cpp's server, LM Studio, vLLM or Ollama — and "_s
        u"answers come from a model on your own hardware. With a server on "_s
            + PlatformWording::thisComputer() + u", nothing about the meeting is sent anywhere."_s);
    local->addRow(new LMStudioRows(m_settings));
    addSection(local);
    addSection(makeCopilotSection());

    // Both signals lead to the same method because the group is drawn as a whole: the cadence
    // decides the note's text and the enabled flag decides whether the cadence row and the note
    // are visible.
    connect(&m_settings, &AISettingsFacade::liveSummaryEnabledChanged, this, &AISettingsTab::showLiveSummary);
    connect(&m_settings, &AISettingsFacade::liveSummaryCadenceRawChanged, this, &AISettingsTab::showLiveSummary);
    // The braced list compiles only while these signals share one signature, since the loop
    // variable is deduced as a single member pointer type. A new watch needs its signal here as
    // well as a row in makeCopilotSection(), or its switch would miss changes made elsewhere.
    for (auto signal : { &AISettingsFacade::blindSpotsEnabledChanged, &AISettingsFacade::agendaCheckingEnabledChanged,
             &AISettingsFacade::liveFactCheckingEnabledChanged, &AISettingsFacade::rhetoricWatchEnabledChanged,
             &AISettingsFacade::facilitationWatchEnabledChanged })
        connect(&m_settings, signal, this, &AISettingsTab::showWatches);
    // The signals report later changes only, so the first state is read here. Earlier in the
    // constructor the live summary widgets would still be null and m_watches empty.
    showLiveSummary();
    showWatches();
}

AISettingsTab::~AISettingsTab() = default;

// Reloads the live summary settings at each show event, before the base class handles it. Nothing
// here redraws the widgets directly; a reloaded value reaches them through the two live summary
// signals connected in the constructor.
void AISettingsTab::showEvent(QShowEvent *event)
{
    m_settings.reloadLiveSummary();
    SettingsPage::showEvent(event);
}

// Besides returning the section, this sets m_liveSummary, m_cadence, m_cadenceRow and
// m_consequence, which showLiveSummary() uses without null checks. The caption's availability text
// is worked out once here, while the note under the cadence is worked out at each refresh.
QWidget *AISettingsTab::makeLiveSummarySection()
{
    auto *section = new SettingsSection(
        u"Live Summary"_s, LiveSummaryRules::settingsCaption(AISettingsFacade::liveSummaryAvailable()));
    m_liveSummary = new SettingsSwitch(u"Live Summary during calls"_s, u"settings.ai.live-summary.enabled"_s);
    m_liveSummary->setToolTip(u"Turn automatic and manual cloud briefings on or off"_s);
    section->addRow(new SettingsRow(
        new SettingLabel(u"Live Summary during calls"_s, u"text.page.badge.magnifyingglass"_s), m_liveSummary));
    connect(m_liveSummary, &QAbstractButton::toggled, &m_settings, &AISettingsFacade::setLiveSummaryEnabled);

    // The stored raw string is turned into a LiveSummaryCadence first, so the select's value and
    // its label come from the same cadence. showLiveSummary() converts it the same way.
    const LiveSummaryCadence cadence = LiveSummaryRules::cadence(m_settings.liveSummaryCadenceRaw());
    m_cadence = new ThemedSelect(u"Live Summary cadence"_s, cadence.rawValue(), LiveSummaryRules::cadenceText(cadence),
        selectOptions(LiveSummaryRules::cadenceOptions()), u"settings.ai.live-summary.cadence"_s);
    m_cadence->setToolTip(u"Set the maximum automatic Live Summary frequency"_s);
    m_cadenceRow = new SettingsRow(new SettingLabel(u"Cadence"_s, u"timer"_s), m_cadence);
    section->addRow(m_cadenceRow);
    // Only passes the choice on. The label and the note change when the facade reports the new
    // cadence.
    connect(m_cadence, &ThemedSelect::selectionChanged, this,
        [this](const QVariant &value) { m_settings.setLiveSummaryCadence(value.toString()); });

    // Starts empty; showLiveSummary() supplies the text and the visibility.
    m_consequence = new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary);
    m_consequence->setObjectName(u"settings.ai.live-summary.consequence"_s);
    m_consequence->setWordWrap(true);
    m_consequence->setContentsMargins(Space::m, 0, Space::m, 0);
    section->addRow(m_consequence);
    return section;
}

// Adds one entry to m_watches for each switch, so it must run once per page; a second call would
// leave duplicate entries behind.
QWidget *AISettingsTab::makeCopilotSection()
{
    auto *section = new SettingsSection(u"Copilot"_s,
        u"During meetings, blind-spot scanning and the optional watches surface ridav uzivu, check framing and "
        u"claims, and flag communication risks."_s);
    // One row per watch, pairing the getter and the setter of the same flag. The spoken name is
    // separate from the title because they can differ: "Agenda & framing checks" is announced as
    // "Agenda and framing checks".
    const struct
    {
        QString title;
        QString symbol;
        QString accessibleName;
        QString identifier;
        bool (AISettingsFacade::*reads)() const;
        void (AISettingsFacade::*flips)(bool);
    } rows[] = {
        { u"Ridav uzivu during calls"_s, u"lightbulb"_s, u"Ridav uzivu during calls"_s, u"settings.ai.brainstorm"_s,
            &AISettingsFacade::blindSpotsEnabled, &AISettingsFacade::setBlindSpotsEnabled },
        { u"Agenda & framing checks"_s, u"scope"_s, u"Agenda and framing checks"_s, u"settings.ai.agenda"_s,
            &AISettingsFacade::agendaCheckingEnabled, &AISettingsFacade::setAgendaCheckingEnabled },
        { u"Fact-check during calls"_s, u"checkmark.seal"_s, u"Fact-check during calls"_s, u"settings.ai.fact-check"_s,
            &AISettingsFacade::liveFactCheckingEnabled, &AISettingsFacade::setFactCheckDuringCallsEnabled },
        { u"Rhetoric watch during calls"_s, u"text.badge.xmark"_s, u"Rhetoric watch during calls"_s,
            u"settings.ai.rhetoric"_s, &AISettingsFacade::rhetoricWatchEnabled,
            &AISettingsFacade::setRhetoricDuringCallsEnabled },
        { u"Facilitation watch during calls"_s, u"location.north.line"_s, u"Facilitation watch during calls"_s,
            u"settings.ai.facilitation"_s, &AISettingsFacade::facilitationWatchEnabled,
            &AISettingsFacade::setFacilitationDuringCallsEnabled },
    };
    // The table is gone once this method returns, so the lambda copies the setter's member pointer
    // instead of referring to the row.
    for (const auto &row : rows) {
        auto *toggle = new SettingsSwitch(row.accessibleName, row.identifier);
        section->addRow(new SettingsRow(new SettingLabel(row.title, row.symbol), toggle));
        // The switch asks the store; the store's published flag then sets it.
        connect(
            toggle, &QAbstractButton::toggled, this, [this, flips = row.flips](bool on) { (m_settings.*flips)(on); });
        // Keeps the getter beside its switch, so showWatches() can refresh the rows without
        // knowing which watch each one stands for.
        m_watches.append({ toggle, row.reads });
    }
    return section;
}

void AISettingsTab::showLiveSummary()
{
    const bool enabled = m_settings.liveSummaryEnabled();
    {
        // setChecked() emits toggled when the state changes, and toggled is wired to
        // setLiveSummaryEnabled(). Blocking it stops a refresh from being written back as if the
        // user had pressed the switch. The inner scope ends the block right after the write.
        const QSignalBlocker seeding(m_liveSummary);
        m_liveSummary->setChecked(enabled);
    }
    const LiveSummaryCadence cadence = LiveSummaryRules::cadence(m_settings.liveSummaryCadenceRaw());
    m_cadence->setSelection(cadence.rawValue());
    m_cadence->setSelectedLabel(LiveSummaryRules::cadenceText(cadence));
    m_consequence->setText(LiveSummaryRules::settingsNote(cadence, AISettingsFacade::liveSummaryAvailable()));
    // The cadence and the note are updated even while hidden, so they are already right when the
    // switch is turned on again.
    m_cadenceRow->setVisible(enabled);
    m_consequence->setVisible(enabled);
}

// Any one watch signal refreshes all the rows, which is harmless because unchanged switches keep
// their state. The blocker lives for one pass of the loop and keeps setChecked() from reaching the
// setter.
void AISettingsTab::showWatches()
{
    for (const WatchRow &row : std::as_const(m_watches)) {
        const QSignalBlocker seeding(row.toggle);
        row.toggle->setChecked((m_settings.*row.reads)());
    }
}

} // namespace velmora

#include "moc_AISettingsTab.cpp"
