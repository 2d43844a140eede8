/*
 * Shows the stored AI provider and model version as two drop-downs and hands a user's pick to the
 * settings facade. The facade's change signals run showChoice, which reads the choice back into
 * the widgets, so the facade stays the one source of what the rows show. The same refresh runs at
 * the end of construction and each time the widget is shown.
 */
#include "Views/ModelSelectionRows.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/AISettingsFacade.h"
#include "Views/SettingsRows.h"
#include "Views/ThemedWidgets.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

// A divider's text and value are dropped, but it keeps its place: choices A, divider, B give three
// options in that order.
QList<ThemedSelect::Option> selectOptions(const QList<SelectChoice> &choices)
{
    QList<ThemedSelect::Option> options;
    for (const SelectChoice &choice : choices)
        options.append(
            choice.divider ? ThemedSelect::Option::divider() : ThemedSelect::Option { choice.text, choice.value });
    return options;
}

ModelSelectionRows::ModelSelectionRows(AISettingsFacade &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_provider(new ThemedSelect(u"AI provider"_s, settings.provider(), settings.providerLabel(),
          selectOptions(settings.providerOptions()), u"settings.ai.provider"_s))
    , m_version(new ThemedSelect(u"AI model version"_s, settings.version(), settings.versionLabel(),
          selectOptions(settings.versionOptions()), u"settings.ai.model-version"_s))
    , m_versionRow(new SettingsRow(new SettingLabel(u"Version"_s, u"number"_s), m_version))
    , m_notice(new ThemedLabel(
          ModelSelectionRules::noModelsNotice(settings.managedRoute()), Typo::caption, Theme::accentText))
    , m_note(new ThemedLabel(QString(), Typo::caption, Theme::inkSecondary))
{
    // The rows and the two labels are created without a parent and belong to this widget once its
    // layout takes them. The notice's wording is fixed at construction from the managed route;
    // showChoice only shows or hides it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::s);
    layout->addWidget(new SettingsRow(new SettingLabel(u"Provider"_s, u"building.2"_s), m_provider));
    layout->addWidget(m_versionRow);
    m_notice->setWordWrap(true);
    m_notice->setTextFormat(Qt::PlainText);
    layout->addWidget(m_notice);
    m_note->setWordWrap(true);
    m_note->setTextFormat(Qt::PlainText);
    layout->addWidget(m_note);

    connect(m_provider, &ThemedSelect::selectionChanged, this,
        [this](const QVariant &value) { m_settings.pickProvider(value.toString()); });
    connect(m_version, &ThemedSelect::selectionChanged, this,
        [this](const QVariant &value) { m_settings.pickVersion(value.toString()); });
    connect(&m_settings, &AISettingsFacade::providerChanged, this, &ModelSelectionRows::showChoice);
    connect(&m_settings, &AISettingsFacade::versionChanged, this, &ModelSelectionRows::showChoice);
    connect(&m_settings, &AISettingsFacade::catalogueChanged, this, &ModelSelectionRows::showChoice);
    showChoice();
}

ModelSelectionRows::~ModelSelectionRows() = default;

void ModelSelectionRows::showEvent(QShowEvent *event)
{
    // The choice may have been changed elsewhere while the rows were hidden; reading it writes nothing.
    m_settings.reloadModelSelection();
    // Called directly, so the rows are current whether or not the reload signalled a change.
    showChoice();
    QWidget::showEvent(event);
}

void ModelSelectionRows::showChoice()
{
    // Read once, so the selection, the version row and the council note all follow the same
    // provider.
    const QString provider = m_settings.provider();
    // In both drop-downs the options are replaced first, so the selection is set against the new
    // list.
    m_provider->setOptions(selectOptions(m_settings.providerOptions()));
    m_provider->setSelection(provider);
    m_provider->setSelectedLabel(m_settings.providerLabel());
    m_version->setOptions(selectOptions(m_settings.versionOptions()));
    m_version->setSelection(m_settings.version());
    m_version->setSelectedLabel(m_settings.versionLabel());
    m_versionRow->setVisible(ModelSelectionRules::showsVersionRow(provider));
    m_notice->setVisible(m_settings.noModelsAvailable());
    // Without a note the label is emptied as well as hidden, so no text of an earlier provider
    // stays in it.
    const std::optional<QString> note = ModelSelectionRules::councilNote(provider);
    m_note->setText(note.value_or(QString()));
    m_note->setVisible(note.has_value());
}

} // namespace velmora

#include "moc_ModelSelectionRows.cpp"
