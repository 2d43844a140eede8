#include "Views/SignInSheet.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

SignInSheet::SignInSheet(Presentation &, const std::optional<QString> &knownEmail, bool,
    const std::optional<QString> &initialProviderError, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"account.signIn"_s);
    setWindowTitle(u"Sign in to Brindove"_s);
    setMinimumWidth(380);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    column->setSpacing(Space::m);
    column->addWidget(new ThemedLabel(u"Sign in to Brindove"_s, Typo::title, Theme::ink, this));
    const auto line = [&](const QString &text, DynamicColor colour) {
        auto *label = new ThemedLabel(text, Typo::callout, colour, this);
        label->setWordWrap(true);
        column->addWidget(label);
    };
    if (knownEmail && !knownEmail->isEmpty())
        line(u"Last signed in as "_s + *knownEmail + u"."_s, Theme::inkSecondary);
    if (initialProviderError && !initialProviderError->isEmpty())
        line(*initialProviderError, Theme::danger);
    line(u"Signing in isn't available in this build yet."_s, Theme::inkSecondary);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *close = new StyledButton(PrimaryButtonStyle {}, u"Close"_s, u"account.signIn.close"_s, this);
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    row->addWidget(close);
    column->addLayout(row);
    close->setFocus();
}

SignInSheet::~SignInSheet() = default;

} // namespace velmora
