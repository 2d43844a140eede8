#pragma once

#include <QString>

#include <optional>

namespace velmora {

// The facilitation watch's request and its reply reader: one sentence naming the most important
// facilitation problem happening now (drift from the goal, a loop, an unresolved decision, a
// skipped agenda item, a low-value tangent), or NONE.
namespace FacilitationWatch {

QString systemPrompt();
// The goal (or "(no explicit goal set)") and the recent transcript.
QString userPrompt(const QString &goal, const QString &transcript);
// The rhetoric watch's reader: the two watches' replies read alike.
std::optional<QString> parse(const QString &reply);

} // namespace FacilitationWatch

} // namespace velmora
