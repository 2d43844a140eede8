#pragma once

#include <QString>

#include <optional>

namespace velmora {

// The rhetoric watch's request and its reply reader: one sentence naming the most important
// self-contradiction, unsupported claim or logical gap of the recent discussion, or NONE.
namespace RhetoricWatch {

// The longest note kept, in characters.
inline constexpr qsizetype noteCharacters = 240;

QString systemPrompt();
QString userPrompt(const QString &transcript);
// The note of a reply: trimmed of white space and of the quotes, backticks and full stops around
// it, cut to its first 240 characters; none for NONE (in any case, with or without a following
// remark) or nothing at all.
std::optional<QString> parse(const QString &reply);

} // namespace RhetoricWatch

} // namespace velmora
