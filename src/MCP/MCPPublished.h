#pragma once

#include <QProperty>

#include <utility>

namespace velmora {

class MCPConnectionManager;
class MCPConnectionFixture;

// A value the connection manager publishes: anyone reads it and follows its changes, only the
// manager's own operations (and the one test and gallery fixture) write it.
template<typename T> class MCPPublished final
{
public:
    using parameter_type = typename QProperty<T>::parameter_type;

    MCPPublished() = default;
    explicit MCPPublished(parameter_type initialValue)
        : m_property(initialValue)
    { }
    Q_DISABLE_COPY_MOVE(MCPPublished)

    parameter_type value() const { return m_property.value(); }
    operator parameter_type() const { return m_property.value(); }
    // For the containers: reads their members in place.
    const T *operator->() const { return &m_property.value(); }

    template<typename Functor> QPropertyChangeHandler<Functor> onValueChanged(Functor f) const
    {
        return QPropertyChangeHandler<Functor>(m_property, std::move(f));
    }
    template<typename Functor> QPropertyNotifier addNotifier(Functor f) const
    {
        return QPropertyNotifier(m_property, std::move(f));
    }

private:
    friend class MCPConnectionManager;
    friend class MCPConnectionFixture;

    void setValue(parameter_type newValue) { m_property.setValue(newValue); }
    // Changes a copy and publishes it once.
    template<typename Change> void update(Change &&change)
    {
        T copy = m_property.value();
        std::forward<Change>(change)(copy);
        m_property.setValue(std::move(copy));
    }

    QProperty<T> m_property;
};

} // namespace velmora
