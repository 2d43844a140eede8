#pragma once

#include "DesignSystem/Theme.h"
#include "Models/RecapModel.h"

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace velmora {

class RecapSection;
class ThemedLabel;
struct FontToken;

namespace recap_sections {

// A label that wraps to as many lines as it needs and takes the width it is offered.
ThemedLabel *wrapping(const QString &text, const FontToken &font, DynamicColor color);
// A column with no margins laid out in `host`.
QVBoxLayout *stack(QWidget *host, int spacing);

} // namespace recap_sections

// The recap's three lists, each framed by a titled section. An empty list draws nothing at all,
// not even its title. The views change nothing themselves: filing a commitment is the host's.

// What the call decided: one card per decision, with its quote and who said it.
class RecapDecided final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecapDecided)

public:
    explicit RecapDecided(const QList<RecapModel::Decision> &decisions, QWidget *parent = nullptr);
    ~RecapDecided() override;

    // Null when the list is empty.
    RecapSection *section() const { return m_section; }

private:
    RecapSection *m_section = nullptr;
};

// The summary's paragraphs.
class RecapSummary final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecapSummary)

public:
    explicit RecapSummary(const QStringList &paragraphs, QWidget *parent = nullptr);
    ~RecapSummary() override;

    RecapSection *section() const { return m_section; }

private:
    RecapSection *m_section = nullptr;
};

// The commitments as a table of what, whose, when and where it is filed. Without `onFile` no row
// offers to file its commitment.
class RecapCommitments final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecapCommitments)

public:
    using FileAction = std::function<void(const RecapModel::Commitment &)>;

    RecapCommitments(const QList<RecapModel::Commitment> &commitments, FileAction onFile, QWidget *parent = nullptr);
    ~RecapCommitments() override;

    RecapSection *section() const { return m_section; }

    static constexpr int whoseWidth = 110;
    static constexpr int whenWidth = 130;
    static constexpr int filedWidth = 96;

private:
    QWidget *headerRow();
    QWidget *commitmentRow(const RecapModel::Commitment &commitment);
    QWidget *filedCell(const RecapModel::Commitment &commitment);

    FileAction m_onFile;
    RecapSection *m_section = nullptr;
};

} // namespace velmora
