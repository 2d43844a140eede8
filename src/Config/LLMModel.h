#pragma once

#include "Platform/Settings/UserDefaults.h"

#include <QList>
#include <QString>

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

    // A key of the provider's own is at hand: the local server when "lmstudio.enabled" is on; no
    // cloud provider, as this build carries no direct keys.
    bool hasDirectKey(const UserDefaults &defaults = UserDefaults::standard()) const;
    // The provider can serve requests: the local server when "lmstudio.enabled" is on; any other
    // when model calls go through the backend (Config::llmViaBackend) or it has a direct key.
    bool isConfigured(const UserDefaults &defaults = UserDefaults::standard()) const;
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

// The pseudo-model of automatic choice: "auto", "Auto", openAI, vision, nothing else. Not in all().
LLMModel autoModel();
// The built-in list of 13 models.
const QList<LLMModel> &fallback();
// The backend's list (replacing the built-in one) or the built-in list, then the local server's
// models when "lmstudio.enabled" is on.
QList<LLMModel> all(const UserDefaults &defaults = UserDefaults::standard());
// The first model of all().
LLMModel defaultModel(const UserDefaults &defaults = UserDefaults::standard());
// Replaces the built-in list for the rest of the process; an empty list is ignored.
void setHydratedModels(const QList<LLMModel> &models);
// The local server's models stored under "lmstudio.models", in order.
QList<LLMModel> restoredLocalModels(const UserDefaults &defaults = UserDefaults::standard());

} // namespace LLMCatalog

} // namespace velmora
