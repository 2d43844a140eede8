#pragma once

#include <QLoggingCategory>
#include <QString>

namespace velmora {

// The app's log categories, one per area, all under the subsystem "ai.kestrom.velmora"
// (category names "ai.kestrom.velmora.<category>"), so that a support engineer can filter the
// app's log by area. Each is created once on first use, lives for the process and is safe to use
// from any thread. Debug lines are off unless enabled with QT_LOGGING_RULES; info and above are on.
//
//   qCWarning(Log::keychain).nospace() << "event=read_failed status=" << status;
//   qCInfo(Log::network, "event=sign_in email=%s", qUtf8Printable(Log::privateValue(email)));
//
// Every interpolated value is either public (written as is) or private: a private value (tokens,
// e-mail addresses, names, account ids, user text) is written only through `privateValue`.
namespace Log {

// "ai.kestrom.velmora"
QString subsystem();

Q_DECLARE_LOGGING_CATEGORY(general) // "general"
Q_DECLARE_LOGGING_CATEGORY(audio) // "audio"
Q_DECLARE_LOGGING_CATEGORY(transcribe) // "transcription"
Q_DECLARE_LOGGING_CATEGORY(network) // "network"
Q_DECLARE_LOGGING_CATEGORY(keychain) // "keychain" (the keychain store only)
Q_DECLARE_LOGGING_CATEGORY(notify) // "notifications"

// The form a private value takes in a log line: "<private:" + a 12-hex-digit keyed SHA-256 digest
// + ">". The key is random per process, so equal values correlate within one run's log, and a
// guessable value (an e-mail address) cannot be confirmed from the log by hashing guesses.
QString privateValue(const QString &value);
QString privateValue(const QByteArray &value);

} // namespace Log

} // namespace velmora
