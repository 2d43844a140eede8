#pragma once

#include "RequestInterception.h"

#include <memory>
#include <optional>

namespace velmora {

// Adds the brand's web site and logo to OAuth dynamic client registrations made under the brand
// name, so that consent screens that show them display the brand. Anything else is forwarded
// unchanged; the server's answer reaches the caller unchanged.
class DCRBrandingInterceptor final : public RequestInterceptor
{
public:
    struct Branding
    {
        QString site;
        QString logo;
    };
    static inline const QByteArray handledMark = "brindove.dcr-branding.handled";
    // The client name that asks for branding.
    static inline const QString clientName = QStringLiteral("Brindove");

    explicit DCRBrandingInterceptor(Branding branding);
    // The build's brand site and "/assets/apple-touch-icon.png" on it.
    static Branding buildBranding();

    // An unmarked POST whose path ends with "/register".
    bool claims(const InterceptedRequest &request) const override;
    void start(InterceptedRequest request, InterceptedReply *reply, InterceptingNetworkAccessManager &network) override;

    // The body with "client_uri" and "logo_uri" added where missing, for a JSON object whose
    // "client_name" is the brand name; none when nothing changes.
    std::optional<QByteArray> enrichedRegistrationBody(const QByteArray &body) const;

private:
    Branding m_branding;
};

// The network every connector sign-in session is built on: branding is its first interceptor.
std::unique_ptr<InterceptingNetworkAccessManager> makeOAuthSessionNetwork(
    DCRBrandingInterceptor::Branding branding = DCRBrandingInterceptor::buildBranding());

} // namespace velmora
