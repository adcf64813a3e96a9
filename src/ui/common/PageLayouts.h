#pragma once

#include <QSize>
#include <functional>

class QBoxLayout;
class QDialog;
class QPushButton;
class QString;
class QVBoxLayout;
class QWidget;

namespace vanti::ui {

// A column at most `maxWidth` across, in the middle of the room `layout` gives it and taking
// the height left: lists and forms stay readable in wide windows. Answers the column's own
// layout (no margins, no spacing); `column` receives the column widget.
QVBoxLayout *addReadableColumn(QBoxLayout *layout, QWidget *parent, int maxWidth,
                               QWidget **column = nullptr);

// A form that stands for a page in a dialog of its own (the prompt and notebook entry editors):
// a title bar whose back arrow leaves without saving and whose "Save" action (Ctrl+S too) runs
// `save`, over the form that scrolls as a whole in a readable column.
struct FormScreenParts
{
    QPushButton *save = nullptr;
    QWidget *column = nullptr; // the parent of the form's fields
    QVBoxLayout *form = nullptr;
};
// Sizes `dialog` as `preferred`, within its parent's window and not under `minimum`.
FormScreenParts layOutFormScreen(QDialog *dialog, const QString &title, QSize preferred,
                                 QSize minimum, int maxWidth, std::function<void()> save);

// The keys of a list page with search: Ctrl+F runs `find` and F5 runs `reload`, each only
// while the page is visible (a tab page stays alive behind the others).
void addSearchAndReloadKeys(QWidget *page, std::function<void()> find,
                            std::function<void()> reload);

} // namespace vanti::ui
