#pragma once

#include "Platform/Settings/UserDefaults.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace velmora {

// Who serves a language model.
struct LLMProvider
{
    enum Value { openAI, anthropic, google, deepSeek, qwen, zhipu, moonshot, lmStudio };
    Value value;
    constexpr LLMProvider(Value v)
        : value(v)
    { }

    QString rawValue() const; // "openAI", "anthropic", "google", "deepSeek", "qwen", "zhipu", "moonshot", "lmStudio"
    // Exact match only.
    static std::optional<LLMProvider> fromRawValue(const QString &raw);
    static QList<LLMProvider> allCases();
    friend bool operator==(LLMProvider, LLMProvider) = default;

    // Which council a provider can sit on.
    enum class Jurisdiction { us, china, local };

    // "OpenAI", "Anthropic", "Google", "DeepSeek", "Qwen", "Zhipu GLM", "Moonshot", "Local server" (any
    // OpenAI-compatible server of the user's own: llama.cpp's, LM Studio, vLLM, Ollama).
    QString displayName() const;
    Jurisdiction jurisdiction() const;

    // The chat-completions endpoint and key source of the OpenAI-compatible providers (DeepSeek,
    // Qwen, Zhipu, Moonshot, the local server); none for the three with native clients. The cloud
    // key sources read the user's saved key at each call.
    struct OpenAIDialect
    {
        QUrl endpoint;
        std::function<QString()> key;
    };
    std::optional<OpenAIDialect> openAIDialect(const UserDefaults &defaults) const;

    // A key of the provider's own is at hand: the local server when "lmstudio.enabled" is on; a
    // cloud provider once the user saved its API key (ProviderKeyStore).
    bool hasDirectKey(const UserDefaults &defaults) const;
    // The provider can serve requests: the local server when "lmstudio.enabled" is on; any other
    // when model calls go through the backend (Config::llmViaBackend) or it has a direct key.
    bool isConfigured(const UserDefaults &defaults) const;
    // The same with the backend route given.
    bool isConfigured(bool llmViaBackend, const UserDefaults &defaults) const;
};

// One selectable language model. Identity (for lists and pickers) is `id`.
struct LLMModel
{
    QString id;
    QString label;
    LLMProvider provider = LLMProvider::openAI;
    bool supportsVision = false;
    std::optional<qint64> contextTokens;
    // The user's selection as sent with managed requests ("auto", "council:us", ...).
    std::optional<QString> requestSelectionID;

    friend bool operator==(const LLMModel &, const LLMModel &) = default;
};

// The catalogue of models a request can name.
//
// Only what the settings need is here: the built-in list, the backend's list once something
// hands it over (setHydratedModels; the backend fetch belongs to the model-access layer), and the
// local server's models as restored from "lmstudio.models".
namespace LLMCatalog {

// What the backend's model list says about its own routing.
struct RoutingAdvert
{
    bool autoRouting = false; // "auto": the backend chooses models for "auto" selections itself
    std::optional<QString> sentinel;
    friend bool operator==(const RoutingAdvert &, const RoutingAdvert &) = default;
};

// One row of the backend's model list.
struct CatalogEntry
{
    QString id;
    QString provider;
    bool supportsVision = false;
};

// A seat of a model council: the provider and the provider's model id.
struct CouncilMember
{
    LLMProvider provider = LLMProvider::openAI;
    QString modelID;
    friend bool operator==(const CouncilMember &, const CouncilMember &) = default;
};

// The pseudo-model of automatic choice: "auto", "Auto", openAI, vision, nothing else. Not in all().
LLMModel autoModel();
// The built-in list of 13 models.
const QList<LLMModel> &fallback();
// The backend's list (replacing the built-in one) or the built-in list, then the local server's
// models when "lmstudio.enabled" is on.
QList<LLMModel> all(const UserDefaults &defaults);
// The first model of all().
LLMModel defaultModel(const UserDefaults &defaults);
// Replaces the built-in list (and the routing advert, together) for the rest of the process; an
// empty list is ignored.
void setHydratedModels(const QList<LLMModel> &models, const std::optional<RoutingAdvert> &routing = std::nullopt);
std::optional<RoutingAdvert> hydratedRouting();
// The models the user can select: all(), same order.
QList<LLMModel> available(const UserDefaults &defaults);
// The models of `available` with that provider, in order.
QList<LLMModel> versions(LLMProvider provider, const UserDefaults &defaults);
// The providers that can serve requests, in order of first appearance in `available`.
QList<LLMProvider> configuredProviders(bool llmViaBackend, const UserDefaults &defaults);
// Model ids from strongest to weakest.
const QStringList &capabilityOrder();
// The strongest model by capabilityOrder (unranked ids after ranked ones; ties keep the earliest).
std::optional<LLMModel> strongest(const QList<LLMModel> &models);
// The council seats of a jurisdiction: per configured provider with a direct key, its last model.
QList<CouncilMember> councilPanel(
    LLMProvider::Jurisdiction jurisdiction, bool llmViaBackend, const UserDefaults &defaults);
// The model for quick auxiliary calls, without context size and with its own id as selection. It
// follows the user's route: a local server model is its own fast model; "auto" and councils take
// "gpt-5.4-mini" only where it can be served, else the first model of a configured provider.
LLMModel fastAudit(const LLMModel &model, bool managed, const UserDefaults &defaults);
// "openai", "anthropic", ... in any case; none for any other text.
std::optional<LLMProvider> providerID(const QString &backendProvider);
// Catalogue models of the backend's rows; rows of unknown providers are dropped.
QList<LLMModel> models(const QList<CatalogEntry> &rows);
// Stores the local server's models (only lmStudio ones) and their ids under "lmstudio.models".
void applyLocalModels(const QList<LLMModel> &models, UserDefaults &defaults);
// The local model of an id as the discovery makes it.
LLMModel localModel(const QString &id);
// The local server's models stored under "lmstudio.models", in order.
QList<LLMModel> restoredLocalModels(const UserDefaults &defaults);

} // namespace LLMCatalog

} // namespace velmora
