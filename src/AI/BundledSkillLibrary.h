#pragma once

#include "AI/SkillCatalogMetadata.h"
#include "Models/AI/BundledSkill.h"

#include <QHash>
#include <QList>
#include <QString>

namespace velmora {

// The shipped skill library: one sub-folder per skill, named by its id, with a "SKILL.md".
namespace BundledSkillLibrary {

// Every skill of a "Skills" folder in code-point order of folder name. Quarantined ids,
// entries that are not folders and folders without a readable UTF-8 "SKILL.md" are left out.
QList<BundledSkill> load(const QString &skillsDirectory);

// The skills that may be chosen automatically, in the order of `all`: their risk allows it, and
// they are routed by a built-in prompt or their metadata does not say "none" for meetings.
QList<BundledSkill> rankable(
    const QList<BundledSkill> &all, const QHash<QString, SkillCatalogMetadata::Entry> &metadata);

// The shipped library, loaded once (empty without a data folder).
const QList<BundledSkill> &all();
// rankable() of the shipped library and metadata, computed once.
const QList<BundledSkill> &rankable();

} // namespace BundledSkillLibrary

} // namespace velmora
