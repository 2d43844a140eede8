/*
 * Turns stored provider and version strings into the texts, options and notes that the model
 * pickers show. The functions depend only on their arguments and on constant texts, so they can be
 * called in any order. One table supplies the name, panel text and size of each council level,
 * which keeps the option row, the closed picker's label and the explaining note in agreement. The
 * option builders write the same stored values that the label functions later read back.
 */
#include "Presentation/ModelSelectionRules.h"

#include <iterator>

using namespace Qt::StringLiterals;

namespace velmora::ModelSelectionRules {

namespace {

// Used by both providerOptions and providerLabel, so the row and the closed picker read the same.
// The string is built on first use and the reference stays valid afterwards.
const QString &autoProviderText()
{
    static const QString text = u"Auto · all providers (recommended)"_s;
    return text;
}

const QString &usCouncilText()
{
    static const QString text = u"Council · US 🇺🇸 (GPT + Claude + Gemini)"_s;
    return text;
}

const QString &chinaCouncilText()
{
    static const QString text = u"Council · China 🇨🇳 (DeepSeek + Qwen + more)"_s;
    return text;
}

// The free level gives "Council · Free — Two fast models, reconciled".
QString modelLevelOptionText(OrchestrationLevel level)
{
    return u"Council · "_s + levelName(level) + u" — "_s + levelPanelText(level);
}

} // namespace

namespace {

// Each council level as the pickers show it, in case order.
struct LevelTexts
{
    OrchestrationLevel::Value level;
    const char16_t *name;
    const char16_t *panel;
    // Kept by hand beside the panel text. councilNote prints both in one sentence, so a change to
    // one needs the same change in the other.
    int panelSize;
};
// The last row is also the fallback of textsOfLevel, so reordering or appending rows changes what
// an unlisted level shows. The pickers' order is set separately in providerOptions.
constexpr LevelTexts levelTexts[] = {
    { OrchestrationLevel::free, u"Free", u"Two fast models, reconciled", 2 },
    { OrchestrationLevel::medium, u"Medium", u"Sonnet + GPT + Gemini panel", 3 },
    { OrchestrationLevel::max, u"Max", u"Sol + Opus + Gemini Pro panel", 3 },
    { OrchestrationLevel::ultra, u"Ultra", u"Sol + Opus + Gemini Pro + DeepSeek — widest council", 4 },
};

const LevelTexts &textsOfLevel(OrchestrationLevel level)
{
    for (const LevelTexts &texts : levelTexts)
        if (texts.level == level.value)
            return texts;
    // A level without a row gets the last one, so callers can use the reference without a check.
    return levelTexts[std::size(levelTexts) - 1];
}

} // namespace

QString levelName(OrchestrationLevel level)
{
    // No length is passed, so the table's texts must stay null-terminated, as literals are.
    return QString::fromUtf16(textsOfLevel(level).name);
}

QString levelPanelText(OrchestrationLevel level)
{
    return QString::fromUtf16(textsOfLevel(level).panel);
}

int levelPanelSize(OrchestrationLevel level)
{
    return textsOfLevel(level).panelSize;
}

std::optional<OrchestrationLevel> orchestrationLevel(const QString &provider)
{
    if (!provider.startsWith(orchestratePrefix))
        return std::nullopt;
    // The prefix is 12 characters long, so "orchestrate:abc" hands "abc" to fromRawValue. The
    // prefix match is case-sensitive.
    return OrchestrationLevel::fromRawValue(provider.mid(orchestratePrefix.size()));
}

QList<SelectChoice> providerOptions(const ProviderLists &lists)
{
    // Auto is added unconditionally, so the list is never empty.
    QList<SelectChoice> options { { autoProviderText(), autoValue } };
    if (lists.llmViaBackend) {
        options.append(SelectChoice::separator());
        // This order is what the user sees, the reverse of the table's. Each value is the prefix
        // plus the raw value, the form orchestrationLevel takes apart again.
        for (const OrchestrationLevel level : { OrchestrationLevel::ultra, OrchestrationLevel::max,
                 OrchestrationLevel::medium, OrchestrationLevel::free })
            options.append({ modelLevelOptionText(level), orchestratePrefix + level.rawValue() });
    }
    // Councils get no divider of their own: they follow the levels, or Auto directly when there is
    // no backend. With no backend, 1 and 0 members and two configured providers, the list is Auto,
    // a divider and the two providers.
    if (lists.usCouncilMembers >= 2)
        options.append({ usCouncilText(), usCouncil });
    if (lists.chinaCouncilMembers >= 2)
        options.append({ chinaCouncilText(), chinaCouncil });
    if (!lists.configuredProviders.isEmpty())
        options.append(SelectChoice::separator());
    for (const LLMProvider provider : lists.configuredProviders)
        options.append({ provider.displayName(), provider.rawValue() });
    return options;
}

// Takes no ProviderLists, so a stored choice keeps its label even when providerOptions no longer
// offers it.
QString providerLabel(const QString &provider)
{
    if (provider == autoValue)
        return autoProviderText();
    if (const std::optional<OrchestrationLevel> level = orchestrationLevel(provider))
        return modelLevelOptionText(*level);
    if (provider == usCouncil)
        return usCouncilText();
    if (provider == chinaCouncil)
        return chinaCouncilText();
    if (const std::optional<LLMProvider> known = LLMProvider::fromRawValue(provider))
        return known->displayName();
    return provider;
}

bool showsVersionRow(const QString &provider)
{
    return LLMProvider::fromRawValue(provider).has_value();
}

QList<SelectChoice> versionOptions(const QList<LLMModel> &versions)
{
    QList<SelectChoice> options { { u"Auto · best stable"_s, autoValue }, SelectChoice::separator() };
    for (const LLMModel &model : versions)
        options.append({ model.label, model.id });
    return options;
}

QString versionLabel(const QString &version, const QList<LLMModel> &versions)
{
    if (version == autoValue)
        return u"Auto · best stable"_s;
    // The first model with the id wins. A stored id missing from the list falls through and is
    // shown as it is.
    for (const LLMModel &model : versions) {
        if (model.id == version)
            return model.label;
    }
    return version;
}

// The free level gives "Council · Free asks 2 frontier models in parallel — Two fast models,
// reconciled — then synthesizes one reply." Auto and single providers get no note.
std::optional<QString> councilNote(const QString &provider)
{
    if (const std::optional<OrchestrationLevel> level = orchestrationLevel(provider)) {
        return u"Council · "_s + levelName(*level) + u" asks "_s + QString::number(levelPanelSize(*level))
            + u" frontier models in parallel — "_s + levelPanelText(*level) + u" — then synthesizes one reply."_s;
    }
    if (provider == usCouncil) {
        return u"Council · US asks your configured US providers (e.g. OpenAI, Anthropic, Google) in parallel, then "
               u"synthesizes one reply — content stays with US-jurisdiction vendors."_s;
    }
    if (provider == chinaCouncil) {
        return u"Council · China asks your configured China-jurisdiction providers (DeepSeek, Qwen, Zhipu, Moonshot) "
               u"in parallel — your meeting content goes to those vendors."_s;
    }
    return std::nullopt;
}

QString noModelsNotice(bool managedRoute)
{
    if (!managedRoute)
        return u"No AI models are available yet — save a provider's API key below, or turn on a local model server."_s;
    return u"No AI models are available in this build — sign in to use managed models."_s;
}

} // namespace velmora::ModelSelectionRules
