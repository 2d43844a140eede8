#pragma once

#include <QWidget>

namespace velmora {

class Presentation;

// The copilot block's skill-pack, role and add-counterpart chips, and the counterpart tokens that
// follow the chip row. Each reads and writes the call's prompt settings through a facade.
class ThemeChip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeChip)

public:
    explicit ThemeChip(Presentation &presentation, QWidget *parent = nullptr);
    ~ThemeChip() override;
};

class RoleChip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoleChip)

public:
    explicit RoleChip(Presentation &presentation, QWidget *parent = nullptr);
    ~RoleChip() override;
};

class AddCounterpartChip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AddCounterpartChip)

public:
    explicit AddCounterpartChip(Presentation &presentation, QWidget *parent = nullptr);
    ~AddCounterpartChip() override;
};

class CounterpartsTokens final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CounterpartsTokens)

public:
    explicit CounterpartsTokens(Presentation &presentation, QWidget *parent = nullptr);
    ~CounterpartsTokens() override;
};

} // namespace velmora
