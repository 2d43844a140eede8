#pragma once

#include <QString>

// The one Linux wording of every user text that names a macOS place or device. Texts that would
// say "this Mac", "System Settings", "Keychain" or "⌘" use these instead.
namespace velmora::PlatformWording {

QString thisComputer(); // "this Mac"
QString yourComputer(); // "your Mac"
QString anotherComputer(); // "another Mac"
QString systemSettings(); // "System Settings"
QString soundSettings(); // "System Settings → Sound" / privacy panes for audio
QString keyring(); // "Keychain" / "the keychain"
// The one sentence for credentials the keyring holds back while it is locked, on the account and on
// every connected app alike.
QString keyringLocked(); // "Account credentials are temporarily unavailable. Unlock Keychain and try again."
QString commandKey(); // "⌘"
QString microphoneSettings(); // "System Settings → Privacy & Security → Microphone"
QString soundServer(); // what "Screen Recording" grants system audio through

} // namespace velmora::PlatformWording
