#pragma once

// Answer rules that read no store state: failure texts, the structured buttons' footer and the
// link of a filed action.

#include "Config/ConfigEnvironment.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <optional>

namespace velmora::appstate {

// The failure line of an assistant request; outages of the backend route say so plainly.
QString explain(
    const std::exception_ptr &error, const Config::Environment &environment = Config::Environment::current());
// The decision log's reply when it found no decision in the `readCharacters` it read.
QString logDecisionNothingFoundMessage(qsizetype readCharacters);
// The HTTP status of a model request's failure; none for any other failure.
std::optional<int> diagnosticHTTPStatus(const std::exception_ptr &error);
// The line under a published artefact: validated, validated after the repair, or how many
// details were downgraded.
QString validationFooter(bool repaired, int downgraded);
// The first piece of `text` that is a valid https URL (JSON-escaped slashes undone).
std::optional<QUrl> firstHTTPSURL(const QString &text);
// How long the model's clarification assessment may take; past it the question runs without
// questions.
inline constexpr std::chrono::seconds clarificationAssessmentTimeout { 10 };

} // namespace velmora::appstate
