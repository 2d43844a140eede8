#pragma once

#include "Config/ConfigEnvironment.h"

#include <QString>
#include <QUrl>

#include <optional>

// What the speech callers of the backend share: one root, one bearer rule, one error member.
namespace velmora::BackendEndpoints {

inline constexpr char deepgramTokenPath[] = "/api/transcription/deepgram-token";
inline constexpr char transcribePath[] = "/api/transcribe";
inline constexpr char diarizePath[] = "/api/diarize";

// Config::backendBaseURL trimmed, with one trailing "/" removed; absent when it is empty (the
// build has no backend).
std::optional<QString> root(const Config::Environment &environment = Config::Environment::current());

// The root followed by `path`; absent when that does not form a URL with a scheme and a host.
std::optional<QUrl> endpoint(const QString &root, const char *path);

// "Bearer " followed by the token.
QByteArray bearer(const QString &token);

} // namespace velmora::BackendEndpoints
