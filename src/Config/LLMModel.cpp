/*
 * Gives each model provider its names, council and key lookup, and builds the list of models a
 * request can name. The list starts from the built-in models, or from a backend list that replaces
 * them in memory, and all() then adds the local server's models restored from the settings. The
 * selection functions read that list afresh, so a changed list, key or setting shows at their next
 * call. Order carries meaning: the first model is the default, and a provider's last model takes
 * its council seat. The replacement list and its routing advert sit together behind one lock.
 */
#include "LLMModel.h"

#include "Config.h"
#include "Config/ProviderKeyStore.h"
#include "Platform/Async/LockGuarded.h"

using namespace Qt::StringLiterals;

namespace velmora {

QString LLMProvider::rawValue() const
{
    // There is no default label, so a compiler with switch warnings can point out a provider added
    // to the enum but not named here.
    switch (value) {
    case openAI:
        return u"openAI"_s;
    case anthropic:
        return u"anthropic"_s;
    case google:
        return u"google"_s;
    case deepSeek:
        return u"deepSeek"_s;
    case qwen:
        return u"qwen"_s;
    case zhipu:
        return u"zhipu"_s;
    case moonshot:
        return u"moonshot"_s;
    case lmStudio:
        return u"lmStudio"_s;
    }
    return {};
}

// Compares with rawValue() of each listed provider, so the two directions cannot drift apart. Case
// matters: "deepSeek" is found, "deepseek" is not; providerID() is the lookup that ignores case.
std::optional<LLMProvider> LLMProvider::fromRawValue(const QString &raw)
{
    for (const LLMProvider provider : allCases()) {
        if (provider.rawValue() == raw)
            return provider;
    }
    return std::nullopt;
}

QList<LLMProvider> LLMProvider::allCases()
{
    // Kept by hand: a provider left out here could never be found by fromRawValue().
    return { openAI, anthropic, google, deepSeek, qwen, zhipu, moonshot, lmStudio };
}

QString LLMProvider::displayName() const
{
    switch (value) {
    case openAI:
        return u"OpenAI"_s;
    case anthropic:
        return u"Anthropic"_s;
    case google:
        return u"Google"_s;
    case deepSeek:
        return u"DeepSeek"_s;
    case qwen:
        return u"Qwen"_s;
    case zhipu:
        return u"Zhipu GLM"_s;
    case moonshot:
        return u"Moonshot"_s;
    case lmStudio:
        return u"Local server"_s;
    }
    return {};
}

LLMProvider::Jurisdiction LLMProvider::jurisdiction() const
{
    switch (value) {
    case deepSeek:
    case qwen:
    case zhipu:
    case moonshot:
        return Jurisdiction::china;
    case lmStudio:
        return Jurisdiction::local;
    default:
        // The three native providers land here, and so would a new provider until it gets a case
        // of its own.
        return Jurisdiction::us;
    }
}

std::optional<LLMProvider::OpenAIDialect> LLMProvider::openAIDialect(const UserDefaults &defaults) const
{
    // The cloud keys are the user's own, read from the keyring cache at each request, so a key
    // saved or removed takes effect at once; empty when none is saved.
    const auto savedKey = ProviderKeyStore::sharedKeySource(ProviderKeySlot::of(*this));
    // Each case pairs a full chat-completions URL with a function, not with a key's text, so a
    // dialect that is kept for a while still reads the current key when it is called.
    switch (value) {
    case deepSeek:
        return OpenAIDialect { QUrl(u"https://api.deepseek.com/chat/completions"_s), savedKey };
    case qwen:
        return OpenAIDialect { QUrl(u"https://dashscope-intl.aliyuncs.com/compatible-mode/v1/chat/completions"_s),
            savedKey };
    case zhipu:
        return OpenAIDialect { QUrl(u"https://open.bigmodel.cn/api/paas/v4/chat/completions"_s), savedKey };
    case moonshot:
        return OpenAIDialect { QUrl(u"https://api.moonshot.ai/v1/chat/completions"_s), savedKey };
    case lmStudio:
        // The local server accepts any bearer; the placeholder is no credential.
        return OpenAIDialect { Config::lmStudioURL(u"chat/completions"_s, std::nullopt, defaults),
            [] { return u"ll-server"_s; } };
    default:
        return std::nullopt;
    }
}

// Asks in three ways: the key store for the native providers, the settings switch for the local
// server, and the dialect's key source for the remaining cloud providers.
bool LLMProvider::hasDirectKey(const UserDefaults &defaults) const
{
    switch (value) {
    case openAI:
    case anthropic:
    case google:
        // The native clients read the same saved keys (LLMRouter).
        return ProviderKeyStore::shared().hasKey(ProviderKeySlot::of(*this));
    case lmStudio:
        return defaults.boolValue(Config::Keys::lmStudioEnabled);
    default: {
        const auto dialect = openAIDialect(defaults);
        // Calling key() reads the saved key at this moment; an empty text counts as no key.
        return dialect && !dialect->key().isEmpty();
    }
    }
}

bool LLMProvider::isConfigured(const UserDefaults &defaults) const
{
    return isConfigured(Config::llmViaBackend(), defaults);
}

bool LLMProvider::isConfigured(bool llmViaBackend, const UserDefaults &defaults) const
{
    // Tested before the backend route, because that route does not stand in for the local server:
    // with the switch off it stays unconfigured even when llmViaBackend is true.
    if (value == lmStudio)
        return defaults.boolValue(Config::Keys::lmStudioEnabled);
    return llmViaBackend || hasDirectKey(defaults);
}

namespace LLMCatalog {

namespace {
// Both fields are replaced in one step under the lock, so the stored advert belongs to the stored
// list. With `models` unset, all() uses the built-in list.
struct Hydrated
{
    std::optional<QList<LLMModel>> models;
    std::optional<RoutingAdvert> routing;
};
LockGuarded<Hydrated> &hydrated()
{
    // Created at the first call, which C++ makes thread-safe, so there is no dependence on the
    // order in which other statics are set up.
    static LockGuarded<Hydrated> state;
    return state;
}
} // namespace

LLMModel autoModel()
{
    return { u"auto"_s, u"Auto"_s, LLMProvider::openAI, true, std::nullopt, std::nullopt };
}

const QList<LLMModel> &fallback()
{
    // The order is relied on elsewhere. The first entry is the default model, and each provider's
    // models run from light to strong, as with gpt-5.4-mini, gpt-5.4, gpt-5.5 and gpt-5.6-sol:
    // fastAudit() searches from the front and councilPanel() takes the last. New ids also need a
    // place in capabilityOrder(), or strongest() ranks them below the listed ones.
    static const QList<LLMModel> models {
        { u"gpt-5.4-mini"_s, u"GPT-5.4 mini"_s, LLMProvider::openAI, true, 400000, std::nullopt },
        { u"gemini-3.5-flash"_s, u"Gemini Flash"_s, LLMProvider::google, true, 1000000, std::nullopt },
        { u"claude-haiku-4-5"_s, u"Claude Haiku"_s, LLMProvider::anthropic, true, 200000, std::nullopt },
        { u"gpt-5.4"_s, u"GPT-5.4"_s, LLMProvider::openAI, true, 400000, std::nullopt },
        { u"claude-sonnet-5"_s, u"Claude Sonnet"_s, LLMProvider::anthropic, true, 200000, std::nullopt },
        { u"kimi-k2.6"_s, u"Kimi K2.6"_s, LLMProvider::moonshot, false, std::nullopt, std::nullopt },
        { u"gpt-5.5"_s, u"GPT-5.5"_s, LLMProvider::openAI, true, 400000, std::nullopt },
        { u"gpt-5.6-sol"_s, u"GPT-5.6 Sol"_s, LLMProvider::openAI, true, 400000, std::nullopt },
        { u"claude-opus-5"_s, u"Claude Opus 5"_s, LLMProvider::anthropic, true, 200000, std::nullopt },
        { u"gemini-3.1-pro-preview"_s, u"Gemini Pro"_s, LLMProvider::google, true, 1000000, std::nullopt },
        { u"deepseek-v4-pro"_s, u"DeepSeek V4 Pro"_s, LLMProvider::deepSeek, false, std::nullopt, std::nullopt },
        { u"qwen3.7-max"_s, u"Qwen 3.7 Max"_s, LLMProvider::qwen, false, std::nullopt, std::nullopt },
        { u"glm-5.2"_s, u"GLM-5.2"_s, LLMProvider::zhipu, false, std::nullopt, std::nullopt },
    };
    return models;
}

QList<LLMModel> all(const UserDefaults &defaults)
{
    // The lambda returns a copy, so the lock is released before the settings are read and the
    // local models are appended; the shared list itself is not changed.
    QList<LLMModel> models
        = hydrated().withLock([](const Hydrated &state) { return state.models ? *state.models : fallback(); });
    if (defaults.boolValue(Config::Keys::lmStudioEnabled))
        models.append(restoredLocalModels(defaults));
    return models;
}

LLMModel defaultModel(const UserDefaults &defaults)
{
    // all() is never empty: the built-in list has 13 entries and an empty list is never hydrated.
    return all(defaults).constFirst();
}

void setHydratedModels(const QList<LLMModel> &models, const std::optional<RoutingAdvert> &routing)
{
    // Returning early leaves the earlier routing advert in place too, not just the earlier list.
    if (models.isEmpty())
        return;
    hydrated().withLock([&](Hydrated &state) {
        state.models = models;
        // Assigned even when none is given, so a new list without an advert clears the previous
        // one.
        state.routing = routing;
    });
}

std::optional<RoutingAdvert> hydratedRouting()
{
    return hydrated().withLock([](const Hydrated &state) { return state.routing; });
}

QList<LLMModel> available(const UserDefaults &defaults)
{
    return all(defaults);
}

QList<LLMModel> versions(LLMProvider provider, const UserDefaults &defaults)
{
    QList<LLMModel> result;
    for (const LLMModel &model : available(defaults)) {
        if (model.provider == provider)
            result.append(model);
    }
    return result;
}

QList<LLMProvider> configuredProviders(bool llmViaBackend, const UserDefaults &defaults)
{
    QList<LLMProvider> result;
    for (const LLMModel &model : available(defaults)) {
        // The contains() test keeps one entry per provider. With the built-in list, the backend
        // route and the local server off, the result is openAI, google, anthropic, moonshot,
        // deepSeek, qwen, zhipu. A provider with no model in the list does not appear, however
        // well it is configured.
        if (model.provider.isConfigured(llmViaBackend, defaults) && !result.contains(model.provider))
            result.append(model.provider);
    }
    return result;
}

const QStringList &capabilityOrder()
{
    // The position is the rank, 0 being the strongest; strongest() reads it by index.
    static const QStringList order { u"gpt-5.6-sol"_s, u"claude-opus-5"_s, u"gpt-5.5"_s, u"gemini-3.1-pro-preview"_s,
        u"deepseek-v4-pro"_s, u"qwen3.7-max"_s, u"glm-5.2"_s, u"gpt-5.4"_s, u"claude-sonnet-5"_s, u"kimi-k2.6"_s,
        u"gemini-3.5-flash"_s, u"claude-haiku-4-5"_s, u"gpt-5.4-mini"_s };
    return order;
}

std::optional<LLMModel> strongest(const QList<LLMModel> &models)
{
    if (models.isEmpty())
        return std::nullopt;
    const auto rank = [](const LLMModel &model) {
        const qsizetype at = capabilityOrder().indexOf(model.id);
        // An unlisted id gets the list's size, 13, one past the weakest ranked model's 12.
        return at < 0 ? capabilityOrder().size() : at;
    };
    LLMModel best = models.constFirst();
    for (qsizetype i = 1; i < models.size(); ++i) {
        // The strict comparison keeps the earlier model on a tie. For gpt-5.4-mini (12),
        // claude-haiku-4-5 (11) and gpt-5.5 (2) the result is gpt-5.5.
        if (rank(models[i]) < rank(best))
            best = models[i];
    }
    return best;
}

QList<CouncilMember> councilPanel(
    LLMProvider::Jurisdiction jurisdiction, bool llmViaBackend, const UserDefaults &defaults)
{
    QList<CouncilMember> panel;
    for (const LLMProvider provider : configuredProviders(llmViaBackend, defaults)) {
        // The direct key is checked on its own because configuredProviders() also lets in
        // providers that only the backend route can serve; those get no seat.
        if (provider.jurisdiction() != jurisdiction || !provider.hasDirectKey(defaults))
            continue;
        // The last version is the provider's strongest in the built-in order, for example
        // claude-opus-5 for anthropic. A backend list decides this by its own row order.
        const QList<LLMModel> models = versions(provider, defaults);
        if (!models.isEmpty())
            panel.append({ provider, models.constLast().id });
    }
    return panel;
}

// Picks by route, in this order: an explicitly chosen local model stays; a managed call takes
// gpt-5.4-mini if it is listed; "auto" and councils search for a model that can be served; any
// other model moves to its own provider's fast one, if it has one.
LLMModel fastAudit(const LLMModel &model, bool managed, const UserDefaults &defaults)
{
    const QList<LLMModel> models = all(defaults);
    const auto find = [&models](const QString &id) -> std::optional<LLMModel> {
        for (const LLMModel &candidate : models) {
            if (candidate.id == id)
                return candidate;
        }
        return std::nullopt;
    };
    // A model of another provider than the one selected is taken only when this route can reach it.
    const auto reachable = [&](const std::optional<LLMModel> &candidate) {
        return candidate && candidate->provider.isConfigured(managed, defaults);
    };
    const QString mini = u"gpt-5.4-mini"_s;
    // Tested on the id, since the provider says nothing about the route here: autoModel() carries
    // openAI as its provider although no provider was chosen.
    const bool routed = model.id == u"auto"_s || model.id.startsWith(u"council:"_s);
    LLMModel chosen = model;
    if (model.provider == LLMProvider::lmStudio && !routed) {
        // The local server's model answers its own auxiliary calls, whatever the build's route:
        // the user chose to keep the call on this machine.
        chosen = model;
    } else if (managed && find(mini)) {
        chosen = *find(mini);
    } else if (routed) {
        // With only an Anthropic key saved and no backend route, gpt-5.4-mini is not reachable,
        // and the search passes gemini-3.5-flash and stops at claude-haiku-4-5.
        if (reachable(find(mini))) {
            chosen = *find(mini);
        } else {
            // The first model of a provider that can serve: the catalogue lists each provider's
            // models from the lightest up, and the local server's last.
            std::optional<LLMModel> served;
            for (const LLMModel &candidate : models) {
                if (reachable(candidate)) {
                    served = candidate;
                    break;
                }
            }
            // When no provider can serve, the result is still a model: gpt-5.4-mini if listed,
            // otherwise the one passed in.
            chosen = served ? *served : find(mini).value_or(model);
        }
    } else {
        // No reachability test is needed, as the provider stays the one selected. Providers
        // without a fast id keep the model itself, so claude-opus-5 remains claude-opus-5.
        std::optional<QString> fastID;
        if (model.provider == LLMProvider::openAI)
            fastID = mini;
        else if (model.provider == LLMProvider::google)
            fastID = u"gemini-3.5-flash"_s;
        if (fastID)
            chosen = find(*fastID).value_or(model);
    }
    // Done for every branch, including an unchanged model. The selection becomes the concrete id,
    // so a call that came in as "auto" no longer goes out with "auto" as its selection.
    chosen.contextTokens.reset();
    chosen.requestSelectionID = chosen.id;
    return chosen;
}

std::optional<LLMProvider> providerID(const QString &backendProvider)
{
    // These are the backend's lower-case names, not the raw values. The local server is absent, so
    // a backend row cannot claim to be one of its models.
    static const QList<std::pair<QString, LLMProvider>> names { { u"openai"_s, LLMProvider::openAI },
        { u"anthropic"_s, LLMProvider::anthropic }, { u"google"_s, LLMProvider::google },
        { u"deepseek"_s, LLMProvider::deepSeek }, { u"qwen"_s, LLMProvider::qwen }, { u"zhipu"_s, LLMProvider::zhipu },
        { u"moonshot"_s, LLMProvider::moonshot } };
    const QString lowered = backendProvider.toLower();
    for (const auto &[name, provider] : names) {
        if (name == lowered)
            return provider;
    }
    return std::nullopt;
}

QList<LLMModel> models(const QList<CatalogEntry> &rows)
{
    QList<LLMModel> result;
    for (const CatalogEntry &row : rows) {
        const std::optional<LLMProvider> provider = providerID(row.provider);
        if (!provider)
            continue;
        // The id serves as the label unless a built-in model has the same id: "gpt-5.4-mini" is
        // shown as "GPT-5.4 mini". Only the label is borrowed; the context size stays unset even
        // for built-in ids.
        QString label = row.id;
        for (const LLMModel &builtIn : fallback()) {
            if (builtIn.id == row.id) {
                label = builtIn.label;
                break;
            }
        }
        result.append({ row.id, label, *provider, row.supportsVision, std::nullopt, std::nullopt });
    }
    return result;
}

void applyLocalModels(const QList<LLMModel> &models, UserDefaults &defaults)
{
    // Only ids are stored, as localModel() can rebuild the rest from them. When no local model is
    // passed, an empty list is written and replaces the earlier ids.
    QStringList ids;
    for (const LLMModel &model : models) {
        if (model.provider == LLMProvider::lmStudio)
            ids.append(model.id);
    }
    defaults.setStringList(Config::Keys::lmStudioModels, ids);
}

LLMModel localModel(const QString &id)
{
    QString label = id;
    // The label is the last non-empty part of the path: "org/name-7b" gives "name-7b". An id made
    // only of slashes has no such part and stays its own label. The id itself keeps its full path.
    const QStringList parts = id.split(u'/', Qt::SkipEmptyParts);
    if (!parts.isEmpty() && !parts.constLast().isEmpty())
        label = parts.constLast();
    return { id, label, LLMProvider::lmStudio, false, std::nullopt, std::nullopt };
}

// Does not look at the "lmstudio.enabled" switch; all() checks that before calling. A missing
// setting gives an empty list.
QList<LLMModel> restoredLocalModels(const UserDefaults &defaults)
{
    QList<LLMModel> models;
    for (const QString &id : defaults.stringList(Config::Keys::lmStudioModels).value_or(QStringList()))
        models.append(localModel(id));
    return models;
}

} // namespace LLMCatalog

} // namespace velmora
