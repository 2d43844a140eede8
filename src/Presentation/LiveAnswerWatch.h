#pragma once

namespace velmora {

class AppState;
class ChangeCoalescer;

// The store's live-answer fields that facades other than the answer's read through the store's
// own rules (the export offers, the dock chips). They are watched through these, defined beside the
// answer facade's reads of the same fields, so that the fields are named in one place.
namespace LiveAnswerWatch {

// The answer's text and whether it streams.
void watchText(ChangeCoalescer &changes, const AppState &store);
// The quick prompt the answer came from.
void watchPromptID(ChangeCoalescer &changes, const AppState &store);

} // namespace LiveAnswerWatch

} // namespace velmora
