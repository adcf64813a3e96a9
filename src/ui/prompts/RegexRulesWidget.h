#pragma once

#include "core/prompts/RegexScript.h"

#include <QList>
#include <QWidget>
#include <functional>

class QCheckBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace vanti::ui {

// The rule list of a config: each rule's name, pattern and replacement, with add, edit, delete
// and an enabled box per rule, and the switch that turns all of them on or off. After every
// change of the list it hands the new list to the change callback and then calls the
// auto-save callback; the switch only calls its own callback.
class RegexRulesWidget : public QWidget
{
    Q_OBJECT
public:
    explicit RegexRulesWidget(QWidget *parent = nullptr);

    void setRules(const QList<RegexScript> &rules);
    QList<RegexScript> rules() const { return m_rules; }
    void setRegexEnabled(bool enabled);
    bool regexEnabled() const;

    void setOnRulesChanged(std::function<void(const QList<RegexScript> &)> callback) { m_onRulesChanged = std::move(callback); }
    void setOnEnabledChanged(std::function<void(bool)> callback) { m_onEnabledChanged = std::move(callback); }
    void setOnAutoSave(std::function<void()> callback) { m_onAutoSave = std::move(callback); }

    // The list operations behind the buttons (the buttons open a small pattern editor).
    void addRule(const QString &pattern, const QString &replacement);
    void updateRule(int index, const QString &pattern, const QString &replacement);
    void removeRule(int index);
    void setRuleEnabled(int index, bool enabled);

    QListWidget *list() const { return m_list; }
    QCheckBox *enabledSwitch() const { return m_enabled; }

private:
    void editRule(int index);
    void changed();
    void refresh();

    QList<RegexScript> m_rules;
    std::function<void(const QList<RegexScript> &)> m_onRulesChanged;
    std::function<void(bool)> m_onEnabledChanged;
    std::function<void()> m_onAutoSave;
    QCheckBox *m_enabled = nullptr;
    QListWidget *m_list = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_remove = nullptr;
    bool m_refreshing = false;
};

} // namespace vanti::ui
