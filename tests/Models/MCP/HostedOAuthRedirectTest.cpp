#include "Models/MCP/HostedOAuthRedirect.h"
#include "Models/Integrations/StableLoopbackPort.h"
#include "Platform/Async/Errors.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(StableLoopbackPort, hashesTheIdIntoTheStableRange)
{
    EXPECT_EQ(StableLoopbackPort::port(u""_s), 52757);
    // The remainder is taken on the full 64-bit hash before the cast to quint16; narrowing first
    // would give another port. It lies between 0 and 699, so ports formed this way run from 52720
    // to 53419. Here it is 96, hence 52816 below.
    EXPECT_EQ(StableLoopbackPort::port(u"a"_s), 52720 + quint16(0xaf63dc4c8601ec8cULL % 700));
    EXPECT_EQ(StableLoopbackPort::port(u"a"_s), 52816);
    EXPECT_EQ(StableLoopbackPort::port(u"google-picker"_s), 52843);
}

TEST(HostedOAuthRedirect, choosesTheHostedPageOnlyForCatalogServersOfAnHttpsBackend)
{
    const QString hosted = u"https://backend.example/connect/callback/52840"_s;
    const QString loopback = u"http://127.0.0.1:52840/callback"_s;
    struct Case
    {
        const char16_t *id;
        const char16_t *base;
        bool custom;
        bool preRegistered;
        bool refused;
        QString expected;
    };
    // The flags alone do not decide: asana and intercom get loopback with all three false, and
    // pre-registered slack is hosted where zoom is not. The https test on the base is
    // case-sensitive, while outer white space and a closing slash make no difference.
    const Case cases[] = {
        { u"notion", u"https://backend.example/", false, false, false, hosted },
        { u"notion", u"  https://backend.example\n", false, false, false, hosted },
        { u"asana", u"https://backend.example/", false, false, false, loopback },
        { u"intercom", u"https://backend.example", false, false, false, loopback },
        { u"custom-1a2b3c4d", u"https://backend.example", true, false, false, loopback },
        { u"notion", u"https://backend.example", false, false, true, loopback },
        { u"notion", u"http://backend.example", false, false, false, loopback },
        { u"notion", u"HTTPS://backend.example", false, false, false, loopback },
        { u"notion", u"", false, false, false, loopback },
        { u"notion", u"https://", false, false, false, loopback },
        { u"notion", u"https://bad host", false, false, false, loopback },
        { u"zoom", u"https://backend.example", false, true, false, loopback },
        { u"slack", u"https://backend.example", false, true, false, hosted },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HostedOAuthRedirect::redirectURI(
                      QString::fromUtf16(c.id), 52840, QString::fromUtf16(c.base), c.custom, c.preRegistered, c.refused)
                      .toString(),
            c.expected)
            << QString::fromUtf16(c.id).toStdString() << " " << QString::fromUtf16(c.base).toStdString();
    }
}

TEST(HostedOAuthRedirect, recognisesARefusedRedirectInAnyCase)
{
    EXPECT_TRUE(HostedOAuthRedirect::registrationRefusedRedirect(u"Registration failed: INVALID_Redirect_URI"_s));
    EXPECT_FALSE(HostedOAuthRedirect::registrationRefusedRedirect(u"invalid_client_metadata"_s));
    EXPECT_TRUE(HostedOAuthRedirect::registrationRefusedRedirect(
        std::make_exception_ptr(Error(u"server said invalid_redirect_uri"_s))));
    EXPECT_TRUE(HostedOAuthRedirect::registrationRefusedRedirect(
        std::make_exception_ptr(std::runtime_error("Invalid_Redirect_Uri"))));
    EXPECT_FALSE(HostedOAuthRedirect::registrationRefusedRedirect(std::make_exception_ptr(Error(u"timed out"_s))));
    // An empty pointer holds no exception to rethrow and counts as not refused.
    EXPECT_FALSE(HostedOAuthRedirect::registrationRefusedRedirect(std::exception_ptr()));
}

} // namespace VELMORA_UNITY_ID
