#pragma once

#include <QString>

namespace velmora {

// A quick prompt being created or edited in the prompt sheet.
struct PromptDraft
{
    QString id;
    QString icon;
    QString title;
    QString prompt;
    bool isNew = false;

    bool operator==(const PromptDraft &) const = default;

    // A prompt with something to send, white space and line breaks aside; icon and title may be empty.
    bool canSave() const;
};

} // namespace velmora
