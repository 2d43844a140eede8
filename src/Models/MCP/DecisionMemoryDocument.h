#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

struct SavedSessionSummary;

// The one JSON text the local decision-memory server serves: for one account owner, the action
// items and open questions its saved calls left, every text from a call wrapped as untrusted
// data under a reading contract. Compact, keys in ascending order, UTF-8. Pure; safe from any
// thread.
namespace DecisionMemoryDocument {

inline constexpr auto schema = "brindove.decision-memory.v2";
// What a reader gets should encoding ever fail; it has no "rule".
extern const QByteArray fallback;

// Appends UTF-8 text as the contents of a JSON string: quotes, backslashes and control
// characters escaped (line feed, carriage return and tab by their short names, backspace and form
// feed too when asked, the others as \u00XX), every other byte as it stands.
void appendEscaped(QByteArray &out, QByteArrayView utf8, bool namesBackspaceAndFormFeed);

// The owner trimmed of white space and line breaks when it is "account:" and at least one more
// character; nothing otherwise.
std::optional<QString> validOwner(const std::optional<QString> &ownerID);

// The document of the calls the owner may see, given newest first (the deletion ledger already
// applied). Calls with neither an action item nor an open question get no record; nothing is
// trimmed, cut or filtered inside a text.
QByteArray encode(const QList<const SavedSessionSummary *> &authorizedCalls);
// Appends that document as the contents of a JSON string, as appendEscaped would append
// encode()'s bytes, written in one pass: its bytes are valid UTF-8 and hold no control character.
void appendAsText(QByteArray &out, const QList<const SavedSessionSummary *> &authorizedCalls);

} // namespace DecisionMemoryDocument

} // namespace velmora
