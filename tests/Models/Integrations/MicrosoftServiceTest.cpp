/*
 * Pins what callers may rely on in the list of Microsoft services: case order, raw strings,
 * display names, permission names and the two narrower subsets. Lists are flattened to one
 * comma-separated string, so a single comparison checks membership and order together.
 */
#include "Models/Integrations/MicrosoftService.h"

#include <QSet>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QString raws(const QList<MicrosoftService> &services)
{
    QStringList out;
    for (const MicrosoftService service : services)
        out.append(service.rawValue());
    return out.join(u',');
}

TEST(MicrosoftService, casesKeepTheirOrderRawValuesNamesAndPermissions)
{
    EXPECT_EQ(raws(MicrosoftService::allCases()),
        u"files,oneNote,calendar,mail,teamsChat,teamsTranscripts,sharePoint,tasks"_s);
    // Each raw value must parse back to its own case, so a new case has to be known in both
    // directions.
    for (const MicrosoftService service : MicrosoftService::allCases())
        EXPECT_EQ(MicrosoftService::fromRawValue(service.rawValue()), service);
    // Lookup is exact: "OneNote" differs from the raw value "oneNote" only in its first letter and
    // still gives nullopt.
    EXPECT_EQ(MicrosoftService::fromRawValue(u"OneNote"_s), std::nullopt);
    EXPECT_EQ(MicrosoftService::fromRawValue(u""_s), std::nullopt);

    EXPECT_EQ(MicrosoftService(MicrosoftService::files).displayName(), u"OneDrive files"_s);
    EXPECT_EQ(MicrosoftService(MicrosoftService::tasks).displayName(), u"To Do & Planner"_s);
    EXPECT_EQ(MicrosoftService(MicrosoftService::teamsTranscripts).displayName(), u"Teams meeting transcripts"_s);
    EXPECT_EQ(MicrosoftService(MicrosoftService::mail).scopeURLs(), QStringList { u"Mail.Read"_s });
    EXPECT_TRUE(MicrosoftService(MicrosoftService::sharePoint).scopeURLs().isEmpty());
    EXPECT_EQ(raws(MicrosoftService::requestable()), u"files,oneNote,calendar,mail"_s);
    EXPECT_EQ(raws(MicrosoftService::userConsentable()), u"files,oneNote"_s);

    // Mail goes in twice, so a size of 2 shows that hashing and equality agree.
    const QSet<MicrosoftService> set { MicrosoftService::mail, MicrosoftService::mail, MicrosoftService::files };
    EXPECT_EQ(set.size(), 2);
}

} // namespace

} // namespace VELMORA_UNITY_ID
