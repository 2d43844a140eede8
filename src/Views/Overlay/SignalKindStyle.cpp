#include "Views/Overlay/SignalKindStyle.h"

namespace velmora {

using namespace Qt::StringLiterals;

SignalKindStyle SignalKindStyle::of(SuggestionKind kind)
{
    switch (kind.value) {
    case SuggestionKind::question:
        return { u"questionmark.bubble"_s, Theme::accent400, u"Ask"_s };
    case SuggestionKind::risk:
        return { u"exclamationmark.triangle"_s, Theme::accent700, u"Risk"_s };
    case SuggestionKind::missingInfo:
        return { u"magnifyingglass"_s, Theme::accent, u"Missing"_s };
    case SuggestionKind::advice:
        return { u"lightbulb"_s, Theme::accent600, u"Advice"_s };
    case SuggestionKind::hypothesis:
        return { u"binoculars.fill"_s, Theme::accent800, u"Hunch"_s };
    }
    return { u"questionmark.bubble"_s, Theme::accent400, u"Ask"_s };
}

} // namespace velmora
