#include "Net/Credentials.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;

TEST(CredentialRoute, onlyHttpsToAHostOrPlainHttpToThisMachineCarriesACredential)
{
    const std::pair<const char *, bool> cases[] = {
        { "https://api.example.com/v1/chat", true },
        { "https://api.example.com:8443/path?query=1", true },
        { "http://127.0.0.1:8080/token", true },
        { "http://[::1]:8080/token", true },
        { "http://localhost/token", true },
        { "http://LocalHost:9/token", true },
        // The scheme is read without regard to case.
        { "HTTPS://api.example.com/", true },
        { "HTTP://127.0.0.1/", true },
        { "HTTP://example.com/", false },
        { "http://example.com/token", false },
        { "http://10.0.0.1/token", false },
        // Every address of 127.0.0.0/8 is this machine's loopback.
        { "http://127.0.0.2/token", true },
        { "http://127.255.0.9/token", true },
        { "http://128.0.0.1/token", false },
        { "http://0.0.0.0/token", false },
        { "", false },
        { "https://", false },
        { "https:///path", false },
        { "https:api.example.com", false },
        { "//api.example.com/path", false },
        { "api.example.com", false },
        { "file:///etc/passwd", false },
        { "file://localhost/etc/passwd", false },
        { "ftp://api.example.com/", false },
        { "ws://127.0.0.1/", false },
        { "wss://api.example.com/", false },
        { "data:text/plain,https://api.example.com", false },
        // The host decides, not what precedes an "@" or follows it in a path.
        { "http://127.0.0.1@evil.example/", false },
        { "http://localhost:secret@evil.example/", false },
        { "http://evil.example@127.0.0.1/", true },
        { "http://evil.example/127.0.0.1", false },
        { "http://evil.example/?host=localhost", false },
        { "http://localhost.evil.example/", false },
        { "http://127.0.0.1.evil.example/", false },
        { "http://evil.localhost/", false },
        { "http://1 27.0.0.1/", false },
    };
    for (const auto &[text, carries] : cases)
        EXPECT_EQ(Net::mayCarryCredentials(QUrl(QString::fromUtf8(text))), carries) << text;
    EXPECT_FALSE(Net::mayCarryCredentials(QUrl()));
    EXPECT_FALSE(Net::mayCarryCredentials(QUrl::fromLocalFile(QStringLiteral("/tmp/token"))));
}

} // namespace VELMORA_UNITY_ID
