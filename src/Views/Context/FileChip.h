#pragma once

#include "Models/ImportedContextFile.h"
#include "Views/Context/ContextChipFrame.h"

#include <functional>

namespace velmora {

class StyledButton;
class MiddleElidedLabel;

// One attached context file: its name, cut in the middle and whole in the tooltip, and a button
// that removes it from the call. It shows nothing else of the file.
class FileChip final : public ContextChipFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileChip)

public:
    FileChip(const ImportedContextFile &file, std::function<void()> onRemove, QWidget *parent = nullptr);
    ~FileChip() override;

    const ImportedContextFile &file() const { return m_file; }
    MiddleElidedLabel *nameLabel() const { return m_name; }
    StyledButton *removeButton() const { return m_remove; }

private:
    ImportedContextFile m_file;
    MiddleElidedLabel *m_name;
    StyledButton *m_remove;
};

} // namespace velmora
