#pragma once

#include "ui/prompts/RegexRuleTileList.h"

#include <QString>

class QWidget;

namespace vanti::ui {
class RegexRuleDialog;
class RegexRulesWidget;
} // namespace vanti::ui

namespace vanti::test {

// Drives the regex rules editor as a user does.

// "Add Rule" → "Create Rule", types name, pattern, replacement and group into the rule dialog
// and presses Save. Answers the dialog when it stayed open (a check failed), else null.
ui::RegexRuleDialog *addRegexRule(ui::RegexRulesWidget *editor, const QString &name,
                                  const QString &find, const QString &replace = {},
                                  const QString &group = {});

// Clicks a part of a shown tile (press and release on it, as the mouse does).
void clickRegexTile(ui::RegexRulesWidget *editor, int row, ui::RegexRuleTileList::Part part);

// The visible top-level dialog with that object name, or null.
QWidget *visibleDialog(const char *objectName);

// Presses the button with that object name inside the visible dialog of that name; answers
// whether there was one.
bool pressDialogButton(const char *dialogName, const char *buttonName);

} // namespace vanti::test
