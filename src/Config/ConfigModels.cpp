// The selected language model and the model council's panel.
#include "Config.h"
#include "ConfigReading.h"

#include "Models/AI/OrchestrationLevel.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::Config {

using namespace reading;

namespace {

// Doubles as the stored version that means "no particular model".
const QString autoID = u"auto"_s;
const QString autoPrefix = u"auto:"_s;
const QString councilPrefix = u"council:"_s;
const QString orchestratePrefix = u"orchestrate:"_s;

// "auto:<provider raw value>" gives that provider.
std::optional<LLMProvider> autoProvider(const QString &id)
{
    if (!id.startsWith(autoPrefix))
        return std::nullopt;
    return LLMProvider::fromRawValue(id.mid(autoPrefix.size()));
}

// Looks at the form only: an unknown provider or level after the prefix still counts as routed.
bool isRoutedSelection(const QString &id)
{
    return id == autoID || id.startsWith(autoPrefix) || id.startsWith(councilPrefix)
        || id.startsWith(orchestratePrefix);
}

} // namespace

// Rebuilds one id from the two stored entries. Provider "openAI" with version "auto" gives
// "auto:openAI"; with a model id as version it gives that id. For "auto", a council or an
// orchestration the provider entry is the whole answer and the version is ignored.
QString selectedModelID(const UserDefaults &defaults)
{
    const QString provider = text(defaults, Keys::selectedProvider).value_or(autoID);
    if (provider.startsWith(orchestratePrefix) || provider.startsWith(councilPrefix))
        return provider;
    if (provider == autoID)
        return autoID;
    const std::optional<QString> version = text(defaults, Keys::selectedVersion);
    if (!version || *version == autoID)
        return autoPrefix + provider;
    return *version;
}

// Accepts only ids it can recognize; for any other it returns false and leaves both entries as
// they were.
bool setSelectedModelID(const QString &id, UserDefaults &defaults)
{
    std::optional<QString> provider;
    if (id == autoID)
        provider = autoID;
    else if (const std::optional<LLMProvider> routed = autoProvider(id))
        provider = routed->rawValue();
    else if (id == u"council:us"_s || id == u"council:cn"_s
        || (id.startsWith(orchestratePrefix) && OrchestrationLevel::fromRawValue(id.mid(orchestratePrefix.size()))))
        provider = id;

    if (provider) {
        defaults.setString(Keys::selectedProvider, *provider);
        // Resetting the version matters for "auto:<provider>": a model id left from an earlier
        // choice would otherwise be read back as the selection.
        defaults.setString(Keys::selectedVersion, autoID);
        return true;
    }
    for (const LLMModel &model : LLMCatalog::all(defaults)) {
        if (model.id == id) {
            defaults.setString(Keys::selectedProvider, model.provider.rawValue());
            defaults.setString(Keys::selectedVersion, id);
            return true;
        }
    }
    return false;
}

// A routed selection gives the catalogue's auto model. A model that is no longer listed, or whose
// provider is not configured, gives the first catalogue entry, so the list must not be empty. The
// stored selection is not changed.
LLMModel selectedModel(const UserDefaults &defaults, const Environment &environment)
{
    const QString id = selectedModelID(defaults);
    if (isRoutedSelection(id))
        return LLMCatalog::autoModel();
    const QList<LLMModel> catalogue = LLMCatalog::all(defaults);
    for (const LLMModel &model : catalogue) {
        if (model.id != id)
            continue;
        if (model.provider.isConfigured(llmViaBackend(environment), defaults))
            return model;
        break;
    }
    return catalogue.constFirst();
}

LLMModel selectedRequestModel(const UserDefaults &defaults, const Environment &environment)
{
    const QString id = selectedModelID(defaults);
    const LLMModel selected = selectedModel(defaults, environment);
    LLMModel request;
    request.id = selected.id;
    request.label = selected.label;
    // For "auto:openAI" the selected model is the auto model, but the request must name the chosen
    // provider. Councils and orchestrations name none and keep the auto model's provider.
    request.provider = autoProvider(id).value_or(selected.provider);
    request.supportsVision = selected.supportsVision;
    // The stored id goes along unchanged, even when selectedModel() fell back to another model, so
    // here request.id and this field can differ.
    request.requestSelectionID = id;
    return request;
}

QString builtInEnsemblePanel()
{
    return u"openAI/gpt-5.6-sol,anthropic/claude-opus-5,deepSeek/deepseek-v4-pro,qwen/qwen3.7-max,zhipu/glm-5.2"_s;
}

// A build value of white space only counts as unset. Any other text is passed on as it is, without
// checking its entries.
QString ensemblePanel(const Environment &environment)
{
    const QString panel = text::trimmed(environment.build.councilPanel);
    return panel.isEmpty() ? builtInEnsemblePanel() : panel;
}

} // namespace velmora::Config
