#pragma once

#include "Models/AI/BundledSkill.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The skill guidance of one blind-spot scan: for each probe lens the best-ranked skill of the
// library among the lens's preferred ones, each skill once, rendered one blank line apart within
// 2,600 characters. Reads no store state; safe from any thread.
namespace BlindSpotSkillGuidance {

inline constexpr qsizetype maxBodyCharacters = 800;
inline constexpr qsizetype maxGuidanceCharacters = 2'600;

// None when no lens picked a skill. A lens whose best skill an earlier lens already took adds
// nothing; the first block that would pass the total ends the assembly.
std::optional<QString> assemble(const QStringList &probeIDs, const QString &query,
    const std::optional<QString> &language, const QList<BundledSkill> &library);

} // namespace BlindSpotSkillGuidance

} // namespace velmora
