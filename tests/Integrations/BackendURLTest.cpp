// Every account-server endpoint is formed the same way whatever slashes the configured base has.
#include "Integrations/BackendURL.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// Valid bases must give an exact URL and unusable input must give nullopt, so a caller never
// receives a half-formed endpoint.
TEST(BackendURLJoin, aBaseWithOrWithoutTrailingSlashesReachesTheSamePath)
{
    struct Case
    {
        QString base;
        QStringList components;
        std::optional<QString> url;
    };
    const QString id = u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s;
    const QStringList upload { u"api"_s, u"transcripts"_s };
    const QStringList deletion { u"api"_s, u"transcripts"_s, u"calls"_s, id };
    // Surrounding whitespace and all trailing slashes go, while a path such as /v1 stays in front
    // of the components. The result is nullopt for an empty component, a blank base, a base
    // without scheme or host, and a host with a space in it.
    const Case cases[] = {
        { u"https://api.example.com"_s, upload, u"https://api.example.com/api/transcripts"_s },
        { u"https://api.example.com/"_s, upload, u"https://api.example.com/api/transcripts"_s },
        { u"https://api.example.com//"_s, upload, u"https://api.example.com/api/transcripts"_s },
        { u"  https://api.example.com/ \n"_s, upload, u"https://api.example.com/api/transcripts"_s },
        { u"https://api.example.com/v1"_s, upload, u"https://api.example.com/v1/api/transcripts"_s },
        { u"https://api.example.com/v1/"_s, upload, u"https://api.example.com/v1/api/transcripts"_s },
        { u"http://127.0.0.1:8080/"_s, deletion, u"http://127.0.0.1:8080/api/transcripts/calls/"_s + id },
        { u"https://api.example.com/"_s, deletion, u"https://api.example.com/api/transcripts/calls/"_s + id },
        // A component is one segment: it cannot climb or add levels.
        { u"https://api.example.com"_s, { u"api"_s, u"a/../b?c"_s }, u"https://api.example.com/api/a%2F..%2Fb%3Fc"_s },
        { u"https://api.example.com"_s, { u"api"_s, QString() }, std::nullopt },
        { QString(), upload, std::nullopt },
        { u" \n "_s, upload, std::nullopt },
        { u"api.example.com"_s, upload, std::nullopt },
        { u"https://"_s, upload, std::nullopt },
        { u"https://exa mple.com"_s, upload, std::nullopt },
    };
    for (const Case &c : cases) {
        const std::optional<QUrl> url = BackendURL::join(c.base, c.components);
        // The encoded form is compared because it keeps an escaped slash apart from a separator:
        // "a/../b?c" has to appear as the single segment a%2F..%2Fb%3Fc. Wrapping the text in an
        // optional lets one comparison cover both URLs and refusals.
        EXPECT_EQ(url ? std::optional(url->toString(QUrl::FullyEncoded)) : std::nullopt, c.url)
            << qPrintable(c.base) << " + " << qPrintable(c.components.join(u'|'));
    }
}

} // namespace VELMORA_UNITY_ID
