#pragma once

class QUrl;

namespace velmora::Net {

// A credential (a bearer token, a key, an address that works as one) goes only over https to a
// host, or over plain http to this machine's loopback (127.0.0.1, ::1, localhost): never to a URL
// without a host, another scheme or a host that merely looks local.
bool mayCarryCredentials(const QUrl &url);

} // namespace velmora::Net
