#pragma once

#include "core/prompts/RegexRuleListState.h"

#include <QDialog>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vanti::ui {

class PageTitleBar;
class ToggleSwitch;

// The editor of one regex rule, drawn as a page: a title bar with a back arrow (closes without
// saving) and Save, the rule's inputs, and under them the test panel that runs the typed
// pattern and replacement over a sample text. It holds its own working copy: nothing reaches
// the list before Save passes the checks, and a failed check keeps everything typed.
//
// Save hands the checked rule to the save callback, which decides when the dialog closes (the
// editor closes it after handing the new list to its host, before the host's auto-save).
class RegexRuleDialog : public QDialog
{
    Q_OBJECT
public:
    using SaveCallback = std::function<void(RegexRuleDialog *dialog, const RegexScript &rule)>;

    // rule none: a new rule (placement API Request, switched on).
    RegexRuleDialog(const std::optional<RegexScript> &rule, SaveCallback onSave,
                    QWidget *parent = nullptr);

    bool isNewRule() const { return !m_rule.has_value(); }
    // The inputs as typed.
    RegexRuleForm form() const;

    QLineEdit *nameField() const { return m_name; }
    QPlainTextEdit *patternField() const { return m_pattern; }
    QPlainTextEdit *replacementField() const { return m_replacement; }
    QLineEdit *groupField() const { return m_group; }
    QLineEdit *minDepthField() const { return m_minDepth; }
    QLineEdit *maxDepthField() const { return m_maxDepth; }
    QComboBox *placementBox() const { return m_placement; }
    ToggleSwitch *enabledSwitch() const { return m_enabled; }
    QPlainTextEdit *testInput() const { return m_testInput; }
    QPlainTextEdit *testOutput() const { return m_testOutput; }
    QPushButton *testButton() const { return m_testButton; }
    QPushButton *saveButton() const { return m_save; }
    PageTitleBar *titleBar() const { return m_bar; }

    // Save: the checks, then the callback, or the first failure's error toast.
    void save();
    // The test panel's button: the test runs on a worker (its matching is bounded); the
    // output and the toast follow when it ends.
    void testRegex();

Q_SIGNALS:
    // After each test has shown its outcome (tests wait on this).
    void testFinished();

private:
    QCoro::Task<void> runTest(QString pattern, QString replacement, QString input);
    void showTestOutcome(const RegexTestOutcome &outcome);

    std::optional<RegexScript> m_rule;
    SaveCallback m_onSave;
    PageTitleBar *m_bar = nullptr;
    QPushButton *m_save = nullptr;
    QLineEdit *m_name = nullptr;
    QPlainTextEdit *m_pattern = nullptr;
    QPlainTextEdit *m_replacement = nullptr;
    QLineEdit *m_group = nullptr;
    QLineEdit *m_minDepth = nullptr;
    QLineEdit *m_maxDepth = nullptr;
    QComboBox *m_placement = nullptr;
    ToggleSwitch *m_enabled = nullptr;
    QPlainTextEdit *m_testInput = nullptr;
    QPlainTextEdit *m_testOutput = nullptr;
    QPushButton *m_testButton = nullptr;
    int m_testRun = 0;
};

} // namespace vanti::ui
