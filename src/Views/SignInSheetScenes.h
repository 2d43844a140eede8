#pragma once

#include <QWidget>

#include <memory>

namespace velmora::SignInSheetScenes {

// The sign-in sheet: a returning user's first step with every method offered, the code sent,
// a wrong code, a first-time user's password flow, a long server refusal cut to one line, an SMS
// code sent to a number typed with spaces, and the sheet opened during a call.
std::unique_ptr<QWidget> codeEntry();
std::unique_ptr<QWidget> codeSent();
std::unique_ptr<QWidget> wrongCode();
std::unique_ptr<QWidget> newPassword();
std::unique_ptr<QWidget> serverError();
std::unique_ptr<QWidget> phoneCodeSent();
std::unique_ptr<QWidget> duringCall();

} // namespace velmora::SignInSheetScenes
