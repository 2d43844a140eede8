#include "App/UiAutomation.h"

#include "support/PrivateBus.h"
#include "support/RunAsync.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// A driver on the session bus reads the settings window's fields: every property of a plain
// field, none that carries the text of a password field in any of its hiding modes.
TEST(UiAutomation, aDriverNeverReadsTheTextOfAPasswordField)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection app = bus.connect(u"app"_s);
    QDBusConnection driver = bus.connect(u"driver"_s);
    qputenv("BRINDOVE_UI_AUTOMATION", "1");
    QObject owner;
    UiAutomation *automation = UiAutomation::installIfRequested(app, &owner);
    qunsetenv("BRINDOVE_UI_AUTOMATION");
    ASSERT_NE(automation, nullptr);

    const QString secret = u"sk-live-4f9a7c21d0e8"_s;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    struct Field
    {
        const char *identifier;
        QLineEdit::EchoMode mode;
    };
    const Field fields[] = { { "key.password", QLineEdit::Password }, { "key.onEdit", QLineEdit::PasswordEchoOnEdit },
        { "key.noEcho", QLineEdit::NoEcho }, { "name.plain", QLineEdit::Normal } };
    for (const Field &field : fields) {
        auto *edit = new QLineEdit(secret, &window);
        edit->setObjectName(QString::fromLatin1(field.identifier));
        edit->setEchoMode(field.mode);
        edit->setPlaceholderText(u"Paste the key"_s);
        layout->addWidget(edit);
    }
    window.show();
    for (QLineEdit *edit : window.findChildren<QLineEdit *>())
        edit->selectAll();

    // Asked without introspection: this thread answers the call too, so nothing may block on it.
    const auto ask = [&](const QString &method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(app.baseService(),
            QString::fromLatin1(UiAutomation::objectPath), u"ai.kestrom.Brindove.Automation"_s, method);
        message.setArguments(arguments);
        QDBusPendingReply<QString> reply = driver.asyncCall(message);
        EXPECT_TRUE(test::waitUntil([&] { return reply.isFinished(); })) << method.toStdString();
        EXPECT_FALSE(reply.isError()) << reply.error().message().toStdString();
        return reply.isValid() ? reply.value() : QString();
    };
    for (const Field &field : fields) {
        const QString identifier = QString::fromLatin1(field.identifier);
        const bool hidden = field.mode != QLineEdit::Normal;
        for (const QString &property : { u"text"_s, u"displayText"_s, u"selectedText"_s }) {
            const QString value = ask(u"Property"_s, { identifier, property });
            if (hidden)
                EXPECT_FALSE(value.contains(secret)) << field.identifier << " " << property.toStdString();
            else if (property == u"text"_s)
                EXPECT_EQ(value, secret) << field.identifier;
        }
        // Whatever hides nothing still reads.
        EXPECT_EQ(ask(u"Property"_s, { identifier, u"placeholderText"_s }), u"Paste the key"_s) << field.identifier;
        EXPECT_FALSE(ask(u"Text"_s, { identifier }).contains(secret)) << field.identifier;
    }
}

} // namespace VELMORA_UNITY_ID
