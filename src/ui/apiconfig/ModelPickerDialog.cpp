/*
 * Lets the user pick one name from a list of models, with an optional search field. The
 * constructor builds the widgets and calls filter() once to fill the list; after that each change
 * of the search text rebuilds the rows from m_models. Clicking or activating a row goes through
 * choose(), which ends the dialog, while the copy button leaves it open.
 */
#include "ui/apiconfig/ModelPickerDialog.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/ListRowWidgets.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

ModelPickerDialog::ModelPickerDialog(const QStringList &models, QWidget *parent) : QDialog(parent), m_models(models)
{
    const QString count = QString::number(models.size());
    setWindowTitle(T::pick(QStringLiteral("选择模型 (") + count + QStringLiteral("个)"),
                           QStringLiteral("Select model (") + count + QStringLiteral(" models)")));
    auto *layout = new QVBoxLayout(this);
    // Ten models get no search field and eleven do. Without it m_search stays null, so callers of
    // searchField() must check.
    if (models.size() > 10) {
        m_search = new QLineEdit(this);
        m_search->setObjectName(QStringLiteral("modelSearch"));
        m_search->setPlaceholderText(T::pick("搜索模型...", "Search model..."));
        m_search->setClearButtonEnabled(true);
        m_search->addAction(ShellTheme::icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
        layout->addWidget(m_search);
        connect(m_search, &QLineEdit::textChanged, this, &ModelPickerDialog::filter);
    }
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("models"));
    layout->addWidget(m_list, 1);
    m_empty = new QLabel(T::pick("未找到匹配的模型", "No matching model"), this);
    m_empty->setStyleSheet(QStringLiteral("color: grey;"));
    m_empty->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_empty);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(T::pick("取消", "Cancel"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        choose(item->data(Qt::UserRole).toString());
    });
    // Activation also covers the keyboard, so a row can be chosen without the mouse.
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        choose(item->data(Qt::UserRole).toString());
    });
    // The first fill has to come after m_list and m_empty exist, since filter() uses both without
    // a check.
    filter(QString());
    resize(460, 520);
}

// Rebuilds every row and m_visible together, so both keep the same order. An empty text matches
// all models; "MINI" finds "alpha-mini", as both sides are lowered first.
void ModelPickerDialog::filter(const QString &text)
{
    const QString needle = text.toLower();
    m_visible.clear();
    m_list->clear();
    for (const QString &model : std::as_const(m_models)) {
        if (!needle.isEmpty() && !model.toLower().contains(needle))
            continue;
        m_visible << model;
        auto *item = new QListWidgetItem(m_list);
        // The item has no display text of its own, as the row widget shows the name. The click
        // handlers read it back from this role.
        item->setData(Qt::UserRole, model);
        auto *row = new QWidget(m_list);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(6, 2, 2, 2);
        rowLayout->addWidget(PlainText::label(model, row), 1);
        auto *copy = new QToolButton(row);
        copy->setIcon(ShellTheme::icon(QStringLiteral("copy")));
        copy->setIconSize(QSize(18, 18));
        copy->setToolTip(QStringLiteral("Copy model name"));
        copy->setAccessibleName(copy->toolTip());
        rowLayout->addWidget(copy);
        // The name is captured by value, because the click comes long after the loop has ended.
        connect(copy, &QToolButton::clicked, this, [this, model] { copyModelName(model); });
        ListRowWidgets::setRow(m_list, item, row);
    }
    // Exactly one of the list and the "no match" label is shown at a time.
    m_list->setVisible(!m_visible.isEmpty());
    m_empty->setVisible(m_visible.isEmpty());
}

void ModelPickerDialog::choose(const QString &model)
{
    m_selected = model;
    accept();
}

void ModelPickerDialog::copyModelName(const QString &model)
{
    QGuiApplication::clipboard()->setText(model);
    ToastUtils::showInfo(T::pick("已复制到剪贴板", "Copy to clipboard success"));
}

} // namespace vanti::ui
