#pragma once

#include <QDialog>

#include <optional>

namespace velmora {

class Presentation;

// The account sign-in sheet. This build has no sign-in flow yet (the store offers no sign-in
// operation), so the sheet says so and closes; it takes the arguments the flow will need.
class SignInSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SignInSheet)

public:
    SignInSheet(Presentation &presentation, const std::optional<QString> &knownEmail, bool isReturning,
        const std::optional<QString> &initialProviderError, QWidget *parent = nullptr);
    ~SignInSheet() override;
};

} // namespace velmora
