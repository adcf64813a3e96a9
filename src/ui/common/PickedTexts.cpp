/*
 * Walks all widgets of the application and swaps picked texts for those of the language now set.
 * Each shown text is read back from its widget, looked up through repickText and written only when
 * the lookup yields a different one. Nothing is remembered between runs: the text on screen is the
 * only key, so the language has to be switched before the walk starts.
 */
#include "ui/common/PickedTexts.h"

#include "core/platform/PickedText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextEdit>
#include <QWidget>

namespace vanti::ui {

namespace {

// Sets the repicked text of `shown` through `set`, when it is a picked one.
template <typename Set> void relabel(const QString &shown, Set &&set)
{
    // No match leaves the text alone; an equal one skips the setter, which spares a needless
    // update.
    if (std::optional<QString> text = repickText(shown); text && *text != shown)
        set(*text);
}

void relabelWidget(QWidget *w)
{
    relabel(w->windowTitle(), [w](const QString &t) { w->setWindowTitle(t); });
    relabel(w->toolTip(), [w](const QString &t) { w->setToolTip(t); });
    // At most one branch applies, as none of these Qt classes derives from another. Edits offer
    // only their placeholder, not their content, which belongs to the user.
    if (auto *label = qobject_cast<QLabel *>(w))
        relabel(label->text(), [label](const QString &t) { label->setText(t); });
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
        relabel(button->text(), [button](const QString &t) { button->setText(t); });
    else if (auto *line = qobject_cast<QLineEdit *>(w))
        relabel(line->placeholderText(), [line](const QString &t) { line->setPlaceholderText(t); });
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(w))
        relabel(plain->placeholderText(),
                [plain](const QString &t) { plain->setPlaceholderText(t); });
    else if (auto *rich = qobject_cast<QTextEdit *>(w))
        relabel(rich->placeholderText(), [rich](const QString &t) { rich->setPlaceholderText(t); });
    else if (auto *group = qobject_cast<QGroupBox *>(w))
        relabel(group->title(), [group](const QString &t) { group->setTitle(t); });
    if (auto *combo = qobject_cast<QComboBox *>(w)) {
        // Entries are renamed in place, so the current index and the item data stay as they are.
        for (int i = 0; i < combo->count(); ++i)
            relabel(combo->itemText(i), [combo, i](const QString &t) { combo->setItemText(i, t); });
    }
    if (auto *tabs = qobject_cast<QTabBar *>(w))
        for (int i = 0; i < tabs->count(); ++i)
            relabel(tabs->tabText(i), [tabs, i](const QString &t) { tabs->setTabText(i, t); });
}

} // namespace

void relabelPickedTexts()
{
    // Hidden widgets are in this list too, so a page kept in the background is already relabelled
    // when it shows again.
    for (QWidget *w : QApplication::allWidgets())
        relabelWidget(w);
}

} // namespace vanti::ui
