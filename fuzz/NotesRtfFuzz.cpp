// The meeting notes' RTF reader over any bytes: whatever it reads must be written and read back
// to the same notes, and writing those again must give the same bytes.
#include "FuzzSupport.h"

#include "Models/NotesRtf.h"

using namespace velmora;

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const std::optional<NotesRtf::Document> read = NotesRtf::read(bytes);
    (void)NotesRtf::plainText(bytes);
    if (!read)
        return 0;
    const QByteArray written = NotesRtf::write(*read);
    const std::optional<NotesRtf::Document> again = NotesRtf::read(written);
    fuzz::require(again.has_value(), "the notes' own RTF does not read");
    fuzz::require(*again == *read, "notes change through write and read");
    fuzz::require(NotesRtf::write(*again) == written, "notes write differently once read back");
    return 0;
}
