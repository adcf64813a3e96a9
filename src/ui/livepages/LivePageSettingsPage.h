#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace vanti::ui {

class PageTitleBar;

// The settings of the live pages: which API config writes LivePages with AI (stored as
// "livepage_api_config_id") and the global variables every opened LivePage finds in its
// environment ("livepage_env_variables"). One Save stores both and closes the page with true.
class LivePageSettingsPage : public QWidget
{
    Q_OBJECT
public:
    enum Tab
    {
        ApiTab = 0,
        VariablesTab = 1,
    };

    explicit LivePageSettingsPage(QWidget *parent = nullptr);

    // The rows as stored: names and values trimmed, rows without a name skipped, a later row
    // of a name winning.
    static Record variablesOf(const QList<QPair<QString, QString>> &rows);

    QTabBar *tabBar() const { return m_tabs; }
    void setCurrentTab(int tab);
    QToolButton *saveAction() const { return m_saveAction; }
    // The id of the chosen config (a stored id stays chosen when its config is gone), or none.
    std::optional<QString> selectedId() const { return m_selectedId; }
    void select(const QString &id);
    // The radio rows in list order (each holds a QRadioButton, its title and subtitle labels).
    QList<QWidget *> configRows() const { return m_configRows; }
    // The variable rows' name and value fields, in order.
    QList<QPair<QLineEdit *, QLineEdit *>> variableRows() const;
    QPushButton *addVariableButton() const { return m_addVariable; }
    void addVariableRow(const QString &name = {}, const QString &value = {});
    void removeVariableRow(int index);

    QCoro::Task<void> save();

Q_SIGNALS:
    // Save stored both settings; the page is closing with true.
    void saved();

private:
    void load();
    QWidget *buildApiTab();
    QWidget *buildVariablesTab();
    void showSelection();
    void showVariablesEmpty();

    PageTitleBar *m_bar = nullptr;
    QToolButton *m_saveAction = nullptr;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_stack = nullptr;
    QVBoxLayout *m_configList = nullptr;
    QList<QWidget *> m_configRows;
    QButtonGroup *m_radios = nullptr;
    std::optional<QString> m_selectedId;
    QVBoxLayout *m_variableList = nullptr;
    QList<QWidget *> m_variableRows;
    QWidget *m_variablesEmpty = nullptr;
    QPushButton *m_addVariable = nullptr;
    bool m_saving = false;
};

} // namespace vanti::ui
