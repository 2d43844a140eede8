// The cloud transcription stream's received messages: any bytes give events that make sense, with
// speakers only when labelling is on.
#include "FuzzSupport.h"

#include "Integrations/DeepgramStreamer.h"

using namespace velmora;

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says whether speakers are labelled, the rest is the message.
    const bool diarize = data[0] & 1;
    const QByteArray message = fuzz::bytesOf(data + 1, size - 1);
    const QList<DeepgramEvent> events = DeepgramStreamer::parseMessage(message, diarize);
    for (const DeepgramEvent &event : events) {
        switch (event.kind) {
        case DeepgramEvent::Kind::interim:
        case DeepgramEvent::Kind::result:
            fuzz::require(!event.text.isEmpty(), "an event without text");
            break;
        case DeepgramEvent::Kind::clearInterim:
            fuzz::require(event.text.isEmpty(), "a clearing event with text");
            break;
        }
        fuzz::require(diarize || !event.speaker, "a speaker while labelling is off");
    }
    return 0;
}
