#pragma once

#include "Config/LLMModel.h"
#include "Models/AI/OrchestrationLevel.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// One entry of a drop-down: a text and the value it stores, or a divider between groups.
struct SelectChoice
{
    QString text;
    QString value;
    bool divider = false;

    static SelectChoice separator() { return { {}, {}, true }; }
    friend bool operator==(const SelectChoice &, const SelectChoice &) = default;
};

// The texts and options of the model choice: the provider ("auto", a council, one provider) and,
// for one provider, the version. Stored values that match no rule are shown as stored.
namespace ModelSelectionRules {

inline constexpr QLatin1String autoValue { "auto" };
inline constexpr QLatin1String orchestratePrefix { "orchestrate:" };
inline constexpr QLatin1String usCouncil { "council:us" };
inline constexpr QLatin1String chinaCouncil { "council:cn" };

// What the catalogue says when the provider list is drawn.
struct ProviderLists
{
    bool llmViaBackend = false;
    qsizetype usCouncilMembers = 0;
    qsizetype chinaCouncilMembers = 0;
    QList<LLMProvider> configuredProviders;
};

QString levelName(OrchestrationLevel level); // "Free", "Medium", "Max", "Ultra"
QString levelPanelText(OrchestrationLevel level);
int levelPanelSize(OrchestrationLevel level); // 2, 3, 3, 4
// The level of "orchestrate:<raw value>"; none for anything else.
std::optional<OrchestrationLevel> orchestrationLevel(const QString &provider);

// Auto; the council levels, highest first, while calls go through the backend; the councils with
// two members or more; a divider and the configured providers when there are any.
QList<SelectChoice> providerOptions(const ProviderLists &lists);
// The closed provider picker's text.
QString providerLabel(const QString &provider);
// A version row exists only for one provider.
bool showsVersionRow(const QString &provider);
// "Auto · best stable", a divider (always), then the provider's models.
QList<SelectChoice> versionOptions(const QList<LLMModel> &versions);
QString versionLabel(const QString &version, const QList<LLMModel> &versions);
// The sentence under the pickers that explains a council; none otherwise.
std::optional<QString> councilNote(const QString &provider);
// Shown when no provider can serve requests; without a backend, signing in can't help.
QString noModelsNotice(bool managedRoute);

} // namespace ModelSelectionRules

} // namespace velmora
