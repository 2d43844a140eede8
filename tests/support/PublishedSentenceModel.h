#pragma once

#include "support/RequiredPeers.h"

#include <QString>

#include <optional>

namespace velmora::test {

// The app's English sentence-embedding model, fetched once per machine by the app's own installer
// (SentenceEmbeddingModel: the pinned commit, every file checked against its digest) into the
// tests' model cache. The folder it is installed in, or absent with `why` (no network). Made once
// per test program.
std::optional<QString> publishedSentenceModel(QString *why);

} // namespace velmora::test

// Sets `folder` or ends the test: a failure under CI, where the hub must serve the model, a skip
// elsewhere.
#define VELMORA_REQUIRE_SENTENCE_MODEL(folder)                                                                         \
    QString folder;                                                                                                    \
    do {                                                                                                               \
        QString why_;                                                                                                  \
        const auto found_ = ::velmora::test::publishedSentenceModel(&why_);                                            \
        if (!found_)                                                                                                   \
            VELMORA_SKIP_OR_FAIL("the sentence embedding model is not available: " << why_.toStdString());             \
        folder = *found_;                                                                                              \
    } while (false)
