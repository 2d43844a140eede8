#pragma once

#include "Platform/Async/Errors.h"

#include <QString>

#include <optional>

namespace velmora {

// The one error of the connector connection manager. Connector actions show its text as it
// stands, so every case reads as a complete sentence (toolFailed ends with the tool's own detail).
class MCPConnectionError final : public Error
{
public:
    enum class Code {
        // `name` is the server's display name; `detail` is optional.
        notConnected,
        // `name` is the tool's name; `detail` is the tool's failure text.
        toolFailed,
        // `name` is the tool's name.
        unsafeImportTool,
        // `name` is the tool's name: its result held an image, audio, a resource or a link, which
        // an import that keeps only text refuses rather than leave out.
        nonTextImportResult,
        // `name` is the server's display name.
        reviewedConnectionChanged,
        connectionChanged,
        // No payload: the same text for every server.
        accountChanged,
        credentialStateUnavailable,
        credentialPersistenceFailed,
        // `name` is the server's display name: the grant came back without a scope the
        // connection needs.
        missingRequiredScopes,
    };
    explicit MCPConnectionError(Code code);
    MCPConnectionError(Code code, QString name, std::optional<QString> detail = std::nullopt);
    Code code() const { return m_code; }
    QString userMessage() const override;

private:
    Code m_code;
    QString m_name;
    std::optional<QString> m_detail;
};

} // namespace velmora
