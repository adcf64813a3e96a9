/*
 * Works the rule editor through its own widgets: text is typed and buttons are clicked with QTest
 * events, while the menu action is triggered and the pattern and replacement are set directly.
 * addRegexRule and clickRegexTile start from the editor they are given; pressDialogButton goes
 * through visibleDialog, which searches the application's top-level windows. A dialog has to be on
 * screen already when it is looked up, since no lookup waits for one.
 */
#include "tests/support/ui/RegexRulesDriver.h"

#include "ui/prompts/RegexRuleDialog.h"
#include "ui/prompts/RegexRulesWidget.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace vanti::test {

namespace {
// Clears the field first because keyClicks adds to what is there; an empty text thus leaves the
// field empty.
void typeInto(QWidget *field, const QString &text)
{
    if (auto *line = qobject_cast<QLineEdit *>(field))
        line->clear();
    if (auto *area = qobject_cast<QPlainTextEdit *>(field))
        area->clear();
    if (!text.isEmpty())
        QTest::keyClicks(field, text);
}
} // namespace

// Null also comes back when no create action or new-rule dialog is found, so a test has to look at
// the rules themselves to know one was added.
ui::RegexRuleDialog *addRegexRule(ui::RegexRulesWidget *editor, const QString &name,
                                  const QString &find, const QString &replace, const QString &group)
{
    QAction *create = nullptr;
    for (QAction *action : editor->addRuleMenu()->actions()) {
        if (action->data().toString() == QLatin1String("create"))
            create = action;
    }
    if (!create)
        return nullptr;
    create->trigger();
    // Guarded, because closing may delete the dialog while the events after Save are processed;
    // the last line then reads null, not a dangling pointer.
    QPointer<ui::RegexRuleDialog> dialog;
    for (auto *candidate : editor->findChildren<ui::RegexRuleDialog *>()) {
        if (candidate->isVisible() && candidate->isNewRule())
            dialog = candidate;
    }
    if (!dialog)
        return nullptr;
    typeInto(dialog->nameField(), name);
    // The pattern and replacement are typed as pasted: keyClicks would take "\n" for Return.
    dialog->patternField()->setPlainText(find);
    dialog->replacementField()->setPlainText(replace);
    typeInto(dialog->groupField(), group);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    QApplication::processEvents();
    return dialog && dialog->isVisible() ? dialog.data() : nullptr;
}

void clickRegexTile(ui::RegexRulesWidget *editor, int row, ui::RegexRuleTileList::Part part)
{
    ui::RegexRuleTileList *tiles = editor->tileList();
    const QPoint at = tiles->partRect(row, part).center();
    QTest::mouseClick(tiles->viewport(), Qt::LeftButton, {}, at);
}

QWidget *visibleDialog(const char *objectName)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->objectName() == QLatin1String(objectName))
            return top;
    }
    return nullptr;
}

bool pressDialogButton(const char *dialogName, const char *buttonName)
{
    QWidget *dialog = visibleDialog(dialogName);
    if (!dialog)
        return false;
    auto *button = dialog->findChild<QPushButton *>(QLatin1String(buttonName));
    if (!button)
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

} // namespace vanti::test
