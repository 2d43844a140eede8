#pragma once

#include "Views/ChipButton.h"

#include <functional>
#include <optional>

namespace velmora {

// The chip that opens every prompt; the ellipsis alone when it has no label.
class AllPromptsChip final : public ChipButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AllPromptsChip)

public:
    AllPromptsChip(const std::optional<QString> &label, std::function<void()> action, QWidget *parent = nullptr);
    ~AllPromptsChip() override;
};

// The chip that opens or folds a bar hiding some prompts.
class FoldToggleChip final : public ChipButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FoldToggleChip)

public:
    FoldToggleChip(bool expanded, qint64 hiddenCount, std::function<void()> action, QWidget *parent = nullptr);
    ~FoldToggleChip() override;
};

// The dashed chip that starts a new custom prompt; the plus alone when compact.
class NewPromptChip final : public ChipButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NewPromptChip)

public:
    NewPromptChip(std::function<void()> action, bool compact, QWidget *parent = nullptr);
    ~NewPromptChip() override;
};

} // namespace velmora
