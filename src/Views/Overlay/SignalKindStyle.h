#pragma once

#include "DesignSystem/Theme.h"
#include "Models/Suggestion.h"

#include <QString>

namespace velmora {

// How a blind-spot card's kind is drawn: its symbol, its colour and the short label it carries.
struct SignalKindStyle
{
    QString symbol;
    DynamicColor color;
    QString label;

    static SignalKindStyle of(SuggestionKind kind);
};

} // namespace velmora
