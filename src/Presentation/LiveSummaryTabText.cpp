#include "Presentation/LiveSummaryTabText.h"

using namespace Qt::StringLiterals;

namespace velmora::LiveSummaryTabText {

QString outputLanguageItemTitle(CallOutputLanguage language)
{
    switch (language.value) {
    case CallOutputLanguage::automatic:
        break;
    case CallOutputLanguage::english:
        return u"English"_s;
    case CallOutputLanguage::russian:
        return u"Russian"_s;
    }
    return u"Auto (match conversation)"_s;
}

QString outputLanguageMenuTitle(CallOutputLanguage language)
{
    return language == CallOutputLanguage::automatic ? u"Auto"_s : outputLanguageItemTitle(language);
}

QString idleText(bool enabled, LiveSummaryCadence selected)
{
    if (!enabled)
        return u"Live Summary is off. Turn it on in AI Settings when you want cloud briefings."_s;
    if (selected == LiveSummaryCadence::manual)
        return u"Live Summary is set to Manual. Once there is new speech, use Refresh now."_s;
    return u"The briefing starts once there is enough new speech. It stays quiet when nothing changed."_s;
}

QString quietMessage(const std::optional<QString> &reason, std::optional<int> refreshPolicyVersion)
{
    static const std::pair<QString, QString> texts[] = {
        { u"no-new-speech"_s, u"No new speech to check yet."_s },
        { u"unchanged-transcript"_s, u"No new speech to check yet."_s },
        { u"no-goal"_s,
            u"This server still asks for a goal before it briefs. Add one in the Copilot to brief now; the current "
            "server needs none."_s },
        { u"no-speech"_s, u"No speech captured yet."_s },
        { u"cadence-cooldown"_s, u"Cooling down. The footer shows when another check is available."_s },
    };
    if (reason == u"cadence-cooldown"_s && refreshPolicyVersion == 1)
        return u"Waiting for the next automatic check."_s;
    if (reason)
        for (const auto &[code, text] : texts)
            if (code == *reason)
                return text;
    return u"Nothing new that bears on your goal."_s;
}

QString staleProfileNotice(const CallAnalysisProfile &shown)
{
    return u"Showing "_s + shown.displaySummary() + u". New settings apply on the next eligible refresh."_s;
}

QString recapCountText(qsizetype count)
{
    return u"· "_s + QString::number(count) + (count == 1 ? u" topic"_s : u" topics"_s);
}

std::optional<QString> recapToggleText(qsizetype count, bool expanded)
{
    if (count < 4)
        return std::nullopt;
    return expanded ? u"Show less"_s : u"Show all "_s + QString::number(count);
}

qsizetype firstVisibleChapter(qsizetype count, bool expanded)
{
    return expanded ? 0 : std::max<qsizetype>(0, count - 3);
}

QString cadenceMenuToolTip(bool enabled, LiveSummaryCadence selected)
{
    return enabled ? selected.consequence() : u"Turn on Live Summary in AI Settings"_s;
}

QString manualRefreshHelp(bool canRefresh, const QString &cadenceStatus)
{
    return canRefresh ? u"Ask for a briefing now"_s : cadenceStatus;
}

QString rowAccessibleLabel(const LiveSummaryItem &item)
{
    return item.text + u". Heard: "_s + item.quote;
}

QString actionAccessibleLabel(const LiveSummaryAction &action)
{
    return u"Your next move. "_s + action.text + u". "_s + action.rationale + u". Heard: "_s + action.quote;
}

QString coachingAccessibleLabel(const LiveSummaryCoaching &coaching)
{
    return u"Coaching for you only. "_s + coaching.text + u". "_s + coaching.rationale + u". Heard: "_s
        + coaching.quote;
}

QString chapterAccessibleLabel(const LiveSummaryChapter &chapter)
{
    return chapter.title + u". "_s + chapter.gist + u". Heard: "_s + chapter.quote;
}

} // namespace velmora::LiveSummaryTabText
