#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariant>

namespace velmora {

// Lets an end-to-end test drive the running app by the controls' identifiers over the session
// bus: press a button, read a label or a property. Present only when the process was started with
// BRINDOVE_UI_AUTOMATION=1, so an ordinary launch exposes nothing.
class UiAutomation final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ai.kestrom.Brindove.Automation")
    Q_DISABLE_COPY_MOVE(UiAutomation)

public:
    static constexpr char objectPath[] = "/ai/kestrom/Brindove/Automation";

    // Registers on `bus` when the environment asks for it; null otherwise.
    static UiAutomation *installIfRequested(QDBusConnection bus, QObject *parent);
    ~UiAutomation() override;

public Q_SLOTS:
    // Whether a shown widget has this identifier.
    bool Exists(const QString &identifier) const;
    // Presses the shown button with this identifier; false when there is none or it is disabled.
    bool Click(const QString &identifier);
    // The shown text of a label, button or text view (its accessible name otherwise, else the
    // plain text of a text view inside it); empty when none.
    QString Text(const QString &identifier) const;
    // A Qt property of the widget, as text; empty when none, and for the text of a password field
    // (an API key), which never leaves the process.
    QString Property(const QString &identifier, const QString &name) const;

private:
    UiAutomation(QDBusConnection bus, QObject *parent);

    QDBusConnection m_bus;
};

} // namespace velmora
