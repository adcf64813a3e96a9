/*
 * Offers one notebook entry, or a new one, as a form and on Save leaves the checked entry in
 * m_result before accepting the dialog. The constructor builds the fields and starts reading the
 * category choices without waiting, so the form can be used at once. The choices land in
 * m_choices, from which the menu is filled each time it opens. m_choicesLoaded and the
 * choicesLoaded() signal belong together: waitForChoices() needs both to work before and after the
 * reading ends.
 */
#include "ui/prompts/NotebookDataEditScreen.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "core/tools/NotebookStore.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitle.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kEntryFormWidth = 720;
constexpr int kValueLines = 8;

} // namespace

NotebookDataEditScreen::NotebookDataEditScreen(const QString &title,
                                               const std::optional<NotebookEntry> &data,
                                               const QString &chatId,
                                               std::shared_ptr<NotebookStore> store,
                                               QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("notebookDataEditScreen"));
    // Most of the window, as a page would be, within a size that reads well.
    const FormScreenParts parts = layOutFormScreen(this, title, QSize(780, 640), QSize(460, 400),
                                                   kEntryFormWidth, [this] { _save(); });
    m_save = parts.save;
    QWidget *column = parts.column;
    QVBoxLayout *form = parts.form;

    form->addWidget(makeBoldLabel(T::pick("数据键", "Data Key"), column));
    m_key = new QLineEdit(data ? data->key : QString(), column);
    m_key->setObjectName(QStringLiteral("keyField"));
    m_key->setPlaceholderText(
        T::pick("例如: player_name, current_location", "For example: player_name, current_location"));
    form->addWidget(m_key);
    form->addSpacing(8);

    form->addWidget(makeBoldLabel(T::pick("数据分类", "Data Category"), column));
    auto *categoryRow = new QHBoxLayout;
    categoryRow->setSpacing(6);
    // A new entry starts with "character", while an existing one keeps its own category, even an
    // empty one.
    m_category = new QLineEdit(data ? data->category : QStringLiteral("character"), column);
    m_category->setObjectName(QStringLiteral("categoryField"));
    m_category->setPlaceholderText(
        T::pick("例如: character, scene, item", "For example: character, scene, item"));
    categoryRow->addWidget(m_category, 1);
    m_categoryButton = new QToolButton(column);
    m_categoryButton->setObjectName(QStringLiteral("categoryButton"));
    m_categoryButton->setIcon(ShellTheme::icon(QStringLiteral("chevron-down")));
    m_categoryButton->setIconSize(QSize(22, 22));
    const QString choose = T::pick("选择分类", "Choose a category");
    m_categoryButton->setToolTip(choose);
    m_categoryButton->setAccessibleName(choose);
    // A press opens the menu straight away, as the button has no action of its own.
    m_categoryButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_categoryButton);
    menu->setObjectName(QStringLiteral("categoryMenu"));
    // Built when it opens: the choices may arrive after the screen.
    connect(menu, &QMenu::aboutToShow, this, &NotebookDataEditScreen::fillCategoryMenu);
    m_categoryButton->setMenu(menu);
    categoryRow->addWidget(m_categoryButton);
    form->addLayout(categoryRow);
    form->addSpacing(8);

    form->addWidget(makeBoldLabel(T::pick("数据值", "Data Value"), column));
    m_value = new TextareaWithFullScreen(column);
    m_value->setObjectName(QStringLiteral("valueArea"));
    m_value->setLabel(T::pick("数据值", "Data Value"));
    m_value->setHint(T::pick("输入数据值", "Input notebook value"));
    // The heading above names the field; the full-window editor keeps the label as its title.
    m_value->setDecoration(QString(), T::pick("输入数据值", "Input notebook value"));
    m_value->setMaxLines(kValueLines);
    m_value->setText(data ? data->value : QString());
    form->addWidget(m_value);
    form->addStretch(1);

    m_key->setFocus();

    // The task runs up to its first suspension right here and carries on by itself after the
    // handle is dropped, so the constructor does not wait for the reading.
    auto loading = _loadAvailableCategories(chatId, std::move(store));
    Q_UNUSED(loading);
}

// Both parameters are taken by value because the coroutine outlives the constructor that calls it;
// references could dangle after the first suspension.
QCoro::Task<void> NotebookDataEditScreen::_loadAvailableCategories(
    QString chatId, std::shared_ptr<NotebookStore> store)
{
    QPointer<NotebookDataEditScreen> self(this);
    auto reading = NotebookState::loadCategoryChoices(std::move(store), chatId);
    const QStringList choices = co_await reading;
    // The dialog may have been deleted during the reading, so no member is touched before this
    // test.
    if (!self)
        co_return;
    m_choices = choices;
    // Set before the signal, so that whoever is woken by it, or asks later, finds the choices
    // marked as loaded.
    m_choicesLoaded = true;
    Q_EMIT choicesLoaded();
}

QCoro::Task<void> NotebookDataEditScreen::waitForChoices()
{
    // Without this test a caller who comes after the signal was emitted would wait for one that
    // never comes again.
    if (!m_choicesLoaded) {
        const auto loaded = co_await qCoro(this, &NotebookDataEditScreen::choicesLoaded);
        Q_UNUSED(loaded);
    }
}

void NotebookDataEditScreen::fillCategoryMenu()
{
    QMenu *menu = m_categoryButton->menu();
    // Clearing deletes the actions the menu owns, so opening it again does not list the choices
    // twice.
    menu->clear();
    for (const QString &choice : std::as_const(m_choices)) {
        // An entry filed under no category offers the empty one: shown as its quotes.
        QAction *action = menu->addAction(choice.isEmpty() ? QStringLiteral("\"\"") : choice);
        // Keeps the real category, since the visible text of the empty one is a pair of quotes.
        action->setData(choice);
        connect(action, &QAction::triggered, this, [this, choice] { chooseCategory(choice); });
    }
}

void NotebookDataEditScreen::chooseCategory(const QString &category)
{
    m_category->setText(category);
}

void NotebookDataEditScreen::_save()
{
    const auto checked = NotebookState::checkForm(m_key->text(), m_category->text(), m_value->text());
    // The check yields either an error text or the finished entry. On an error the dialog stays
    // open with the input untouched, so the user can correct it.
    if (const auto *error = std::get_if<QString>(&checked)) {
        ToastUtils::showError(*error);
        return;
    }
    // The result has to be in place before accept(), which emits accepted() and finished() at
    // once, and their receivers may read it.
    m_result = std::get<NotebookEntry>(checked);
    accept();
}

} // namespace vanti::ui
