// A defaults file: decode, write what was read, decode again; both reads must agree, unreadable
// entries included.
#include "FuzzSupport.h"

#include "Platform/Settings/UserDefaultsFile.h"

using namespace velmora;

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    const std::optional<UserDefaultsFile::Contents> first = UserDefaultsFile::decode(fuzz::bytesOf(data, size));
    if (!first)
        return 0;
    const QByteArray bytes = UserDefaultsFile::encode(*first);
    const std::optional<UserDefaultsFile::Contents> second = UserDefaultsFile::decode(bytes);
    fuzz::require(second.has_value(), "a defaults file's own text does not decode");
    fuzz::require(*second == *first, "a defaults file changes through write and read");
    return 0;
}
