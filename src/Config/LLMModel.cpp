#include "LLMModel.h"

#include "Config.h"
#include "Platform/Async/LockGuarded.h"

using namespace Qt::StringLiterals;

namespace velmora {

QString LLMProvider::rawValue() const
{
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
    return { openAI, anthropic, google, deepSeek, qwen, zhipu, moonshot, lmStudio };
}

bool LLMProvider::hasDirectKey(const UserDefaults &defaults) const
{
    // This build compiles in no cloud provider keys; cloud models go through the backend.
    return value == lmStudio && defaults.boolValue(Config::Keys::lmStudioEnabled);
}

bool LLMProvider::isConfigured(const UserDefaults &defaults) const
{
    return isConfigured(Config::llmViaBackend(), defaults);
}

bool LLMProvider::isConfigured(bool llmViaBackend, const UserDefaults &defaults) const
{
    if (value == lmStudio)
        return defaults.boolValue(Config::Keys::lmStudioEnabled);
    return llmViaBackend || hasDirectKey(defaults);
}

namespace LLMCatalog {

namespace {
LockGuarded<std::optional<QList<LLMModel>>> &hydratedModels()
{
    static LockGuarded<std::optional<QList<LLMModel>>> models;
    return models;
}
} // namespace

LLMModel autoModel()
{
    return { u"auto"_s, u"Auto"_s, LLMProvider::openAI, true, std::nullopt, std::nullopt };
}

const QList<LLMModel> &fallback()
{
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
    QList<LLMModel> models = hydratedModels().withLock(
        [](const std::optional<QList<LLMModel>> &hydrated) { return hydrated ? *hydrated : fallback(); });
    if (defaults.boolValue(Config::Keys::lmStudioEnabled))
        models.append(restoredLocalModels(defaults));
    return models;
}

LLMModel defaultModel(const UserDefaults &defaults)
{
    // all() is never empty: the built-in list has 13 entries and an empty list is never hydrated.
    return all(defaults).constFirst();
}

void setHydratedModels(const QList<LLMModel> &models)
{
    if (models.isEmpty())
        return;
    hydratedModels().withLock([&](std::optional<QList<LLMModel>> &hydrated) { hydrated = models; });
}

QList<LLMModel> restoredLocalModels(const UserDefaults &defaults)
{
    QList<LLMModel> models;
    for (const QString &id : defaults.stringList(Config::Keys::lmStudioModels).value_or(QStringList())) {
        QString label = id;
        const QStringList parts = id.split(u'/', Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            label = parts.constLast();
        models.append({ id, label, LLMProvider::lmStudio, false, std::nullopt, std::nullopt });
    }
    return models;
}

} // namespace LLMCatalog

} // namespace velmora
