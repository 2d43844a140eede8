#pragma once

#include <QObject>
#include <QProperty>

#include <functional>
#include <vector>

namespace velmora {

// Turns any number of store changes in one event-loop turn into one refresh, run after the store
// operation that made them has returned: a view never sees a half-written state, and one
// admission that writes four fields repaints once.
class ChangeCoalescer final : public QObject
{
    Q_OBJECT

public:
    explicit ChangeCoalescer(std::function<void()> refresh, QObject *parent = nullptr);
    ~ChangeCoalescer() override;

    // Schedules a refresh whenever the property changes.
    template<typename Property> void watch(Property &property)
    {
        m_notifiers.push_back(property.addNotifier([this] { schedule(); }));
    }
    // Asks for one refresh at the next turn of the event loop; more asks before it are free.
    void schedule();
    // Runs a scheduled refresh now (a command that must answer with the new state).
    void flush();
    bool isScheduled() const { return m_scheduled; }

private:
    void run();

    std::function<void()> m_refresh;
    std::vector<QPropertyNotifier> m_notifiers;
    bool m_scheduled = false;
};

// The writes of one refresh: each property takes its new value at once and announces it only
// when the batch ends, so a slot of any NOTIFY signal reads every property already updated.
// (An update group of Qt 6.4 does not hold back NOTIFY signals.)
class PropertyBatch final
{
public:
    PropertyBatch() = default;
    Q_DISABLE_COPY_MOVE(PropertyBatch)
    ~PropertyBatch()
    {
        for (const auto &announce : m_changed)
            announce();
    }

    template<typename Property, typename Value> void set(Property &property, Value &&value)
    {
        if (property.value() == value)
            return;
        property.setValueBypassingBindings(std::forward<Value>(value));
        m_changed.push_back([&property] { property.notify(); });
    }

private:
    std::vector<std::function<void()>> m_changed;
};

} // namespace velmora
