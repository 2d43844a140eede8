#pragma once

#include <QList>

#include <functional>

namespace velmora {

struct ImportedContextFile;

// Process-wide answer to "may the prompt being built carry Google Workspace data?", asked by the
// managed gateway when it declares a request's data origin. The store installs the predicate.
struct PromptOriginContext
{
    std::function<bool()> carriesGoogleData;
    static PromptOriginContext &shared(); // main thread
};

namespace PromptDataOrigins {
// True when a synced calendar event or an applied meeting context is present, or any context
// file came from Google Workspace or has no known origin.
bool mayCarryGoogleData(
    const QList<ImportedContextFile> &files, bool hasSyncedCalendarEvent, bool hasAppliedMeetingContext);
} // namespace PromptDataOrigins

} // namespace velmora
