#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace velmora {

// The request pipeline of the local decision-memory server: when a connection's bytes hold one
// complete HTTP/1.1 request, the checks each request passes in their fixed order, and the
// read-only JSON-RPC answers. Stateless; safe from any thread. Apart from the document it is
// handed, none of it reads or writes anything.
namespace DecisionMemoryProtocol {

// The largest head, and the largest body, a request may carry.
inline constexpr qsizetype maximumRequestPart = 262144;
inline constexpr auto resourceURI = "brindove://decisions";
inline constexpr auto defaultProtocolVersion = "2025-03-26";

// The verdict on what a connection has sent so far.
struct RequestFraming
{
    enum class Kind {
        incomplete, // read more
        invalid, // can never be an acceptable request: close without answering
        complete,
    };
    Kind kind = Kind::incomplete;
    QString headers {}; // the request line and header lines, without the blank line
    QByteArray body {};

    bool operator==(const RequestFraming &) const = default;
};

// A response before it is put on the wire; Content-Length and Connection are added when sent.
struct HTTPResponse
{
    int status = 200;
    QString reason {};
    QMap<QString, QString> headers {};
    QByteArray body {};

    // The headers are `extra` with "Content-Type" set to "application/json".
    static HTTPResponse json(
        int status, const QString &reason, const QByteArray &body, const QMap<QString, QString> &extra = {});
    // The bytes on the wire: status line, headers with Content-Length and Connection: close,
    // blank line, body.
    QByteArray serialized() const;
    // Those bytes up to the body, for a writer that hands the body over as it is.
    QByteArray head() const;
};

// `scanned`, when given, is how many leading bytes of `data` are known to hold no CR LF CR LF
// (from an earlier call on a shorter prefix); it is updated, so a connection read piece by piece
// searches each byte once. The verdict is the same with or without it.
RequestFraming requestFraming(QByteArrayView data, qsizetype *scanned = nullptr);
// The value of the first header line whose lower-cased text starts with `name` and a colon,
// trimmed of spaces and tabs; `name` is lower case.
std::optional<QString> header(const QString &name, const QString &head);
bool originAllowed(const std::optional<QString> &origin);
// Whether the Host header names this machine's loopback interface: 127.0.0.1, localhost or
// [::1], with or without a port. A page of another site that resolves its own name to 127.0.0.1
// (DNS rebinding) still sends its own name here. No Host at all is allowed: only browsers matter.
bool hostAllowed(const std::optional<QString> &host);
// Compares the Authorization value with "Bearer " and the token in time independent of where
// they differ.
bool authorizationMatches(const std::optional<QString> &authorization, const QString &token);

struct Request
{
    QString method;
    QString path;
    std::optional<QString> origin;
    std::optional<QString> host;
    std::optional<QString> authorization;
    QByteArray body;

    // The request line and the headers that matter, read from a complete request's head.
    static Request parse(const RequestFraming &complete);
};

// Builds the decision-memory document when a read asks for it.
using DocumentSource = std::function<QByteArray()>;
// Appends the document to a read's answer as the contents of a JSON string: valid UTF-8 with its
// quotes, backslashes and control characters escaped, as DecisionMemoryDocument::appendAsText
// writes it. No document is then built, checked and escaped apart.
using DocumentTextSource = std::function<void(QByteArray &out)>;
using Document = std::variant<DocumentSource, DocumentTextSource>;

HTTPResponse dispatch(
    const Request &request, const QString &token, const std::optional<QString> &ownerID, const Document &document);
bool isNotification(QByteArrayView body);
QByteArray respond(QByteArrayView body, const Document &document);

} // namespace DecisionMemoryProtocol

} // namespace velmora
