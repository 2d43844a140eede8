#pragma once

#include "EngineFacade.h"

#include <QString>

namespace velmora {

// The words of the transcription route picker: what each route is called, what its row says
// when it can or cannot be picked, and the summary button's label, name and tooltip.
namespace RecognitionText {

using Engine = EngineOption::Engine;

// The route's stored name ("local", "deepgram", …): the end of its row's identifier.
QString rawValue(Engine engine);
// The short name in the summary: "This computer", "Brindove", "Cloud", "OpenAI key".
QString routeName(Engine engine);
// The row's title; the name every engine message uses.
QString rowTitle(Engine engine);
// The row's tooltip while the route can be picked.
QString availableHelp(Engine engine);
// Why the route cannot be picked; the cloud's reason depends on whether an account session is held.
QString unavailableReason(Engine engine, bool hasAccountSession);

QString summaryText(Engine engine);
QString summaryAccessibleName(Engine engine);
// Names the on-device model when there is one (`activeModelTitle` not empty), the route otherwise.
QString summaryHelp(Engine engine, const QString &activeModelTitle);
// The label of a step to another on-device model.
QString stepTitle(const QString &targetTitle);

} // namespace RecognitionText

} // namespace velmora
