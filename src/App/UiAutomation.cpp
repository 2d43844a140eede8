/*
 * Lets a test driver on the bus find widgets by object name, click buttons and read text or
 * properties. Each call looks its widget up afresh through findShown(), so no widget pointer is
 * kept between calls and hidden widgets count as absent.
 */
#include "App/UiAutomation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// A window is tested before its descendants, and the first visible match wins. If two pages of a
// stack both hold a "save" button, the one on the hidden page is passed over.
QWidget *findShown(const QString &identifier)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        if (window->objectName() == identifier)
            return window;
        for (QWidget *widget : window->findChildren<QWidget *>(identifier)) {
            if (widget->isVisible())
                return widget;
        }
    }
    return nullptr;
}

// Whether the property would give away what a password field hides: its text, shown or chosen.
bool hidesProperty(const QWidget &widget, const QByteArray &name)
{
    // Every echo mode other than Normal counts as hiding, not only Password.
    const auto *field = qobject_cast<const QLineEdit *>(&widget);
    return field && field->echoMode() != QLineEdit::Normal
        && (name == "text" || name == "displayText" || name == "selectedText");
}

} // namespace

UiAutomation *UiAutomation::installIfRequested(QDBusConnection bus, QObject *parent)
{
    // Only the exact value "1" turns this on; "true" or an unset variable gives nullptr.
    if (qEnvironmentVariable("BRINDOVE_UI_AUTOMATION") != u"1" || !bus.isConnected())
        return nullptr;
    auto *automation = new UiAutomation(bus, parent);
    if (!bus.registerObject(QString::fromLatin1(objectPath), automation, QDBusConnection::ExportAllSlots)) {
        delete automation;
        return nullptr;
    }
    return automation;
}

UiAutomation::UiAutomation(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{ }

UiAutomation::~UiAutomation()
{
    m_bus.unregisterObject(QString::fromLatin1(objectPath));
}

bool UiAutomation::Exists(const QString &identifier) const
{
    return findShown(identifier) != nullptr;
}

bool UiAutomation::Click(const QString &identifier)
{
    // The cast passes a null pointer through, so a missing widget and one that is no button both
    // end in false.
    auto *button = qobject_cast<QAbstractButton *>(findShown(identifier));
    if (!button || !button->isEnabled())
        return false;
    // Directly connected slots run inside this call, so a click that opens a modal dialog with
    // exec() returns only once the dialog closes.
    button->click();
    return true;
}

// Empty means either no such widget or no text; Exists() tells them apart. Label and button texts
// come back as set, so a button made with "&Save" reads "&Save".
QString UiAutomation::Text(const QString &identifier) const
{
    QWidget *widget = findShown(identifier);
    if (!widget)
        return {};
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *view = qobject_cast<QTextEdit *>(widget))
        return view->toPlainText();
    // An accessible name wins over inner text: a block named "Answer" yields "Answer", not its
    // contents.
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    // A block that shows formatted text (an answer) holds it in a text view of its own.
    auto *inner = widget->findChild<QTextEdit *>();
    return inner ? inner->toPlainText() : QString();
}

QString UiAutomation::Property(const QString &identifier, const QString &name) const
{
    QWidget *widget = findShown(identifier);
    const QByteArray property = name.toLatin1();
    if (!widget || hidesProperty(*widget, property))
        return {};
    // Values go through QVariant's string form, so a bool reads "true" or "false". An unknown
    // property gives an empty string, just as a withheld one does.
    return widget->property(property.constData()).toString();
}

} // namespace velmora

#include "moc_UiAutomation.cpp"
