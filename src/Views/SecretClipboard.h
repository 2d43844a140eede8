#pragma once

#include <QString>

#include <chrono>

namespace velmora {

// Copies to the system clipboard.
namespace SecretClipboard {

// Plain text, replacing whatever the clipboard held.
void copyPlainText(const QString &text);

// Text that holds a secret: marked so clipboard managers keep no history of it, and cleared
// after `clearAfter` unless something else was copied meanwhile. Only a digest of the text is
// kept for that comparison.
void copySecret(const QString &text, std::chrono::milliseconds clearAfter = std::chrono::seconds(60));

} // namespace SecretClipboard

} // namespace velmora
