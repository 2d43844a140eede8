#pragma once

#include <QString>

#include <memory>

namespace velmora {

class Presentation;

// A store of its own for the sign-in sheet's pictures: in-memory settings with the sign-in
// switches as asked and an account backend played in memory. Its code request succeeds, a code
// verification is refused as a wrong code, and a password sign-in gets a long server text back.
class SignInSample final
{
public:
    struct Options
    {
        bool returning = false; // a known account e-mail is stored
        bool social = false; // the Apple switch
        bool phone = false; // phone sign-in
    };

    explicit SignInSample(Options options);
    ~SignInSample();
    SignInSample(const SignInSample &) = delete;
    SignInSample &operator=(const SignInSample &) = delete;

    Presentation &presentation() const;

    // The e-mail code steps through the store: a code sent to `email`; then a wrong code.
    void sendCode(const QString &email);
    void verifyWrongCode(const QString &code);

    static QString knownEmail() { return QStringLiteral("ana@northwind.io"); }
    static QString wrongCodeText();
    static QString longServerText();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace velmora
