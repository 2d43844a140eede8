#pragma once

#include "Models/AI/AnswerStyle.h"
#include "Models/AI/RolePosition.h"
#include "Models/CallTheme.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;

// What the copilot block's skill-pack, own-role and add-counterpart chips and the counterpart
// tokens show, and their commands: the call's skill pack (pinned or detected), the answer style,
// Socratic mode, the user's own role and the positions on the other side of the call.
class CopilotChipsFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString themeText READ themeText NOTIFY themeChanged)
    Q_PROPERTY(QString themeSymbol READ themeSymbol NOTIFY themeChanged)
    Q_PROPERTY(QString themeHelp READ themeHelp NOTIFY themeChanged)
    Q_PROPERTY(bool themeIsAuto READ themeIsAuto NOTIFY themeChanged)
    Q_PROPERTY(bool socraticModeEnabled READ socraticModeEnabled NOTIFY socraticChanged)
    Q_PROPERTY(bool socraticBrokenOut READ socraticBrokenOut NOTIFY socraticChanged)
    Q_PROPERTY(bool showsRoleChip READ showsRoleChip CONSTANT)
    Q_PROPERTY(QString roleText READ roleText NOTIFY roleChanged)
    Q_PROPERTY(QString roleSymbol READ roleSymbol NOTIFY roleChanged)
    Q_PROPERTY(bool roleAccented READ roleAccented NOTIFY roleChanged)
    Q_PROPERTY(QStringList counterpartRoles READ counterpartRoles NOTIFY counterpartRolesChanged)

public:
    // Over the shipped role matrix.
    explicit CopilotChipsFacade(AppState &store, QObject *parent = nullptr);
    // Over other positions (tests; none stands for an unreadable matrix).
    CopilotChipsFacade(AppState &store, QList<RolePosition> positions, QObject *parent = nullptr);
    ~CopilotChipsFacade() override;

    // Skill pack: the active theme, detected while nothing is pinned.
    CallTheme activeTheme() const { return m_activeTheme; }
    std::optional<CallTheme> pinnedTheme() const { return m_pinnedTheme; }
    bool themeIsAuto() const { return !m_pinnedTheme; }
    QString themeText() const { return m_themeText; }
    QString themeSymbol() const { return m_activeTheme.symbol(); }
    QString themeHelp() const { return m_themeHelp; }
    AnswerStyle answerStyle() const { return m_answerStyle; }
    bool socraticModeEnabled() const { return m_socraticModeEnabled; }
    bool socraticBrokenOut() const { return m_socraticBrokenOut; }

    // Own role: hidden without positions.
    const QList<RolePosition> &rolePositions() const { return m_positions; }
    bool showsRoleChip() const { return !m_positions.isEmpty(); }
    std::optional<QString> userRoleID() const { return m_userRoleID; }
    std::optional<QString> customLabel() const { return m_customLabel; }
    QString roleText() const { return m_roleText; }
    QString roleSymbol() const { return m_roleSymbol; }
    bool roleAccented() const { return m_roleAccented; }

    // The other side of the call, in the order added.
    QStringList counterpartRoles() const { return m_counterpartRoles; }
    QList<RolePosition> addablePositions() const;

public Q_SLOTS:
    // The pin, or none for auto-detection.
    void pinTheme(std::optional<CallTheme> theme);
    void setAnswerStyle(AnswerStyle style);
    void setSocraticModeEnabled(bool enabled);
    // Only while Socratic mode is still on.
    void answerPlainlyNext();
    // A position id, "custom" for the own role, or none.
    void selectRole(const std::optional<QString> &roleID);
    // Opens the role write sheet on the own role as it stands (an empty text included).
    void editOwnRole();
    // Adds a listed position's label, or removes it when listed.
    void toggleCounterpart(const QString &label);
    // A typed position; blank text and a case-insensitive repeat add nothing.
    void addCustomCounterpart(const QString &text);
    void clearCounterparts();
    // Reads the skill pack and the own-role setting again (a menu about to open).
    void refresh();

Q_SIGNALS:
    void themeChanged();
    void socraticChanged();
    void answerStyleChanged();
    void roleChanged();
    void counterpartRolesChanged();

private:
    void readTheme();
    void readRole();

    AppState &m_store;
    QList<RolePosition> m_positions;
    ChangeCoalescer *m_changes = nullptr;
    std::shared_ptr<void> m_transcriptListening;

    CallTheme m_activeTheme = CallTheme::general;
    std::optional<CallTheme> m_pinnedTheme;
    QStringList m_themeSignals;
    QString m_themeText;
    QString m_themeHelp;
    AnswerStyle m_answerStyle;
    bool m_socraticModeEnabled = false;
    bool m_socraticBrokenOut = false;
    std::optional<QString> m_userRoleID;
    std::optional<QString> m_customLabel;
    QString m_roleText;
    QString m_roleSymbol;
    bool m_roleAccented = false;
    QStringList m_counterpartRoles;
};

} // namespace velmora
