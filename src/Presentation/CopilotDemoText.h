#pragma once

#include "Presentation/HeadsUpWatch.h"

#include <QString>

#include <chrono>

namespace velmora {

// What the tour's example copilot panes (blind spots, chat, a past call, a decision) read and
// when their parts arrive, decided here so it is tested without a window.
namespace CopilotDemoText {

// The reveal schedule, each step after the one before it, from the moment the pane is shown.
inline constexpr std::chrono::milliseconds firstCardAfter { 1000 };
inline constexpr std::chrono::milliseconds secondCardAfter { 1800 };
inline constexpr std::chrono::milliseconds answerAfter { 1100 };
inline constexpr int cardCount = 2;

// A pane shows its final state at once when it is at rest or motion is off either way.
bool isStatic(bool atRest, bool tourMotion, bool reduceMotion);
// How many example cards show: all of them when static, else as many as have landed.
int shownCards(bool isStatic, int landed);
bool isScanning(int shownCards);
HeadsUpWatch::Indicator indicator(bool scanning);
// "Scanning now" or "Watching this call".
QString status(bool scanning);

// "Source: “" + the quote + "”", the quote verbatim.
QString sourceLine(const QString &quote);
// "Owner: " + the owner.
QString ownerLine(const QString &owner);

inline constexpr QStringView example = u"Example";
inline constexpr QStringView blindSpotLabel = u"Blind spot";
inline constexpr QStringView chatHeader = u"You asked";
inline constexpr QStringView answerLabel = u"Copilot";
inline constexpr QStringView answerDetail = u"answers with evidence";
inline constexpr QStringView reading = u"Reading the transcript\u2026";
inline constexpr QStringView pastCallsHeader = u"Past calls";
inline constexpr QStringView inContext = u"In AI context";
inline constexpr QStringView decisionLabel = u"Decision";

inline constexpr QStringView blindSpotsAccessibleName = u"Example ridav uzivu";
inline constexpr QStringView chatAccessibleName = u"Example question and answer";
QString blindSpotAccessibleName(const QString &title);
QString pastCallAccessibleName(const QString &title);
QString decisionAccessibleName(const QString &text);

} // namespace CopilotDemoText

} // namespace velmora
