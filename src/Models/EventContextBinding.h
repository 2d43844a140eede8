#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// A preparation saved for one calendar meeting: the context set made for it, and whether the set
// applies by itself when the meeting's call comes up.
struct EventContextBinding
{
    QUuid id;
    QString eventID; // the meeting's id
    QString eventTitle;
    QDateTime start; // the meeting's start when the context was prepared
    QUuid contextSetID;
    bool autoApply = false;
    QDateTime preparedAt;

    bool operator==(const EventContextBinding &) const = default;
};

namespace EventPrepMatcher {

// What the home screen offers of prepared context: a binding whose meeting is starting or under
// way (ready), whose meeting moved (staleMoved) or left the calendar (staleMissing); or nothing.
struct Offer
{
    enum class Kind { ready, staleMoved, staleMissing, none };
    Kind kind = Kind::none;
    std::optional<EventContextBinding> binding; // set unless kind is none

    bool operator==(const Offer &) const = default;
};

} // namespace EventPrepMatcher

} // namespace velmora
