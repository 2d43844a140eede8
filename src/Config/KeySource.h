#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace velmora {

// Where a service finds an API key: a fixed key (tests, previews) or a function asked at each
// use (the keyring cache), so a key saved or removed later is seen at once. Empty: no key.
class KeySource
{
public:
    KeySource() = default;
    KeySource(std::optional<QString> key)
        : m_fixed(std::move(key))
    { }
    KeySource(QString key)
        : m_fixed(std::move(key))
    { }
    KeySource(std::function<QString()> read)
        : m_read(std::move(read))
    { }

    // The key now; none when there is no key source.
    std::optional<QString> operator()() const
    {
        if (m_read)
            return m_read();
        return m_fixed;
    }

private:
    std::optional<QString> m_fixed;
    std::function<QString()> m_read;
};

} // namespace velmora
