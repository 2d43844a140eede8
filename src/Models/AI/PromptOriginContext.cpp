/*
 * Holds the shared origin context and judges from a call's material whether Google data may be
 * involved.
 */
#include "PromptOriginContext.h"

#include "Models/ImportedContextFile.h"

#include <algorithm>

namespace velmora {

PromptOriginContext &PromptOriginContext::shared()
{
    // The predicate starts empty, and calling an empty std::function throws, so it must be
    // installed before use.
    static PromptOriginContext context;
    return context;
}

bool PromptDataOrigins::mayCarryGoogleData(
    const QList<ImportedContextFile> &files, bool hasSyncedCalendarEvent, bool hasAppliedMeetingContext)
{
    if (hasSyncedCalendarEvent || hasAppliedMeetingContext)
        return true;
    // An empty file list gives false.
    return std::any_of(files.begin(), files.end(), [](const ImportedContextFile &file) {
        // A file of unknown origin may have come from Google Workspace.
        return !file.origin || *file.origin == ImportedContextOrigin::googleWorkspace;
    });
}

} // namespace velmora
