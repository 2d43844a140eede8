#pragma once

// The choices the settings facade derives from several settings, the build-time values, the
// account session and the machine, decided afresh at every read. Included by Config.h.

#include "ConfigEnvironment.h"
#include "LLMModel.h"
#include "LocalWhisperModel.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Platform/Settings/UserDefaults.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace velmora::Config {

// --- Transcription route ---------------------------------------------------------------------

// Whether a route can run now: local always; server and deepgram with a backend and an account
// session; whisper never. The withheld set is not consulted.
bool engineAvailable(TranscriptionEngine engine, const Environment &environment = Environment::current());
// The route for a machine when the settings give none: local with 16 GB or more, or on a capable
// machine with 8 GB or more; else server when `isAvailable` accepts it, else local.
TranscriptionEngine hardwareDefaultEngine(
    const std::function<bool(TranscriptionEngine)> &isAvailable, bool isAppleSilicon, double memoryGB);
// The route in force: the stored one while it can run (even when withheld from selection), else
// the build's default route unless withheld, else the hardware default.
TranscriptionEngine transcriptionEngineValue(
    const UserDefaults &defaults, const Environment &environment = Environment::current());
// Stores the raw value under "transcription.engine".
void setTranscriptionEngineValue(TranscriptionEngine engine, UserDefaults &defaults);

// --- On-device model -------------------------------------------------------------------------

// The stored provenance when it is one of the four raw values; else user when
// "transcription.localModelUserChosen" reads true, else legacyUnknown.
LocalWhisperModelProvenance localModelSelectionProvenance(const UserDefaults &defaults);
// The on-device Whisper model. Moves an automatic or legacy large model down when the machine no
// longer recommends it and an automatic "base" saved before the migration up once, writing the
// local model settings as it does; every other saved choice is kept.
QString localWhisperModel(UserDefaults &defaults, const Environment &environment = Environment::current());

// --- Transcription languages -----------------------------------------------------------------

struct TranscriptionLanguageOption
{
    QString code;
    QString label;
    friend bool operator==(const TranscriptionLanguageOption &, const TranscriptionLanguageOption &) = default;
};
// The fixed choices in order: "multi" (Auto, automatic detection), then en, ru, es, fr, de, pt,
// it, nl, hi, ja.
const QList<TranscriptionLanguageOption> &transcriptionLanguageOptions();
// Every code of the options except "multi"; built once.
const QSet<QString> &automaticTranscriptionLanguageCodes();

// --- Language model --------------------------------------------------------------------------

// "auto", "auto:<provider>", "council:us", "council:cn", "orchestrate:<level>" or a catalogue id,
// from "llm.selectedProvider" and "llm.selectedVersion".
QString selectedModelID(const UserDefaults &defaults);
// Stores an id of the forms above; an id that is none of them and no catalogue model's id writes
// nothing. Whether anything was written.
bool setSelectedModelID(const QString &id, UserDefaults &defaults);
// The model the selection stands for: the auto pseudo-model for the routed forms, the catalogue
// model when its provider is configured, else the catalogue's default model.
LLMModel selectedModel(const UserDefaults &defaults, const Environment &environment = Environment::current());
// The model value sent with a request: the selected model's id, label and vision flag, the
// provider of an "auto:<provider>" selection, no context size, and the selection id.
LLMModel selectedRequestModel(const UserDefaults &defaults, const Environment &environment = Environment::current());
// The built-in council panel (comma-separated provider/model pairs).
QString builtInEnsemblePanel();
// The build's panel trimmed; blank gives the built-in one.
QString ensemblePanel(const Environment &environment = Environment::current());

// --- Endpoints -------------------------------------------------------------------------------

// The backend's public https address, the public MCP address's fallback.
QString builtInBackendURL();
// The normalisation of a BACKEND_URL value: trimmed; empty, "off", "none", "direct" or "local"
// (any case) give "" (no backend); an http(s) URL is kept as it is (its scheme in lower case),
// except that one which is not https (loopback http aside), has no host or carries user info is a
// configuration error: "" and a warning; so is any other text, which the configure step refuses.
QString normalizedBackendURL(const QString &buildValue);
// The normalised backend base URL of this build; empty means no backend.
QString backendBaseURL(const Environment &environment = Environment::current());
// Language-model calls go through the backend: LLM_GATEWAY is "backend" (any case) and a
// backend is configured.
bool llmViaBackend(const Environment &environment = Environment::current());
// The URL of an API path ("models", "chat/completions") on the local model server at `base`
// (absent: the setting): trailing "/" and one "/v1" removed, "http://" added when there is no
// scheme, then "/v1/" and the path; the loopback server when that is no valid URL.
QUrl lmStudioURL(const QString &path, const std::optional<QString> &base, const UserDefaults &defaults);
// The same at a given address, which reads no setting.
QUrl lmStudioURL(const QString &path, const QString &base);
// The URL's host is an address of 127.0.0.0/8, localhost or ::1 (any case); false when it has no
// host, so an address written without a scheme is never loopback.
bool isLoopback(const QString &url);
// Of a lower-cased host: localhost, 127.0.0.1, ::1, 0.0.0.0, or a name under .localhost or .local.
bool isLoopbackHost(const QString &host);
// The user's remote MCP endpoint shown for outside AI clients: the backend URL when it is https
// on a host that is not local (one trailing "/" removed), else the built-in URL; then "/mcp".
QString publicMCPURL(const QString &backend);

// --- Analytics -------------------------------------------------------------------------------

// The user id analytics may carry: with consent, without opt-out, the id trimmed when it matches
// ^[A-Za-z0-9._-]{1,64}$; none otherwise.
std::optional<QString> analyticsUserID(bool consent, bool optOut, const std::optional<QString> &sessionUserID);
// With "analytics.thirdPartyConsent", "funnel.optOut" and the cached account session's user id.
std::optional<QString> analyticsUserID(
    const UserDefaults &defaults, const Environment &environment = Environment::current());

} // namespace velmora::Config
