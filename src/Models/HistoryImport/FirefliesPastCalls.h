#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace velmora {

// Past meetings of the meeting-notes service: the utterance every transcript import is made of,
// and the test the transcript readers apply to a would-be speaker name.
struct FirefliesPastCalls
{
    struct Utterance
    {
        std::optional<QString> speaker {};
        QString text {};
        double offsetSeconds = 0; // from the start of the meeting

        bool operator==(const Utterance &) const = default;
    };

    // One to three words split at spaces, at most 40 characters in all, each word beginning with
    // an upper-case letter or a number character.
    static bool looksLikeSpeakerName(QStringView name);
};

} // namespace velmora
