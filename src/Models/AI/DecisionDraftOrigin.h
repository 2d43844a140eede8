#pragma once

namespace velmora {

// Where the draft a decision review opens on came from: the model's record, or why it is blank.
enum class DecisionDraftOrigin {
    drafted, // the model's decision record
    noTranscript, // there was nothing to read, so nothing was sent
    nothingFound, // the model read the call and found no decision
    unreadableReply, // the model's reply could not be read as a decision record
};

} // namespace velmora
