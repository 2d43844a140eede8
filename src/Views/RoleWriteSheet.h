#pragma once

#include <QDialog>

class QLineEdit;

namespace velmora {

class GeneralSettingsFacade;

// The user's own role in their own words. Cancel drops the draft; Save (or Return in the field)
// commits the text as typed. It never closes itself: it shows while the store holds a role draft,
// and closing it any other way drops the draft.
class RoleWriteSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoleWriteSheet)

public:
    static constexpr int sheetWidth = 420;

    // `text` is the draft the sheet opens with; typing stays in the sheet until Save.
    RoleWriteSheet(GeneralSettingsFacade &settings, const QString &text, QWidget *parent = nullptr);
    ~RoleWriteSheet() override;

    QLineEdit *field() const { return m_field; }

    // Shows the sheet over `host` whenever a role draft begins and closes it when the draft ends,
    // for as long as `host` lives.
    static void presentWhileDrafting(GeneralSettingsFacade &settings, QWidget *host);

public Q_SLOTS:
    // Escape: the same as Cancel.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    GeneralSettingsFacade &m_settings;
    QLineEdit *m_field = nullptr;
};

} // namespace velmora
