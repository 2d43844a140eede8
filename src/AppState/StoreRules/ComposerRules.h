#pragma once

// The ask composer's text as the store's dictation reads and extends it.

#include <QString>

#include <functional>

namespace velmora::appstate {

// The composer's text as dictation reads and extends it.
struct ComposerText
{
    std::function<QString()> get;
    std::function<void(const QString &)> set;
};
// The composer's trimmed text, a space and `text`; just `text` when the composer is blank.
void appendToComposer(const QString &text, const ComposerText &composer);

} // namespace velmora::appstate
