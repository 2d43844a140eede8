#pragma once

#include "Models/HistoryImport/FirefliesPastCalls.h"

#include <QLocale>
#include <QString>

// What the meeting-notes picker shows, decided here so that it is tested without a window.
namespace velmora::FirefliesPickerText {

// The body of the sheet, in the order chosen: loading while busy with nothing listed, the failure
// while an error stands with nothing listed, empty, or the list.
enum class Body { loading, failure, empty, list };
Body body(bool busy, bool hasError, bool listed);

// The meeting's title, or "Untitled meeting" for an empty one.
QString displayTitle(const FirefliesPastCalls::MeetingSummary &meeting);
// "Mar 2, 2026 3:00 PM · 42 min · Ann, Bob, Cy": each part only when known; minutes rounded half
// away from zero, none for no duration, zero, or one no count of minutes can hold.
QString subtitle(const FirefliesPastCalls::MeetingSummary &meeting, const QLocale &locale = QLocale());
// The title, ". " and the subtitle.
QString accessibleName(const FirefliesPastCalls::MeetingSummary &meeting, const QLocale &locale = QLocale());

inline constexpr char16_t title[] = u"Import from Fireflies";
inline constexpr char16_t lead[] = u"Its transcript opens as a saved call — ready for Ridav Uzivu and questions.";
inline constexpr char16_t loading[] = u"Loading your Fireflies meetings…";
inline constexpr char16_t emptyLine[] = u"No Fireflies meetings loaded.";
inline constexpr char16_t emptyHint[]
    = u"Reload to fetch your recent meetings. If none appear, check that Fireflies is still connected in Settings.";
inline constexpr char16_t rowHelp[] = u"Import this meeting and open it";
inline constexpr char16_t rowHint[] = u"Imports this Fireflies meeting and opens it as a saved call";

} // namespace velmora::FirefliesPickerText
