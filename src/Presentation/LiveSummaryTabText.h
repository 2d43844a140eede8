#pragma once

#include "Models/AI/LiveSummaryBriefing.h"
#include "Models/AI/LiveSummaryCadence.h"

#include <QString>

#include <optional>

// The texts of the Live Summary tab and its briefing cards, decided without a window.
namespace velmora::LiveSummaryTabText {

// "Auto (match conversation)", "English", "Russian".
QString outputLanguageItemTitle(CallOutputLanguage language);
// The language menu's label: "Auto" for automatic, else the item title.
QString outputLanguageMenuTitle(CallOutputLanguage language);

// The body before the first briefing: off, manual, or waiting for speech.
QString idleText(bool enabled, LiveSummaryCadence selected);
// What a quiet pass says for the server's reason code (exact match); the cooldown reads as a wait
// for the next automatic check under refresh policy 1.
QString quietMessage(const std::optional<QString> &reason, std::optional<int> refreshPolicyVersion);
// "Showing <lens> · <language>. New settings apply on the next eligible refresh."
QString staleProfileNotice(const CallAnalysisProfile &shown);

// The recap header's "· N topic(s)", its toggle ("Show all N" / "Show less", none below four
// chapters) and the index of the first chapter shown: the last three while collapsed.
QString recapCountText(qsizetype count);
std::optional<QString> recapToggleText(qsizetype count, bool expanded);
qsizetype firstVisibleChapter(qsizetype count, bool expanded);

// The cadence menu's tooltip and the refresh button's.
QString cadenceMenuToolTip(bool enabled, LiveSummaryCadence selected);
QString manualRefreshHelp(bool canRefresh, const QString &cadenceStatus);

// Each card's one spoken label, its texts joined in order.
QString rowAccessibleLabel(const LiveSummaryItem &item);
QString actionAccessibleLabel(const LiveSummaryAction &action);
QString coachingAccessibleLabel(const LiveSummaryCoaching &coaching);
QString chapterAccessibleLabel(const LiveSummaryChapter &chapter);

} // namespace velmora::LiveSummaryTabText
