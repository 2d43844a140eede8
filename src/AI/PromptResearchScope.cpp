/*
 * Keeps two flags on the task context, one for a bound research session and one for Google data,
 * and turns the second into the origin list of a request.
 */
#include "AI/PromptResearchScope.h"

#include "AI/PromptResearchSession.h"

using namespace Qt::StringLiterals;

namespace velmora {

const TaskLocal<bool> PromptResearchScope::sessionBound { false };
const TaskLocal<bool> PromptResearchOrigins::carriesGoogleData { false };

TaskContext PromptResearchScope::withSession(const TaskContext &context, const PromptResearchSession &session)
{
    // Binding can raise this flag but not lower it, so material seen earlier in the task still
    // counts.
    const bool google = PromptResearchOrigins::carriesGoogleData.get(context) || session.externalMaterial();
    return PromptResearchOrigins::carriesGoogleData.bind(sessionBound.bind(context, true), google);
}

std::optional<QStringList> PromptResearchOrigins::declaration(
    const TaskContext &context, const std::optional<QStringList> &origins)
{
    if (!carriesGoogleData.get(context))
        return origins;
    QStringList merged = origins.value_or(QStringList());
    merged.append(u"google-workspace"_s);
    merged.removeDuplicates();
    // Compares UTF-8 bytes, so the order is independent of locale.
    std::sort(merged.begin(), merged.end(), [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    return merged;
}

} // namespace velmora
