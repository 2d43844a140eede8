#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace velmora {

// The scoped research method of one built-in prompt, adapted from a skill.
struct PromptResearchMethod
{
    QString promptID;
    QString skillID;
    QString scopedBody; // the method as prompt text, already sanitised
    // Whether the research pass may read connected apps for the prompt ("when_relevant") or
    // stays with the call ("local_only").
    enum class ExternalResearch { whenRelevant, localOnly };
    ExternalResearch externalResearch = ExternalResearch::whenRelevant;
    friend bool operator==(const PromptResearchMethod &, const PromptResearchMethod &) = default;
};

// The shipped per-prompt research methods ("PromptResearchMethods" beside "Skills").
namespace PromptResearchMethods {

struct Lookup
{
    enum Kind { available, unavailable, invalid };
    Kind kind = unavailable;
    std::optional<PromptResearchMethod> method; // only for available

    static Lookup makeAvailable(PromptResearchMethod method) { return { available, std::move(method) }; }
    static Lookup makeUnavailable() { return { unavailable, std::nullopt }; }
    static Lookup makeInvalid() { return { invalid, std::nullopt }; }
};

// Every built-in prompt id → its lookup, for a data folder (or none): `unavailable` for every
// prompt when the folder has no methods folder. The app ships no method files yet, so a methods
// folder that is present is not read and counts as `invalid` for every prompt.
QHash<QString, Lookup> load(const std::optional<QString> &bundle);

// The shipped methods, built once.
const QHash<QString, Lookup> &bundled();

} // namespace PromptResearchMethods

} // namespace velmora
