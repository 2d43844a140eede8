#pragma once

#include <QProperty>

#include <utility>

namespace velmora {

class AppState;

namespace appstate {

class StoreTestSeam;
class StoreArea;

// A published field of the store: anyone reads it and follows its changes, only the store's own
// operations (its areas' among them) and the test seam write it, so every change of what views
// show has one author.
template<typename T> class StoreProperty final
{
public:
    using value_type = T;
    using parameter_type = typename QProperty<T>::parameter_type;
    using rvalue_ref = typename QProperty<T>::rvalue_ref;
    using arrow_operator_result = typename QProperty<T>::arrow_operator_result;

    StoreProperty() = default;
    explicit StoreProperty(parameter_type initialValue)
        : m_property(initialValue)
    { }
    explicit StoreProperty(rvalue_ref initialValue)
        : m_property(std::move(initialValue))
    { }
    Q_DISABLE_COPY_MOVE(StoreProperty)

    // Reading inside a binding makes the binding depend on the field, as with QProperty.
    parameter_type value() const { return m_property.value(); }
    operator parameter_type() const { return m_property.value(); }
    parameter_type operator*() const { return m_property.value(); }
    arrow_operator_result operator->() const { return m_property.operator->(); }

    template<typename Functor> QPropertyChangeHandler<Functor> onValueChanged(Functor f) const
    {
        return QPropertyChangeHandler<Functor>(m_property, std::move(f));
    }
    template<typename Functor> QPropertyChangeHandler<Functor> subscribe(Functor f) const
    {
        f();
        return onValueChanged(std::move(f));
    }
    template<typename Functor> QPropertyNotifier addNotifier(Functor f) const
    {
        return QPropertyNotifier(m_property, std::move(f));
    }
    const QtPrivate::QPropertyBindingData &bindingData() const { return m_property.bindingData(); }

private:
    friend class velmora::AppState;
    friend class StoreTestSeam;
    friend struct StoreWiring;
    friend class StoreArea;

    void setValue(rvalue_ref newValue) { m_property.setValue(std::move(newValue)); }
    void setValue(parameter_type newValue) { m_property.setValue(newValue); }
    StoreProperty &operator=(rvalue_ref newValue)
    {
        m_property.setValue(std::move(newValue));
        return *this;
    }
    StoreProperty &operator=(parameter_type newValue)
    {
        m_property.setValue(newValue);
        return *this;
    }

    QProperty<T> m_property;
};

} // namespace appstate
} // namespace velmora
