/*
 * Walks the probe lenses in order, ranks each lens's routed skills and joins the winners' rendered
 * text until the length budget is reached. Lens order therefore decides who gets the space.
 */
#include "BlindSpotSkillGuidance.h"

#include "AI/BundledSkillRelevance.h"
#include "AI/BundledSkillRouter.h"
#include "Platform/Text/UnicodeText.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace velmora::BlindSpotSkillGuidance {

std::optional<QString> assemble(const QStringList &probeIDs, const QString &query,
    const std::optional<QString> &language, const QList<BundledSkill> &library)
{
    QStringList blocks;
    qsizetype length = 0;
    QSet<QString> picked;
    for (const QString &probe : probeIDs) {
        const auto row = BundledSkillRouter::map().constFind(probe);
        if (row == BundledSkillRouter::map().constEnd() || row->isEmpty())
            continue;
        const QList<BundledSkillRelevance::Ranked> ranked
            = BundledSkillRelevance::rank({ probe, query, language }, *row, library);
        if (ranked.isEmpty())
            continue;
        // Only the lens's first choice: a skill an earlier lens took is not replaced by a second.
        const BundledSkill &best = ranked.constFirst().skill;
        if (picked.contains(best.id))
            continue;
        // Marked before rendering, so a skill that renders empty is not tried again.
        picked.insert(best.id);
        const QString block = BundledSkillRouter::format(best, maxBodyCharacters);
        if (block.isEmpty())
            continue;
        // The 2 is the blank line between blocks. Blocks of 800 characters cost 800, 802 and 802,
        // or 2,404 in total; a fourth would reach 3,206 and end the loop.
        const qsizetype cost = text::characterCount(block) + (blocks.isEmpty() ? 0 : 2);
        if (length + cost > maxGuidanceCharacters)
            break;
        length += cost;
        blocks.append(block);
    }
    if (blocks.isEmpty())
        return std::nullopt;
    return blocks.join(u"\n\n"_s);
}

} // namespace velmora::BlindSpotSkillGuidance
