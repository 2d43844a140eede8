#pragma once

#include <QString>

#include <optional>

namespace velmora {
struct SavedFollowUp;
}

namespace velmora::FollowUpDraft {

// A follow-up e-mail ready to send: no recipient, only what the call agreed.
struct Draft
{
    QString subject;
    QString body;

    bool operator==(const Draft &) const = default;
};

// The e-mail for a call's follow-up, or none when there is no follow-up or it has no action
// items. `title` and `goal` are the meeting's, either may be blank.
std::optional<Draft> compose(const QString &title, const QString &goal, const std::optional<SavedFollowUp> &followUp);

} // namespace velmora::FollowUpDraft
