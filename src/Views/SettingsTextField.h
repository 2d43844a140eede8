#pragma once

#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"

#include <QWidget>

class QLineEdit;

namespace velmora {

// A single-line text field on a filled, rounded card with a hairline border: the text in `font`
// and ink, inset 12 px at the sides, `height` high. The field itself carries `identifier` and
// `accessibleName`.
class SettingsTextField final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsTextField)

public:
    SettingsTextField(const QString &placeholder, const FontToken &font, DynamicColor fill, int height,
        const QString &identifier, const QString &accessibleName, QWidget *parent = nullptr);
    ~SettingsTextField() override;

    QLineEdit *lineEdit() const { return m_field; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLineEdit *m_field;
    DynamicColor m_fill;
};

} // namespace velmora
