#pragma once

#include <QString>

namespace velmora::TranscriptionRemedy {

// What the user can do about a transcription route that failed, naming only what this build can
// offer: for the on-device route a retry and another on-device model, and a cloud engine only
// where one can be chosen now; for a cloud route the connection or the on-device engine. One
// sentence, capitalised.
QString advice(bool onDevice, bool cloudAvailable);

// The same advice as it continues a sentence after a dash: its first letter lower case.
QString adviceAfterDash(bool onDevice, bool cloudAvailable);

} // namespace velmora::TranscriptionRemedy
