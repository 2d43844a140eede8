#pragma once

#include <QStringView>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace velmora::LinkScan {

// The next `ascii` unit at or after `from`, or -1. The search runs over the bytes of the text,
// where a C library search is fastest; a byte that is half of another unit is passed over.
inline qsizetype nextASCII(QStringView text, qsizetype from, char ascii)
{
    const char *const bytes = reinterpret_cast<const char *>(text.utf16());
    const std::size_t size = std::size_t(text.size()) * sizeof(char16_t);
    for (std::size_t at = std::size_t(from) * sizeof(char16_t); at < size;) {
        const void *found = std::memchr(bytes + at, ascii, size - at);
        if (!found)
            return -1;
        const std::size_t offset = std::size_t(static_cast<const char *>(found) - bytes);
        const qsizetype unit = qsizetype(offset / sizeof(char16_t));
        if (text[unit] == QLatin1Char(ascii))
            return unit;
        at = offset + 1;
    }
    return -1;
}

// The texts seen so far, kept as views of text that outlives the set. Open addressing in one block
// of slots: a scan's first sightings cost no allocation each.
class SeenTexts
{
public:
    // Whether `text` was not seen before; it is seen from now on.
    bool insert(std::u16string_view text)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            grow();
        const bool added = place(m_slots, hashOf(text), text);
        m_used += added ? 1 : 0;
        return added;
    }

private:
    struct Slot
    {
        std::uint64_t hash = 0;
        const char16_t *data = nullptr;
        std::size_t size = 0;
    };

    static std::uint64_t hashOf(std::u16string_view text)
    {
        // Eight units a step in two lanes that the processor multiplies side by side.
        std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
        std::uint64_t other = 0x632BE59BD9B4E019ull;
        std::size_t at = 0;
        for (; at + 8 <= text.size(); at += 8) {
            std::uint64_t words[2];
            std::memcpy(words, text.data() + at, sizeof words);
            hash = (hash ^ words[0]) * 0xFF51AFD7ED558CCDull;
            other = (other ^ words[1]) * 0xC4CEB9FE1A85EC53ull;
            hash ^= hash >> 32;
            other ^= other >> 29;
        }
        hash ^= other * 0x9FB21C651E98DF25ull;
        for (; at < text.size(); ++at)
            hash = (hash ^ text[at]) * 0xC4CEB9FE1A85EC53ull;
        // Every bit of the input reaches the low bits that pick the slot.
        hash ^= hash >> 33;
        hash *= 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 33;
        hash *= 0xC4CEB9FE1A85EC53ull;
        hash ^= hash >> 33;
        return hash | 1; // never the empty slot's zero
    }

    static bool place(std::vector<Slot> &slots, std::uint64_t hash, std::u16string_view text)
    {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = std::size_t(hash) & mask;; at = (at + 1) & mask) {
            Slot &slot = slots[at];
            if (slot.hash == 0) {
                slot = Slot { hash, text.data(), text.size() };
                return true;
            }
            if (slot.hash == hash && std::u16string_view(slot.data, slot.size) == text)
                return false;
        }
    }

    void grow()
    {
        std::vector<Slot> slots(m_slots.empty() ? 256 : m_slots.size() * 2);
        const std::size_t mask = slots.size() - 1;
        // The texts are distinct: each goes to the first free slot from its kept hash.
        for (const Slot &slot : m_slots) {
            if (slot.hash == 0)
                continue;
            std::size_t at = std::size_t(slot.hash) & mask;
            while (slots[at].hash != 0)
                at = (at + 1) & mask;
            slots[at] = slot;
        }
        m_slots = std::move(slots);
    }

    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
};

} // namespace velmora::LinkScan
