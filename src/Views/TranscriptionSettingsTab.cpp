/*
 * Builds the settings page for transcription and keeps its controls in step with the stores it
 * reads. The constructor creates the sections first, then subscribes to store changes, then fills
 * the widgets, because the follow methods touch widgets that the build methods create. m_values is
 * the page's own copy of the stored settings: reseed refreshes it whole on each show, and handlers
 * here write single fields back to it beside their call to the store. Switches write straight to
 * the settings facade, while engine state, download checks and suggestions come back through
 * notifiers and signals. Each follow method re-reads what it shows, so it can be called again at
 * any time after the build.
 */
#include "Views/TranscriptionSettingsTab.h"

#include "Config/ConfigSelection.h"
#include "Config/LocalWhisperModel.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/ThemedSelect.h"
#include "DesignSystem/Typo.h"
#include "Platform/PlatformWording.h"
#include "Presentation/EngineFacade.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/NoticesFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecognitionText.h"
#include "Presentation/TranscriptionSettingsRules.h"
#include "Views/FilePicking.h"
#include "Views/GlossaryEditor.h"
#include "Views/ModelDownloadBanner.h"
#include "Views/ParakeetEngineSettings.h"
#include "Views/ProviderKeysSection.h"
#include "Views/RussianAudioSettings.h"
#include "Views/SentenceEmbeddingSettings.h"
#include "Views/ThemedWidgets.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Engine = EngineOption::Engine;
namespace Rules = TranscriptionSettingsRules;

// Opacity of a card whose engine cannot be picked. It counts only while the card's effect is
// enabled, so an available card is drawn at full strength although the same value is set on it.
constexpr double engineCardDimmed = 0.55;
constexpr FontToken engineCardTitle { Typo::callout.size, QFont::Medium };
constexpr FontToken suggestionTerm { 12, QFont::DemiBold, FontToken::Design::monospaced };

// Maps each engine to the symbol on its card. The switch has no default, so a compiler that checks
// enum switches can point out a new engine without a symbol. The empty string at the end is
// reached only by a value outside the listed enumerators.
QString engineSymbol(Engine engine)
{
    switch (engine) {
    case Engine::local:
        return u"lock.laptopcomputer"_s;
    case Engine::server:
        return u"server.rack"_s;
    case Engine::deepgram:
        return u"bolt"_s;
    case Engine::whisper:
        return u"scope"_s;
    }
    return {};
}

// A card that acts as one radio button for a transcription engine: the mark, the engine's
// symbol, title and description, and, while it cannot be picked, a short status with its reason
// as the tooltip. Pressing it only asks; the mark follows the store.
class EngineChoiceRow final : public QAbstractButton
{
public:
    // The constructor lays out the parts that stay the same for one engine. Everything that
    // depends on the store, such as the mark, the status, the dimming and the enabled state, waits
    // for present(), so a new card needs that call before it is shown. followEngines makes it in
    // the same pass that creates the card.
    EngineChoiceRow(Engine engine, QWidget *parent)
        : QAbstractButton(parent)
        , m_mark(new SymbolView(u"circle"_s, 14, Theme::inkTertiary, this))
        , m_status(new ThemedLabel({}, Typo::caption, Theme::inkTertiary, this))
        , m_dim(new QGraphicsOpacityEffect(this))
    {
        // The raw engine value ends the object name, so every card can be found by its engine and
        // not by its position, which changes with the list on offer.
        setObjectName(u"settings.transcription.engine."_s + RecognitionText::rawValue(engine));
        setAccessibleName(Rules::engineAccessibleName(engine));
        // Checked mirrors the store's selection for assistive tools; a press never toggles it.
        setCheckable(true);
        // Strong focus takes both Tab and a click, which lets the keyboard reach the card;
        // paintEvent draws the matching focus ring.
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(Space::m, Space::s, Space::m, Space::s);
        row->setSpacing(Space::m);
        m_mark->setContentsMargins(0, 1, 0, 0);
        row->addWidget(m_mark, 0, Qt::AlignTop);
        row->addWidget(new SymbolView(engineSymbol(engine), 13, Theme::accent, 18, this), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new ThemedLabel(RecognitionText::rowTitle(engine), engineCardTitle, Theme::ink, this));
        auto *description
            = new ThemedLabel(RecognitionText::availableHelp(engine), Typo::caption, Theme::inkTertiary, this);
        description->setWordWrap(true);
        texts->addWidget(description);
        row->addLayout(texts, 1);
        row->addWidget(m_status, 0, Qt::AlignTop);
        // The symbols and texts let the mouse through, so the whole card is one target with one
        // cursor. The status label is left out because Qt looks for a tooltip on the widget under
        // the pointer and passes over transparent ones; its reason would otherwise not show on
        // hover.
        for (QWidget *child : findChildren<QWidget *>())
            if (child != m_status)
                child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Labels inside a button would take its button-text role; they keep their own ink.
        for (ThemedLabel *label : findChildren<ThemedLabel *>())
            label->setForegroundRole(QPalette::WindowText);
        // The card takes ownership of the effect here. It covers the whole card, children
        // included, so one opacity dims the mark, the symbol and the texts together.
        setGraphicsEffect(m_dim);
        // present() picks the status wording by this value and followEngines compares it with the
        // engines on offer, so it must be set before either runs.
        m_engine = engine;
    }

    Engine engine() const { return m_engine; }

    // Applies one snapshot of the store to the card, and is the only place that changes its
    // selection. Selected and available are independent: an engine can be the current one and
    // still be unavailable, in which case the card is marked, dimmed, disabled and given a status
    // text. An available card has its status text and tooltip emptied as well as hidden, so no old
    // reason is left behind.
    void present(bool selected, bool available, bool hasAccountSession, bool backendAvailable)
    {
        m_selected = selected;
        setChecked(selected);
        m_mark->setSymbol(
            selected ? u"largecircle.fill.circle"_s : u"circle"_s, selected ? Theme::accent : Theme::inkTertiary);
        m_status->setText(
            available ? QString() : Rules::engineStatusText(m_engine, hasAccountSession, backendAvailable));
        m_status->setToolTip(
            available ? QString() : Rules::engineStatusHelp(m_engine, hasAccountSession, backendAvailable));
        m_status->setVisible(!available);
        setEnabled(available);
        // The opacity is the same on every call; turning the effect on or off is what decides
        // whether the card looks dimmed.
        m_dim->setOpacity(engineCardDimmed);
        // Full strength draws without the effect, straight into the window.
        m_dim->setEnabled(!available);
        // The checked state alone is not relied on: the selection is also put into words for
        // assistive tools.
        setAccessibleDescription(selected ? u"Selected"_s : u"Not selected"_s);
        update();
    }

protected:
    // QAbstractButton calls this on a click of a checkable button, before it emits clicked. Doing
    // nothing keeps the mark where it is while clicked still goes out, so if the store refuses the
    // engine there is no wrong mark to undo.
    void nextCheckState() override { }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel is taken off each side so that the one-pixel border, which is centred on
        // its path, fills whole pixels and is not cut at the edge. A card of 200 by 60 gets a
        // frame from 0.5, 0.5 to 199.5, 59.5.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(frame, Radius::s, Radius::s);
        if (m_selected) {
            QColor fill = Theme::accentSoft.resolve(this);
            // The colour's own alpha is scaled and not replaced, so a theme colour that is already
            // translucent stays in proportion: an alpha of 0.5 becomes 0.2. The border below is
            // different, its alpha is set to 0.5 whatever the theme gives.
            fill.setAlphaF(fill.alphaF() * 0.4);
            painter.fillPath(shape, fill);
            QColor border = Theme::accent.resolve(this);
            border.setAlphaF(0.5);
            painter.setPen(QPen(border, 1));
        } else {
            painter.fillPath(shape, Theme::surface.resolve(this));
            painter.setPen(QPen(Theme::hairline.resolve(this), 1));
        }
        painter.drawPath(shape);
        // The ring comes last so that the fill and the border do not cover it.
        if (hasFocus())
            paintFocusRing(this, 2);
    }

private:
    SymbolView *m_mark;
    ThemedLabel *m_status;
    QGraphicsOpacityEffect *m_dim;
    Engine m_engine = Engine::local;
    // The selection as last given to present(), read by paintEvent to choose between the accent
    // and the plain look.
    bool m_selected = false;
};

// One option of the model picker, its text in the ink of the window it is drawn in.
class ModelChoice final : public QRadioButton
{
public:
    ModelChoice(const QString &title, QWidget *parent)
        : QRadioButton(title, parent)
    {
        setFont(Typo::font(Typo::callout));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Resolves the ink at paint time, so a change of theme or window is picked up with the next
    // repaint. The comparison is needed because setPalette itself asks for a repaint: without it
    // every paint would cause another one. Once the palette holds the ink, later paints go
    // straight to the base class.
    void paintEvent(QPaintEvent *event) override
    {
        const QColor ink = Theme::ink.resolve(this);
        if (palette().color(QPalette::WindowText) != ink) {
            QPalette colours = palette();
            colours.setColor(QPalette::WindowText, ink);
            colours.setColor(QPalette::ButtonText, ink);
            setPalette(colours);
        }
        QRadioButton::paintEvent(event);
    }
};

// A caption of the page: caption type, wrapping.
ThemedLabel *pageCaption(const QString &text, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, Typo::caption, color, parent);
    label->setWordWrap(true);
    return label;
}

// Builds the common shape of a section with a single switch. The caller creates the switch and
// keeps its pointer, because reseed has to set it later; the section is returned so that a caller
// can also keep it to show or hide it.
SettingsSection *switchSection(QWidget *parent, const QString &title, const QString &caption, const QString &label,
    const QString &symbol, SettingsSwitch *control)
{
    auto *section = new SettingsSection(title, caption, parent);
    section->addRow(new SettingsRow(new SettingLabel(label, symbol), control));
    return section;
}

// A link-style button: quiet text in the accent colour.
StyledButton *linkButton(const QString &title, const QString &identifier, QWidget *parent)
{
    auto *button = new StyledButton(QuietButtonStyle { false }, title, identifier, parent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// The facades are held by reference, so the presentation and its facades must outlive the page.
TranscriptionSettingsTab::TranscriptionSettingsTab(Presentation &presentation, QWidget *parent)
    : SettingsPage(SettingsPage::standardWidth, parent)
    , m_presentation(presentation)
    , m_settings(presentation.transcriptionSettings())
    , m_engine(presentation.engine())
    , m_navigation(presentation.navigation())
{
    setObjectName(u"settings.transcription"_s);
    buildEngineSection();
    buildSwitchSections();
    buildLocalSections();
    buildVocabularySection();

    // addNotifier returns a handle that ends the subscription when it is destroyed, which is why
    // each one is stored in the page. It does not call the function on registration, so the first
    // fill comes from reseed at the end of the constructor.
    m_notifiers.push_back(m_engine.bindableSelectedEngine().addNotifier([this] { followEngines(); }));
    m_notifiers.push_back(m_engine.bindableEngineOptions().addNotifier([this] { followEngines(); }));
    m_notifiers.push_back(m_settings.bindableHasAccountSession().addNotifier([this] { followEngines(); }));
    m_notifiers.push_back(m_settings.bindableShowsSpeakerLabelsRow().addNotifier([this] { followEngines(); }));
    // These signals share one signature, so a single loop can connect them. followSuggestions
    // reads all of its values again whichever signal arrives, so their order does not matter and
    // several in a row only repeat the same work.
    for (auto signal : { &TranscriptionSettingsFacade::useConnectedAppsChanged,
             &TranscriptionSettingsFacade::glossarySourceCountChanged,
             &TranscriptionSettingsFacade::canFindTermsChanged, &TranscriptionSettingsFacade::findingTermsChanged,
             &TranscriptionSettingsFacade::suggestionStatusTextChanged,
             &TranscriptionSettingsFacade::suggestionStatusIsFailureChanged,
             &TranscriptionSettingsFacade::metricsCaptionChanged, &TranscriptionSettingsFacade::costCaptionChanged })
        connect(&m_settings, signal, this, &TranscriptionSettingsTab::followSuggestions);
    // Kept apart from the loop above because it replaces widgets and does not just update them; a
    // changed caption or a running search should not rebuild the rows.
    connect(&m_settings, &TranscriptionSettingsFacade::suggestionsChanged, this,
        &TranscriptionSettingsTab::rebuildSuggestionRows);
    reseed();
    // reseed does not touch the suggestion rows, so they need this first build of their own. After
    // that they change only with suggestionsChanged.
    rebuildSuggestionRows();
}

TranscriptionSettingsTab::~TranscriptionSettingsTab() = default;

void TranscriptionSettingsTab::buildEngineSection()
{
    auto *section = new SettingsSection(u"Engine"_s,
        u"Local keeps meeting audio on "_s + PlatformWording::thisComputer()
            + u". Choosing a cloud engine, where this build offers one, sends audio to that provider. A change "
              u"applies immediately while "
              u"a call is RUNNING; while it is paused or still starting, resume or wait and choose again. The same "
              u"control sits in the transcript block during a call."_s,
        this);
    // Left empty here. followEngines fills it with cards once the engines on offer are known, and
    // refills it when that list changes, without disturbing the refusal line below.
    m_engineRows = new QWidget(section);
    auto *rows = new QVBoxLayout(m_engineRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(Space::s);
    section->addRow(m_engineRows);
    m_engineRefusal = pageCaption({}, Theme::danger, section);
    m_engineRefusal->setObjectName(u"settings.transcription.engine-refusal"_s);
    m_engineRefusal->hide();
    section->addRow(m_engineRefusal);
    addSection(section);
}

void TranscriptionSettingsTab::buildSwitchSections()
{
    QList<ThemedSelect::Option> languages;
    for (const Config::TranscriptionLanguageOption &option : Config::transcriptionLanguageOptions())
        languages.append({ option.label, option.code });
    // The value given here is a placeholder until reseed puts in the stored language at the end of
    // the constructor.
    m_language = new ThemedSelect(u"Transcription language"_s, u"multi"_s, Rules::languageLabel(u"multi"_s), languages,
        u"settings.transcription.language"_s);
    auto *language = new SettingsSection(u"Language"_s,
        u"Auto re-detects supported languages as the conversation changes. For Russian-only meetings, choose "
        u"Russian: Auto can misdetect short or noisy local Whisper chunks. Use Auto for genuinely mixed-language "
        u"calls. Applied on your next recording."_s,
        this);
    language->addRow(new SettingsRow(new SettingLabel(u"Language"_s, u"globe"_s), m_language));
    addSection(language);
    // The select keeps its value and its visible label apart, so both are set, as reseed does too.
    // The page's copy is updated along with the store, which keeps m_values right until the next
    // show.
    connect(m_language, &ThemedSelect::selectionChanged, this, [this](const QVariant &picked) {
        const QString code = picked.toString();
        m_language->setSelection(code);
        m_language->setSelectedLabel(Rules::languageLabel(code));
        m_values.language = code;
        m_settings.setLanguage(code);
    });

    // Linux has no system voice processing of its own to name; the switch is the app's.
    m_noiseSuppression = new SettingsSwitch(u"Noise and echo reduction"_s, u"settings.transcription.aec"_s);
    addSection(switchSection(this, u"Microphone"_s,
        u"Optional voice processing reduces echo and background noise, but can lower speaker playback while "
        u"recording. Leave it off for unchanged volume; headphones avoid that trade-off. Applies on your next "
        u"recording."_s,
        u"Noise & echo reduction"_s, u"waveform.badge.mic"_s, m_noiseSuppression));
    // toggled fires on any change of the checked state, including one made by code. reseed
    // therefore blocks the signal while it fills in stored values, or merely showing the page
    // could write them back. The other switches wired to toggled on this page follow the same
    // rule.
    connect(m_noiseSuppression, &QAbstractButton::toggled, &m_settings,
        &TranscriptionSettingsFacade::setMicNoiseSuppression);

    m_polish = new SettingsSwitch(u"Polish live transcript"_s, u"settings.transcription.polish"_s);
    addSection(switchSection(this, u"Live polish"_s,
        u"Finished paragraphs are rewritten into clean prose while the call runs, batched on the economical model. "
        u"The verbatim words stay the record: exports, quotes and search always cite what was said. Polish needs "
        u"a model: sign in to your Brindove account, or add a provider key or a local model server under AI; "
        u"without one, lines stay as they were heard."_s,
        u"Polish live transcript"_s, u"wand.and.stars"_s, m_polish));
    connect(m_polish, &QAbstractButton::toggled, &m_settings, &TranscriptionSettingsFacade::setTranscriptPolish);

    m_fireflies
        = new SettingsSwitch(u"Enhance transcript with Fireflies"_s, u"settings.transcription.fireflies-enhance"_s);
    addSection(switchSection(this, u"Fireflies enhance"_s,
        u"When Fireflies is connected, merge its cloud transcript with on-device Whisper after the call (and when you "
        u"import Fireflies). The LLM also uses connected apps (Notion, CRM, trackers) to correct names and project "
        u"terms — Whisper timing, Fireflies speakers, connector spellings."_s,
        u"Enhance transcript with Fireflies"_s, u"flame"_s, m_fireflies));
    connect(m_fireflies, &QAbstractButton::toggled, &m_settings, &TranscriptionSettingsFacade::setFirefliesEnhance);
}

// Builds the parts about models that run on this computer, then the refinement and speaker label
// sections. The sections that make sense only for the local engine are kept in members, since
// followEngines hides them when another engine is selected.
void TranscriptionSettingsTab::buildLocalSections()
{
    m_speechPack = new RussianAudioSettings(m_settings, this);
    addSection(m_speechPack);

    auto *model = new SettingsSection(u"On-device model"_s,
        u"Larger models can be more accurate but download and run heavier. Model changes apply on your next "
        u"recording."_s,
        this);
    m_modelSection = model;
    auto *picker = new QWidget(model);
    picker->setObjectName(u"settings.transcription.local-model"_s);
    picker->setAccessibleName(u"On-device transcription model"_s);
    auto *pickerLayout = new QVBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(Space::xs);
    m_models = new QButtonGroup(picker);
    // The page decides what is checked, not the group. An exclusive group refuses to uncheck its
    // checked button, so followModel could not clear a choice or show none when the stored id
    // matches no option. In return a click on the chosen option unchecks it for a moment, until
    // pickModel runs followModel and checks it again.
    m_models->setExclusive(false);
    for (const LocalWhisperModel &option : LocalWhisperModel::options()) {
        auto *choice = new ModelChoice(option.title, picker);
        choice->setObjectName(u"settings.transcription.local-model."_s + option.id);
        // The id travels with the button: the click handler reads it to know what was picked, and
        // followModel reads it to find the button that matches the stored model.
        choice->setProperty("modelID", option.id);
        m_models->addButton(choice);
        pickerLayout->addWidget(choice);
        // What the choice costs on this machine where it falls short of the choice's needs,
        // under the choice's title.
        auto *fit = pageCaption({}, Theme::amber, picker);
        fit->setObjectName(u"settings.transcription.local-model."_s + option.id + u".fit"_s);
        // Indents the note so that it starts under the title and not under the round indicator.
        // With an indicator 16 wide and a spacing of 6, the left margin is 22. Both numbers come
        // from the button's style, so they differ between styles.
        fit->setContentsMargins(choice->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, choice)
                + choice->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, choice),
            0, 0, Space::xs);
        fit->hide();
        pickerLayout->addWidget(fit);
        // Filed under the model id, so followModel can ask the store for a note for each entry
        // without going through the buttons.
        m_modelFits.insert(option.id, fit);
    }
    // buttonClicked answers to clicks and not to setChecked, so followModel can move the mark
    // without starting another pick.
    connect(m_models, &QButtonGroup::buttonClicked, this,
        [this](QAbstractButton *choice) { pickModel(choice->property("modelID").toString()); });
    model->addRow(picker);
    m_modelCaption = pageCaption({}, Theme::inkTertiary, model);
    m_modelCaption->setObjectName(u"settings.transcription.local-model.caption"_s);
    model->addRow(m_modelCaption);

    // A model of the user's own stands beside the catalogue's: the engine loads it for every choice.
    auto *own = new SettingsRow(model);
    own->setObjectName(u"settings.transcription.own-model"_s);
    auto *ownTexts = new QWidget(own);
    auto *ownLayout = new QVBoxLayout(ownTexts);
    ownLayout->setContentsMargins(0, 0, 0, 0);
    ownLayout->setSpacing(2);
    ownLayout->addWidget(new SettingLabel(u"Your own model"_s, u"doc"_s, ownTexts));
    m_ownModelLine = new ThemedLabel({}, Typo::caption, Theme::inkTertiary, ownTexts);
    m_ownModelLine->setObjectName(u"settings.transcription.own-model.path"_s);
    // A long path keeps its start and its file name.
    m_ownModelLine->setElideMode(Qt::ElideMiddle);
    ownLayout->addWidget(m_ownModelLine);
    // The path gets the row's whole width; the buttons go under it.
    auto *ownButtons = new QHBoxLayout;
    ownButtons->setContentsMargins(0, Space::xs, 0, 0);
    ownButtons->setSpacing(Space::s);
    auto *chooseFile = new StyledButton(
        QuietButtonStyle { true }, u"Choose file…"_s, u"settings.transcription.own-model.choose-file"_s, ownTexts);
    ownButtons->addWidget(chooseFile);
    auto *chooseFolder = new StyledButton(
        QuietButtonStyle { true }, u"Choose folder…"_s, u"settings.transcription.own-model.choose-folder"_s, ownTexts);
    ownButtons->addWidget(chooseFolder);
    ownButtons->addStretch(1);
    m_useCatalogue = linkButton(u"Use the catalogue model"_s, u"settings.transcription.own-model.clear"_s, ownTexts);
    ownButtons->addWidget(m_useCatalogue);
    ownLayout->addLayout(ownButtons);
    own->row()->addWidget(ownTexts, 1);
    connect(chooseFile, &QAbstractButton::clicked, this, [this] { chooseOwnModel(false); });
    connect(chooseFolder, &QAbstractButton::clicked, this, [this] { chooseOwnModel(true); });
    // Going back to the catalogue needs no check, so the page empties its own copy at once and
    // does not wait for ownModelChecked. The copy has to be emptied before followModel, which
    // takes any non-empty path to mean that an own model is in use. An old refusal goes too, as it
    // spoke of a path that no longer matters.
    connect(m_useCatalogue, &QAbstractButton::clicked, this, [this] {
        m_settings.clearOwnModel();
        m_values.ownModel.clear();
        m_ownModelRefusal->hide();
        followModel();
    });
    // A chosen path is checked off the main thread; the row says so until the check ends.
    connect(&m_settings, &TranscriptionSettingsFacade::checkingOwnModelChanged, this,
        &TranscriptionSettingsTab::followModel);
    // The end of a check, whether the path was accepted or not. The path is read back from the
    // store and not taken from the chooser, since a refused one is not stored. Only this field of
    // m_values is renewed, and an empty refusal hides the line.
    connect(&m_settings, &TranscriptionSettingsFacade::ownModelChecked, this, [this] {
        m_values.ownModel = m_settings.values().ownModel;
        const QString refusal = m_settings.ownModelRefusal();
        m_ownModelRefusal->setText(refusal);
        m_ownModelRefusal->setVisible(!refusal.isEmpty());
        followModel();
    });
    // The notes under the models depend on the machine, so followModel asks for them again when
    // the store reports a change to it.
    connect(&m_settings, &TranscriptionSettingsFacade::machineChanged, this, &TranscriptionSettingsTab::followModel);
    model->addRow(own);
    m_ownModelRefusal = pageCaption({}, Theme::danger, model);
    m_ownModelRefusal->setObjectName(u"settings.transcription.own-model.refusal"_s);
    m_ownModelRefusal->hide();
    model->addRow(m_ownModelRefusal);
    model->addRow(pageCaption(Rules::ownModelHelp(), Theme::inkTertiary, model));
    auto *granite = pageCaption(m_settings.graniteNote(), Theme::inkTertiary, model);
    granite->setObjectName(u"settings.transcription.granite-note"_s);
    model->addRow(granite);
    model->addRow(new ModelDownloadBanner(
        m_presentation.graniteModelDownload(), u"settings.transcription.granite-download"_s, model));

    auto *offer = new SettingsRow(model);
    offer->setObjectName(u"settings.transcription.recommended-model"_s);
    auto *offerTexts = new QWidget(offer);
    auto *offerLayout = new QVBoxLayout(offerTexts);
    offerLayout->setContentsMargins(0, 0, 0, 0);
    offerLayout->setSpacing(Space::xs);
    m_recommendationLine = new ThemedLabel({}, Typo::bodyStrong, Theme::ink, offerTexts);
    offerLayout->addWidget(m_recommendationLine);
    offerLayout->addWidget(pageCaption(u"This setting predates model provenance, so Brindove won't silently override a "
                                       u"possible performance downgrade."_s,
        Theme::inkTertiary, offerTexts));
    offer->row()->addWidget(offerTexts, 1);
    m_useRecommended
        = new StyledButton(QuietButtonStyle { false }, {}, u"settings.transcription.use-recommended-model"_s, offer);
    offer->row()->addWidget(m_useRecommended, 0, Qt::AlignVCenter);
    // The recommendation is worked out again at the click with the same rule that followModel used
    // to show the offer, so the button acts on the current values. If there is none by then,
    // nothing happens.
    connect(m_useRecommended, &QAbstractButton::clicked, this, [this] {
        if (const std::optional<QString> recommended = Rules::recommendedLegacyModel(
                m_settings.modelProvenanceUnknown(), m_values.localModel, m_settings.recommendedModel()))
            pickModel(*recommended);
    });
    // The row is added once and then only shown or hidden by followModel, so the offer can come
    // and go without a rebuild.
    m_recommendation = offer;
    model->addRow(offer);

    m_adaptive = new SettingsSwitch(u"Adaptive transcription performance"_s, u"settings.transcription.adaptive"_s);
    model->addRow(new SettingsRow(new SettingLabel(u"Adaptive performance"_s, u"speedometer"_s), m_adaptive));
    connect(m_adaptive, &QAbstractButton::toggled, &m_settings, &TranscriptionSettingsFacade::setAdaptiveLocal);
    model->addRow(
        pageCaption(u"If captions repeatedly fall behind, Brindove selects the next lighter validated local "
                    u"model for the next recording. At Base, it can offer a cloud engine where one is available, but "
                    u"never switches to cloud without your choice."_s,
            Theme::inkTertiary, model));
    addSection(model);

    m_parakeet = new ParakeetEngineSettings(m_presentation.parakeetModel(), this);
    addSection(m_parakeet);
    // No member keeps this section: followEngines does not hide it with another engine, and reseed
    // has nothing to put into it.
    addSection(new SentenceEmbeddingSettings(m_presentation.sentenceEmbedding(), this));

    m_postStopPass
        = new SettingsSwitch(u"Refine local transcript after Stop"_s, u"settings.transcription.post-stop-final-pass"_s);
    auto *refinement = switchSection(this, u"Post-call local refinement"_s,
        u"Re-reads the call's own audio after Stop for a more accurate transcript. Off by default until Brindove's "
        u"private whole-call corpus checks pass, and applies from your next recording — turning it on mid-call "
        u"leaves that call alone. The first pass may download ~1.5 GB, on a computer with 8 or more CPU cores and "
        u"16 GB or more."_s,
        u"Refine after Stop"_s, u"waveform.badge.checkmark"_s, m_postStopPass);
    // Kept so that followEngines can hide the section while a cloud engine is selected, as there
    // is then no local transcript to refine.
    m_refinementSection = refinement;
    addSection(refinement);
    connect(m_postStopPass, &QAbstractButton::toggled, &m_settings, &TranscriptionSettingsFacade::setPostStopFinalPass);

    // The speech service's key row stands with the switch it unlocks.
    auto *speakerLabels = new SettingsSection(u"Post-call speaker labels"_s,
        u"Optional AssemblyAI processing. Applies on your next recording: Brindove retains its remote audio track, "
        u"then uploads only after you press Diarize—never as a live fallback."_s,
        this);
    speakerLabels->addRow(new ProviderKeysSection(
        m_presentation.providerKeys(), ProviderKeysSection::Scope::speechService, speakerLabels));
    m_assemblyDiarization
        = new SettingsSwitch(u"Allow cloud diarization"_s, u"settings.transcription.assembly-diarization"_s);
    // Only this row is kept and hidden on demand. The key row above it stays visible, so a key can
    // still be entered while the switch is not shown.
    m_speakerLabelsRow
        = new SettingsRow(new SettingLabel(u"Allow cloud diarization"_s, u"person.2.wave.2"_s), m_assemblyDiarization);
    speakerLabels->addRow(m_speakerLabelsRow);
    addSection(speakerLabels);
    connect(m_assemblyDiarization, &QAbstractButton::toggled, &m_settings,
        &TranscriptionSettingsFacade::setAssemblyDiarization);
}

// Builds the glossary editor and, under it, the suggestions from connected apps. The labels here
// start out empty: followSuggestions fills the captions and the status and decides which parts
// show, and rebuildSuggestionRows makes the rows to review.
void TranscriptionSettingsTab::buildVocabularySection()
{
    auto *section = new SettingsSection(u"Custom vocabulary"_s,
        u"Product names, acronyms, people — one per line or comma-separated. Biases every engine toward the right "
        u"spelling. Connected-app suggestions are review-only; accepted terms apply on your next recording, "
        u"including when you review them during a call."_s,
        this);
    m_glossary = new GlossaryEditor(m_settings, section);
    section->addRow(m_glossary);
    section->addRow(new Hairline(false, false, section));

    m_useConnectedApps = new SettingsSwitch(u"Use connected apps for transcription suggestions"_s,
        u"settings.transcription.glossary-suggestions.enabled"_s);
    section->addRow(
        new SettingsRow(new SettingLabel(u"Use connected apps for suggestions"_s, u"app.connected.to.app.below.fill"_s),
            m_useConnectedApps));
    connect(
        m_useConnectedApps, &QAbstractButton::toggled, &m_settings, &TranscriptionSettingsFacade::setUseConnectedApps);

    auto *find = new SettingsRow(section);
    auto *findTexts = new QWidget(find);
    auto *findLayout = new QVBoxLayout(findTexts);
    findLayout->setContentsMargins(0, 0, 0, 0);
    findLayout->setSpacing(3);
    findLayout->addWidget(new ThemedLabel(u"Find names and technical terms"_s, Typo::callout, Theme::ink, findTexts));
    m_costCaption = pageCaption({}, Theme::inkTertiary, findTexts);
    findLayout->addWidget(m_costCaption);
    find->row()->addWidget(findTexts, 1);
    m_spinner = new ActivitySpinner(12, Theme::inkTertiary, find);
    find->row()->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_findTerms = new StyledButton(
        QuietButtonStyle { true }, u"Find terms"_s, u"settings.transcription.glossary-suggestions.generate"_s, find);
    find->row()->addWidget(m_findTerms, 0, Qt::AlignVCenter);
    connect(m_findTerms, &QAbstractButton::clicked, &m_settings, &TranscriptionSettingsFacade::findTerms);
    section->addRow(find);

    // Tells the reader why no search is possible and leads to the tab where that can be changed.
    // followSuggestions shows it only while the number of glossary sources is zero.
    m_noSourceNotice = new QWidget(section);
    auto *notice = new QHBoxLayout(m_noSourceNotice);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->addWidget(
        new ThemedLabel(u"Connect a readable app first."_s, Typo::caption, Theme::inkTertiary), 0, Qt::AlignVCenter);
    notice->addStretch(1);
    auto *openApps
        = linkButton(u"Connected Apps"_s, u"settings.transcription.glossary-suggestions.open-apps"_s, m_noSourceNotice);
    notice->addWidget(openApps, 0, Qt::AlignVCenter);
    connect(openApps, &QAbstractButton::clicked, &m_navigation,
        [this] { m_navigation.selectSettingsTab(SettingsTab::connectedApps); });
    section->addRow(m_noSourceNotice);

    m_status = pageCaption({}, Theme::inkTertiary, section);
    m_status->setObjectName(u"settings.transcription.glossary-suggestions.status"_s);
    section->addRow(m_status);

    m_review = new QWidget(section);
    auto *review = new QVBoxLayout(m_review);
    review->setContentsMargins(0, 0, 0, 0);
    review->setSpacing(0);
    // The rows have a container of their own, so rebuildSuggestionRows can empty its whole layout
    // and leave the footer with the metrics and the Dismiss all button in place.
    m_reviewRows = new QWidget(m_review);
    auto *rows = new QVBoxLayout(m_reviewRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    review->addWidget(m_reviewRows);
    auto *footer = new QHBoxLayout;
    m_metrics = new ThemedLabel({}, Typo::caption, Theme::inkTertiary, m_review);
    footer->addWidget(m_metrics, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    auto *dismissAll
        = linkButton(u"Dismiss all"_s, u"settings.transcription.glossary-suggestions.dismiss-all"_s, m_review);
    footer->addWidget(dismissAll, 0, Qt::AlignVCenter);
    connect(dismissAll, &QAbstractButton::clicked, &m_settings, &TranscriptionSettingsFacade::dismissAllSuggestions);
    review->addLayout(footer);
    section->addRow(m_review);
    addSection(section);
}

// The values are read again on every show, so settings changed elsewhere while the page was hidden
// appear when it comes back. Refusals from an earlier visit are cleared on the same occasion.
void TranscriptionSettingsTab::showEvent(QShowEvent *event)
{
    SettingsPage::showEvent(event);
    reseed();
}

// Reads the stored settings into m_values and pushes them to the widgets. The copy comes first
// because followModel, called near the end, works from m_values and not from the store. It also
// hides both refusal lines, so it is not suited as an answer to a refused choice.
void TranscriptionSettingsTab::reseed()
{
    m_values = m_settings.values();
    {
        // Each blocker silences one switch until the end of this block, so setChecked does not
        // reach the setters connected to toggled. A new switch on this page that is wired in the
        // same way needs its own blocker here.
        const QSignalBlocker quietNoise(m_noiseSuppression);
        const QSignalBlocker quietPolish(m_polish);
        const QSignalBlocker quietFireflies(m_fireflies);
        const QSignalBlocker quietAdaptive(m_adaptive);
        const QSignalBlocker quietPostStop(m_postStopPass);
        const QSignalBlocker quietDiarization(m_assemblyDiarization);
        m_noiseSuppression->setChecked(m_values.micNoiseSuppression);
        m_polish->setChecked(m_values.transcriptPolish);
        m_fireflies->setChecked(m_values.firefliesEnhance);
        m_adaptive->setChecked(m_values.adaptiveLocal);
        m_postStopPass->setChecked(m_values.postStopFinalPass);
        m_assemblyDiarization->setChecked(m_values.assemblyDiarization);
    }
    m_ownModelRefusal->hide();
    m_language->setSelection(m_values.language);
    m_language->setSelectedLabel(Rules::languageLabel(m_values.language));
    m_glossary->seed(m_values.glossary);
    m_speechPack->seed(m_values.russianAudio, m_values.localSpeakers);
    m_parakeet->seed();
    m_engineRefusal->hide();
    followModel();
    followEngines();
    followSuggestions();
}

// Brings the engine cards and the sections that depend on the engine in line with the stores.
// Cards are rebuilt only when the list of engines changes; a new selection or a changed
// availability just updates the cards that exist, which keeps their keyboard focus.
void TranscriptionSettingsTab::followEngines()
{
    const QList<EngineOption> options = m_engine.engineOptions();
    QList<Engine> offered;
    for (const EngineOption &option : options)
        offered.append(option.engine);
    // The cards themselves are the record of what is shown. The cast holds because only
    // EngineChoiceRow objects are put into m_engineCards.
    QList<Engine> shown;
    for (const QAbstractButton *card : std::as_const(m_engineCards))
        shown.append(static_cast<const EngineChoiceRow *>(card)->engine());
    // The comparison includes the order. If the cards show local and server and the store offers
    // local, server and deepgram, or the same two the other way round, the cards are made anew.
    // From here on card i belongs to option i, which the loop below relies on.
    if (offered != shown) {
        qDeleteAll(m_engineCards);
        m_engineCards.clear();
        for (const Engine engine : offered) {
            auto *card = new EngineChoiceRow(engine, m_engineRows);
            connect(card, &QAbstractButton::clicked, this, [this, engine] {
                // The store reports a refusal as its last error; the card stays where the store is.
                const bool applied = m_engine.selectTranscriptionEngine(engine);
                m_engineRefusal->setText(applied ? QString() : m_presentation.notices().lastError());
                // Shown only when the engine was refused and there is an error text to show, so a
                // refusal without words leaves no empty red line. A later accepted choice clears
                // and hides it.
                m_engineRefusal->setVisible(!applied && !m_engineRefusal->text().isEmpty());
            });
            m_engineRows->layout()->addWidget(card);
            m_engineCards.append(card);
        }
    }
    const Engine selected = m_engine.selectedEngine();
    // Every card gets its state on every pass, so the one that lost the selection is unmarked in
    // the same pass that marks the new one.
    for (qsizetype i = 0; i < options.size(); ++i)
        static_cast<EngineChoiceRow *>(m_engineCards.at(i))
            ->present(options.at(i).engine == selected, options.at(i).available, m_settings.hasAccountSession(),
                m_settings.backendAvailable());
    const bool local = selected == Engine::local;
    m_speechPack->setVisible(local);
    m_modelSection->setVisible(local);
    m_parakeet->setVisible(local);
    m_refinementSection->setVisible(local);
    // This row follows its own flag from the settings and not the selected engine, so it can be
    // visible with a local or a cloud engine alike.
    m_speakerLabelsRow->setVisible(m_settings.showsSpeakerLabelsRow());
}

// Redraws everything about the local model: the marked choice, its caption, the fit notes, the
// line for an own model and the recommendation. The chosen model and the own path come from
// m_values, so callers update that copy first; the notes, the running check and the recommended
// model are asked of the store.
void TranscriptionSettingsTab::followModel()
{
    for (QAbstractButton *choice : m_models->buttons()) {
        // The marks are moved quietly, as this only repeats what is already stored. With a stored
        // id that no option carries, every button ends up unchecked.
        const QSignalBlocker quiet(choice);
        choice->setChecked(choice->property("modelID").toString() == m_values.localModel);
    }
    // A model of the user's own is loaded whichever is chosen: the picker says so, and offers nothing.
    const bool own = !m_values.ownModel.isEmpty();
    // Wrapping the first text in an optional gives both branches the same type. With an own model
    // there is always a caption; with a catalogue model the rule may give none, and the label is
    // then hidden.
    const std::optional<QString> caption
        = own ? std::optional(Rules::ownModelInUse()) : Rules::modelCaption(m_values.localModel);
    m_modelCaption->setText(caption.value_or(QString()));
    m_modelCaption->setVisible(caption.has_value());
    for (auto fit = m_modelFits.cbegin(); fit != m_modelFits.cend(); ++fit) {
        const std::optional<QString> note = m_settings.modelFitNote(fit.key());
        fit.value()->setText(note.value_or(QString()));
        fit.value()->setVisible(note.has_value());
    }
    // Not empty while a chosen path is being checked, and then that path is what the line shows.
    // If an own model was already in use, the line names the new path in the quiet ink and the way
    // back to the catalogue is hidden, but the tooltip keeps the path in use. When the check ends,
    // the line returns to the stored path.
    const QString checking = m_settings.checkingOwnModel();
    m_ownModelLine->setText(
        checking.isEmpty() ? Rules::ownModelLine(m_values.ownModel) : Rules::ownModelChecking(checking));
    m_ownModelLine->setToolTip(own ? plainToolTip(m_values.ownModel) : QString());
    m_ownModelLine->setColor(own && checking.isEmpty() ? Theme::ink : Theme::inkTertiary);
    m_useCatalogue->setVisible(own && checking.isEmpty());

    // An own model is loaded whatever the picker says, so recommending a different catalogue model
    // would change nothing; the offer is left out while one is set.
    const std::optional<QString> recommended = own ? std::nullopt
                                                   : Rules::recommendedLegacyModel(m_settings.modelProvenanceUnknown(),
                                                       m_values.localModel, m_settings.recommendedModel());
    m_recommendation->setVisible(recommended.has_value());
    if (recommended) {
        m_recommendationLine->setText(Rules::recommendedModelLine(*recommended));
        const QString use = Rules::useRecommendedModelTitle(*recommended);
        m_useRecommended->setText(use);
        m_useRecommended->setAccessibleName(use);
        // The button's text depends on the recommended model, so its layout is told to ask for its
        // size again.
        m_useRecommended->updateGeometry();
    }
}

// The one path for choosing a catalogue model, used by the picker and by the recommendation. The
// page's copy must change before followModel runs, or the mark would go back to the old choice.
void TranscriptionSettingsTab::pickModel(const QString &modelID)
{
    m_settings.chooseLocalModel(modelID);
    m_values.localModel = modelID;
    followModel();
}

// Opens a chooser for a single model file or for a checkpoint folder. open() returns at once, so
// the result arrives later through onFilesPicked; the dialog blocks only its own window and
// deletes itself when closed.
void TranscriptionSettingsTab::chooseOwnModel(bool folder)
{
    auto *dialog
        = new QFileDialog(this, folder ? u"Choose a Whisper checkpoint folder"_s : u"Choose a Whisper model file"_s);
    dialog->setObjectName(u"settings.transcription.own-model.chooser"_s);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (folder) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
        // The second filter lets a model file with another extension be picked, so what counts as
        // a model is decided by the check and not by the file name.
        dialog->setNameFilters({ u"Whisper models in the ggml format (*.bin *.ggml)"_s, u"All files (*)"_s });
    }
    // It opens where the model chosen before lies.
    if (!m_values.ownModel.isEmpty())
        dialog->setDirectory(QFileInfo(m_values.ownModel).absolutePath());
    // A cancelled chooser changes nothing and says nothing.
    onFilesPicked(dialog, this, [this](const QList<QUrl> &urls) {
        // Only the first pick counts. A URL that is not a local file has an empty local path, so
        // its display text is passed on and the store is asked about what was really chosen.
        if (!urls.isEmpty())
            useOwnModel(urls.first().isLocalFile() ? urls.first().toLocalFile() : urls.first().toDisplayString());
    });
    dialog->open();
}

// Starts the check and leaves m_values as it is; the handler of ownModelChecked takes over the
// stored path. Any old refusal is hidden first, so it is not read as the answer to the new path.
void TranscriptionSettingsTab::useOwnModel(const QString &path)
{
    // A path the engine would refuse is not stored; its sentence says why once the check ends.
    m_ownModelRefusal->hide();
    m_settings.chooseOwnModel(path);
}

// Updates the vocabulary section around the suggestion rows. It reads only from the store and
// keeps nothing in m_values, so any of its signals can call it in any order.
void TranscriptionSettingsTab::followSuggestions()
{
    {
        // The switch is connected to the setter through toggled, so showing the stored value must
        // not send it back.
        const QSignalBlocker quiet(m_useConnectedApps);
        m_useConnectedApps->setChecked(m_settings.useConnectedApps());
    }
    m_costCaption->setText(m_settings.costCaption());
    m_spinner->setVisible(m_settings.findingTerms());
    m_findTerms->setEnabled(m_settings.canFindTerms());
    m_noSourceNotice->setVisible(m_settings.glossarySourceCount() == 0);
    const QString status = m_settings.suggestionStatusText();
    m_status->setText(status);
    // The same line serves for progress and for failure, so its colour is set on each pass;
    // otherwise the red of a failed search would stay under the next message.
    m_status->setColor(m_settings.suggestionStatusIsFailure() ? Theme::danger : Theme::inkTertiary);
    m_status->setVisible(!status.isEmpty());
    m_metrics->setText(m_settings.metricsCaption());
    m_metrics->setVisible(!m_settings.metricsCaption().isEmpty());
}

// Throws away all suggestion rows and builds one for each suggestion in the store. Nothing is
// carried over from the old rows, so the rows must not hold any state of their own.
void TranscriptionSettingsTab::rebuildSuggestionRows()
{
    QLayout *rows = m_reviewRows->layout();
    // takeAt returns null once the layout is empty, which ends the loop. It also hands the item
    // over to the caller, hence the delete. The row widget is only marked for deletion, because
    // this can run from a click on Add or Dismiss inside that very row, and the button has to last
    // until its signal is done.
    while (QLayoutItem *item = rows->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const QList<GlossarySuggestionRow> suggestions = m_settings.suggestions();
    for (const GlossarySuggestionRow &suggestion : suggestions) {
        auto *row = new QWidget(m_reviewRows);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 3, 0, 3);
        layout->setSpacing(Space::s);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *term = new ThemedLabel(suggestion.term, suggestionTerm, Theme::ink, row);
        texts->addWidget(term);
        texts->addWidget(pageCaption(suggestion.detail, Theme::inkTertiary, row));
        layout->addLayout(texts, 1);
        auto *dismiss = new StyledButton(QuietButtonStyle { false }, u"Dismiss"_s, {}, row);
        // Every row has the same two button texts, so the term is added to the accessible names to
        // tell them apart without seeing the row.
        dismiss->setAccessibleName(u"Dismiss "_s + suggestion.term);
        layout->addWidget(dismiss, 0, Qt::AlignTop);
        auto *add = new StyledButton(PrimaryButtonStyle {}, u"Add"_s, {}, row);
        add->setAccessibleName(u"Add "_s + suggestion.term + u" to transcription dictionary"_s);
        layout->addWidget(add, 0, Qt::AlignTop);
        // The handlers take a copy of the key, as the list of suggestions is gone when this method
        // returns. A key also stays right when other rows are removed, which a row number would
        // not.
        const QString key = suggestion.key;
        connect(dismiss, &QAbstractButton::clicked, &m_settings, [this, key] { m_settings.dismissSuggestion(key); });
        connect(add, &QAbstractButton::clicked, this, [this, key] {
            // The editor is flushed before the store appends the term, so that an edit still
            // waiting there is not lost when seed replaces its text with the stored one. If the
            // store does not accept the suggestion, the editor is left as it is.
            m_glossary->flush();
            if (!m_settings.acceptSuggestion(key))
                return;
            // The store appended the term to the stored text; the editor shows it, and the
            // review hears of the edit as of any other.
            m_values.glossary = m_settings.values().glossary;
            m_glossary->seed(m_values.glossary);
            m_settings.setGlossary(m_values.glossary);
        });
        rows->addWidget(row);
    }
    // The footer lies in the same block, so with no suggestions left the metrics and the Dismiss
    // all button disappear along with the rows.
    m_review->setVisible(!suggestions.isEmpty());
}

} // namespace velmora

#include "moc_TranscriptionSettingsTab.cpp"
