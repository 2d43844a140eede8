#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace velmora {

// One running app per session: the first launch owns the bus name and answers the freedesktop
// application interface; a later launch asks it to come forward and ends.
class SingleInstance final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    static constexpr char serviceName[] = "ai.kestrom.Brindove";
    static constexpr char objectPath[] = "/ai/kestrom/Brindove";

    SingleInstance(QDBusConnection bus, std::function<void()> activate, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Claim { owned, forwarded, noBus };
    // Takes the name, or hands the launch to the instance that has it.
    Claim claim();

    void activate() const { m_activate(); }

private:
    QDBusConnection m_bus;
    std::function<void()> m_activate;
};

} // namespace velmora
