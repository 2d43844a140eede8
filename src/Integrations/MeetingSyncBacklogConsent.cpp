/*
 * Builds the sentences that tell the user how many saved calls stay on this computer and what
 * uploading them would send.
 */
#include "Integrations/MeetingSyncBacklogConsent.h"

#include "Platform/PlatformWording.h"

using namespace Qt::StringLiterals;

namespace velmora::MeetingSyncBacklogConsent {

QString detail(int count)
{
    // Only a count of 1 drops the plural ending, so 0 gives "0 past calls".
    return u"Sync is on for meetings that finish from now on. The "_s + QString::number(count) + u" past call"_s
        + (count == 1 ? QString() : u"s"_s) + u" already on "_s + PlatformWording::thisComputer()
        + u" stay here unless you upload them — each call's title, start time and length, goal, transcript text "
          u"and digest, the blind-spot cards with their quotes and the sources they cite, and the names and sizes "
          u"of attached files; never the audio or the files' contents. You can do this later from Settings."_s;
}

} // namespace velmora::MeetingSyncBacklogConsent
