#pragma once

#include "ConnectorReadContext.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The GA4 report a call may read from the analytics connector: which names it accepts, how they
// are labelled, and what is wrong with a selection.
namespace GoogleAnalyticsReport {

using Selection = ConnectorReadContext::AnalyticsReport;

// The accepted API names, in the order they are offered.
const QStringList &metrics();
const QStringList &dimensions();
// "Active users" for activeUsers; a name without a label as it is.
QString displayName(const QString &apiName);
// The first problem of the selection as a user text; none when it is valid.
std::optional<QString> validationError(const Selection &selection);
// The start date, " – " and the end date.
QString reportingWindow(const Selection &selection);

} // namespace GoogleAnalyticsReport

} // namespace velmora
