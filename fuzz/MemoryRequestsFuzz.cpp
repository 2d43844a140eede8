// The local memory server's reading of a connection's bytes: the head's end, the request line,
// the headers and the body's length, taken piece by piece as a socket delivers them, then the
// request's checks and answer. Nothing may crash or hang; reading in pieces gives the verdict
// of reading at once; nothing but a request with the token is answered with the document.
#include "FuzzSupport.h"

#include "Models/MCP/DecisionMemoryProtocol.h"
#include "Models/MCP/MCPValue.h"

using namespace velmora;
namespace Protocol = DecisionMemoryProtocol;

namespace {

const QString token = QStringLiteral("6F1C2A8E-4B3D-4E5F-9A7B-1C2D3E4F5A6B");
const QString owner = QStringLiteral("account:fuzz");
constexpr QByteArrayView documentMark = "MEMORY-DOCUMENT-TEXT";

void answer(const Protocol::RequestFraming &complete)
{
    fuzz::require(complete.body.size() <= Protocol::maximumRequestPart, "a body over the limit was framed");
    const Protocol::Request request = Protocol::Request::parse(complete);
    bool read = false;
    const Protocol::HTTPResponse response
        = Protocol::dispatch(request, token, owner, Protocol::DocumentTextSource([&read](QByteArray &out) {
              read = true;
              out.append(documentMark);
          }));
    const bool authorized = Protocol::authorizationMatches(request.authorization, token);
    fuzz::require(authorized || (!read && !response.body.contains(documentMark)), "the document went out unasked");
    fuzz::require(authorized || response.status != 200, "a request without the token was answered");
    fuzz::require(response.status >= 200 && response.status < 600, "an answer without a status");
    if (response.status == 200)
        fuzz::require(MCPValue::parse(response.body).has_value(), "an answer that is no JSON");
    const QByteArray wire = response.serialized();
    const QByteArray statusLine = "HTTP/1.1 " + QByteArray::number(response.status) + ' ';
    fuzz::require(wire.startsWith(statusLine), "a bad status line");
    fuzz::require(wire.endsWith(response.body), "the body is not the answer's end");
}

} // namespace

// The first byte is the size of the pieces the rest arrives in.
VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = qsizetype(data[0]) + 1;
    const QByteArray bytes = fuzz::bytesOf(data + 1, size - 1);
    QByteArray buffer;
    qsizetype scanned = 0;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        buffer.append(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        const Protocol::RequestFraming framing = Protocol::requestFraming(buffer, &scanned);
        fuzz::require(framing == Protocol::requestFraming(buffer), "read in pieces, the verdict differs");
        if (framing.kind == Protocol::RequestFraming::Kind::invalid)
            return 0;
        if (framing.kind == Protocol::RequestFraming::Kind::complete) {
            answer(framing);
            return 0;
        }
    }
    return 0;
}
