#pragma once

#include "Presentation/EngineFacade.h"

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

class UserDefaults;

namespace Config {
struct HardwareProfile;
}

// What the Transcription settings page shows, decided from plain values: the words of its
// rows, the recommended-model offer, the vocabulary's captions and the speech pack's status.
namespace TranscriptionSettingsRules {

// --- Engine cards ---
// The short word beside a route that cannot be picked, and its tooltip; empty while it can.
// Cloud captions come through the backend: a build without one can't offer them, signed in or not.
QString engineStatusText(EngineOption::Engine engine, bool hasAccountSession, bool backendAvailable);
QString engineStatusHelp(EngineOption::Engine engine, bool hasAccountSession, bool backendAvailable);
// "<title> transcription engine".
QString engineAccessibleName(EngineOption::Engine engine);

// --- Language and on-device model ---
// The label of a stored language code; the code itself when it is not offered.
QString languageLabel(const QString &code);
// The stored language as the page seeds it: "multi" when absent or empty.
QString storedLanguage(const UserDefaults &defaults);
// The caption under the model picker; none for an id that is not an option.
std::optional<QString> modelCaption(const QString &modelID);
// The model the picker starts at, read without writing anything: the stored id (the earlier
// "large-v3" read as the large model) when it is an option, else the build's own model, else
// the recommendation for this machine.
QString shownLocalModel(const UserDefaults &defaults, const QString &buildDefault, const QString &recommended);
// The model to offer for a "base" saved before provenance was kept: the recommendation, when the
// provenance is unknown, the picker shows "base" and the recommendation differs; else none.
std::optional<QString> recommendedLegacyModel(
    bool provenanceUnknown, const QString &shownModel, const QString &recommended);
// "<name> suits this computer" and "Use <name>", the name being the option's title (or the id).
QString recommendedModelLine(const QString &modelID);
QString useRecommendedModelTitle(const QString &modelID);
// The "Your own model" row: its line (the chosen path, or that none is chosen), the help under
// it (what it takes, and that it applies from the next recording), and the picker's caption while
// one is chosen, in place of the model's.
QString ownModelLine(const QString &path);
QString ownModelHelp();
QString ownModelInUse();
// The row's line while the chosen path is checked: "Checking “<path>”…".
QString ownModelChecking(const QString &path);
// What a choice of the picker says of `machine` where it falls short of what the choice needs
// (LocalWhisperModel::fit): the need against what the machine has, then what it costs there (the
// threads it decodes on and whether it keeps up, the memory its model takes); none where it falls
// short of nothing.
std::optional<QString> modelFitNote(const QString &modelID, const Config::HardwareProfile &machine);

// --- Custom vocabulary ---
// "N terms active" for the stored text; none while the editor is empty.
std::optional<QString> termCountText(const QString &vocabulary);
// What the term list leaves out of the typed text, as a warning: pieces longer than 80
// characters, and terms past the 200th; none when it uses every piece.
std::optional<QString> vocabularyNotice(const QString &vocabulary);
// Both captions of the editor from one walk over the text.
struct VocabularySummary
{
    std::optional<QString> count;
    std::optional<QString> notice;
};
// `keys`, when given, holds the lower-cased forms of the last walk's terms and is left holding
// this walk's, so that an editor re-walking its text on each keystroke maps only the changed term.
VocabularySummary vocabularySummary(const QString &vocabulary, QHash<QString, QString> *keys = nullptr);
// "Reads up to 3 bounded app excerpts, then ranks locally extracted candidates with <model>. No
// call transcript is sent."
QString costCaption(const QString &modelLabel);
enum class SuggestionStatus { unavailable, failed, idle, loading, ready, empty };
// The status line: the store's message when set; else the unavailable or failed text; the
// empty text; none for idle, loading and ready.
std::optional<QString> suggestionStatusText(
    SuggestionStatus status, const QString &statusText, const std::optional<QString> &message);
// Drawn in the danger colour (unavailable, failed) rather than the tertiary ink.
bool suggestionStatusIsFailure(SuggestionStatus status);
// The reason, then " · " and the sources joined with ", " when there are any.
QString suggestionDetail(const QString &reason, const QStringList &sources);
// "2 sources · 1840 input tokens · cached".
QString metricsCaption(int sourceCount, int estimatedInputTokens, bool cached);

// --- Local speech pack ---
enum class PackState { downloading, failed, missing, ready };
// Why a switched-on feature does not run yet; none while downloading or ready, or both off.
// With no pack this build can download there is nothing below to fetch: no warning.
std::optional<QString> inertWarning(bool russianEnabled, bool speakersEnabled, PackState state, bool downloadable);
// The note under the local speech and speaker switches: what speaker labels need, or, when this
// build has no pack to download, that they are not available and why.
QString localSpeakersNote(bool downloadable);
// The note under the on-device models on what English calls use: the Granite engine once its
// models are in, or, when the build's catalogue names no published model, that it is not
// available.
QString graniteNote(bool published);
// "Downloading local models…", or "Verifying local models…" once the progress reaches 1.
QString downloadTitle(double progress);
// The progress as a whole percentage in `locale` ("42 %" style of the locale).
QString downloadPercent(double progress, const QLocale &locale = QLocale());

} // namespace TranscriptionSettingsRules

} // namespace velmora
