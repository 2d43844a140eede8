#pragma once

#include <QDialog>

#include <memory>

class QLineEdit;

namespace velmora {

class MiroBoardChoice;
class StyledButton;
class ThemedLabel;

// Which whiteboard board the call's prompts may read: a pasted board link, stored with the
// connector for this call and the connection the row saw; nothing is read here. Escape rejects.
class MiroBoardSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MiroBoardSheet)

public:
    static constexpr int sheetWidth = 520;

    MiroBoardSheet(std::unique_ptr<MiroBoardChoice> choice, QWidget *parent = nullptr);
    ~MiroBoardSheet() override;

    QLineEdit *linkField() const { return m_link; }
    ThemedLabel *message() const { return m_message; }
    StyledButton *useButton() const { return m_use; }

private:
    void follow();
    void use();

    std::unique_ptr<MiroBoardChoice> m_choice;
    QLineEdit *m_link = nullptr;
    ThemedLabel *m_message = nullptr;
    StyledButton *m_use = nullptr;
};

} // namespace velmora
