#pragma once

#include "AI/PromptResearchMethods.h"
#include "Models/AI/BundledSkill.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// Chooses the one block of method guidance a built-in prompt carries: its scoped research method,
// or else the best-ranked skill of the library for the prompt and the live conversation.
namespace BundledSkillRouter {

// Built-in prompt id → its preferred skill ids, earlier preferred. "coachme" has no row.
const QHash<QString, QStringList> &map();
// Every skill id named anywhere in map().
const QSet<QString> &routedIDs();

// The guidance block for a built-in prompt, or none. Reads the shipped research methods and the
// automatically usable skills.
std::optional<QString> guidance(const std::optional<QString> &promptID, const std::optional<QString> &query,
    const std::optional<QString> &language);
// The same over given research methods and skills.
std::optional<QString> guidance(const std::optional<QString> &promptID, const std::optional<QString> &query,
    const std::optional<QString> &language, const QHash<QString, PromptResearchMethods::Lookup> &methods,
    const QList<BundledSkill> &rankable);

// The skill the ranking puts first for the prompt, from `library`; none for a prompt without a row.
std::optional<BundledSkill> pick(const std::optional<QString> &promptID, const std::optional<QString> &query,
    const std::optional<QString> &language, const QList<BundledSkill> &library);

// The skill's body sanitised, cut to `maxBodyChars` characters (at the last line feed of the cut
// where there is one, then a line feed and "…") and wrapped; empty for a quarantined skill.
QString format(const BundledSkill &skill, qsizetype maxBodyChars);

} // namespace BundledSkillRouter

} // namespace velmora
