#include "MeetingTab.h"

using namespace Qt::StringLiterals;

namespace velmora::MeetingTabs {

QList<MeetingTab> all()
{
    return { MeetingTab::notes, MeetingTab::transcript, MeetingTab::summary };
}

QString rawValue(MeetingTab tab)
{
    switch (tab) {
    case MeetingTab::notes:
        return u"notes"_s;
    case MeetingTab::transcript:
        return u"transcript"_s;
    case MeetingTab::summary:
        return u"summary"_s;
    }
    return {};
}

std::optional<MeetingTab> fromRawValue(const QString &raw)
{
    for (const MeetingTab tab : all()) {
        if (rawValue(tab) == raw)
            return tab;
    }
    return std::nullopt;
}

QString title(MeetingTab tab)
{
    switch (tab) {
    case MeetingTab::notes:
        return u"Notes"_s;
    case MeetingTab::transcript:
        return u"Transcript"_s;
    case MeetingTab::summary:
        return u"Live Summary"_s;
    }
    return {};
}

QString identifier(MeetingTab tab)
{
    return u"meeting.tab."_s + rawValue(tab);
}

} // namespace velmora::MeetingTabs
