#pragma once

#include "Models/AI/BundledSkill.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// Language codes for skill ranking, answer runs and follow-up chips: lower-case primary subtags
// ("de", "zh"). A setting of "auto" or "multi" pins no language. Stateless apart from one cache
// of the languages found in skill descriptions, safe from any thread.
namespace BundledSkillLanguage {

// Skill-id suffix to language code: 27 codes map to themselves, "zhs" and "zht" to "zh", "nb" to "no".
const QHash<QString, QString> &variantCodes();

// The first piece before any "-" or "_", lower-cased: "zh-Hans" → "zh", "pt_BR" → "pt".
QString normalize(const QString &code);

// The code a language setting pins; none for an absent or blank setting and for "auto" / "multi".
std::optional<QString> pinnedLanguage(const std::optional<QString> &setting);

// The dominant language of a text as the recogniser names it, normalised; no confidence threshold.
std::optional<QString> detect(const QString &text);

// The language of a skill whose id is another skill's id of `library` plus "-" and a variant
// suffix ("board-meeting-de" beside "board-meeting"); none otherwise.
std::optional<QString> variantLanguage(const QString &id, const QList<BundledSkill> &library);

// The language of a skill whose description (or, without one, the start of its body) is mostly in
// a non-Latin script, when the recogniser is at least half sure and it is not English. Latin-script
// text never gets a language. Cached per examined text, negative results too.
std::optional<QString> descriptionLanguage(const BundledSkill &skill);

} // namespace BundledSkillLanguage

} // namespace velmora
