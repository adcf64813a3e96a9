/*
 * Edits a list of name and value pairs as rows of text fields. The given parameters fill the rows
 * once, at the end of the constructor; from then on the fields themselves hold the state, and
 * adding or removing a row touches only m_rows and its card. Confirming reads the rows from top to
 * bottom into a new list, stores it as the result and accepts. Cancelling leaves the result
 * untouched.
 */
#include "ui/common/ParameterEditorDialog.h"

#include "core/platform/Bilingual.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

ParameterEditorDialog::ParameterEditorDialog(const QueryParameters::List &parameters, QWidget *parent)
    : QDialog(parent), _parameters(parameters)
{
    setWindowTitle(T::pick("编辑查询参数", "Edit query parameters"));
    auto *layout = new QVBoxLayout(this);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *rows = new QWidget(scroll);
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    // Stays the last item, below the rows, and keeps a few of them at the top instead of spread
    // over the height. appendRow() counts on it.
    m_rowsLayout->addStretch(1);
    scroll->setWidget(rows);
    layout->addWidget(scroll, 1);
    layout->addSpacing(16);

    auto *add = new QPushButton(QStringLiteral("+  ") + T::pick("添加参数", "Add parameter"), this);
    add->setObjectName(QStringLiteral("addParameter"));
    add->setAutoDefault(false);
    layout->addWidget(add);
    connect(add, &QPushButton::clicked, this, &ParameterEditorDialog::_addParameter);

    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    auto *confirm = buttons->addButton(T::pick("确定", "Confirm"), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    confirm->setObjectName(QStringLiteral("confirm"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &ParameterEditorDialog::_handleSave);
    layout->addWidget(buttons);

    // 80 % of the window's width and 60 % of its height.
    const QWidget *window = parent ? parent->window() : nullptr;
    // Without a parent the screen's free area is used, and a fixed size when there is no screen
    // either.
    const QSize area = window ? window->size()
                              : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableSize()
                                                                  : QSize(800, 600));
    // The lower limits win in small windows: 400x800 gives 360x480, since 80 % of 400 is only 320.
    resize(qMax(360, area.width() * 8 / 10), qMax(240, area.height() * 6 / 10));

    // Needs m_rowsLayout, so it runs after the layout has been built.
    _rebuildParameterItems();
}

QLineEdit *ParameterEditorDialog::nameField(int row) const
{
    // A row out of range gives null, so callers can probe for the end.
    return row >= 0 && row < m_rows.size() ? m_rows[row].name : nullptr;
}

QLineEdit *ParameterEditorDialog::valueField(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].value : nullptr;
}

void ParameterEditorDialog::_rebuildParameterItems()
{
    for (const Row &row : std::as_const(m_rows))
        delete row.card;
    m_rows.clear();
    for (const auto &[name, value] : std::as_const(_parameters))
        appendRow(name, value);
}

void ParameterEditorDialog::appendRow(const QString &name, const QString &value)
{
    Row row;
    auto *card = new QFrame(this);
    card->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QHBoxLayout(card);
    row.card = card;
    row.name = new QLineEdit(name, card);
    row.name->setPlaceholderText(T::pick("参数名", "Name"));
    row.name->setAccessibleName(row.name->placeholderText());
    row.value = new QLineEdit(value, card);
    row.value->setPlaceholderText(T::pick("参数值", "Value"));
    row.value->setAccessibleName(row.value->placeholderText());
    auto *remove = new QToolButton(card);
    remove->setText(QStringLiteral("🗑"));
    remove->setToolTip(T::pick("删除参数", "Delete parameter"));
    remove->setAccessibleName(remove->toolTip());
    layout->addWidget(row.name, 2);
    layout->addWidget(row.value, 3);
    layout->addWidget(remove);
    connect(remove, &QToolButton::clicked, this, [this, card] {
        // The row is looked up by its card at the time of the click, because an index captured
        // here would go stale once an earlier row is removed.
        for (int i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i].card == card) {
                _removeParameter(i);
                return;
            }
        }
    });
    // Inserts before the closing stretch: with two rows the layout counts three items, and the new
    // card goes in at 2.
    m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, card);
    m_rows.append(row);
}

void ParameterEditorDialog::_addParameter()
{
    appendRow(QString(), QString());
    // Puts the cursor in the new row's name, ready for typing.
    m_rows.last().name->setFocus();
}

void ParameterEditorDialog::_removeParameter(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    const Row row = m_rows.takeAt(index);
    // This runs from the click of a button inside the card, so the card may not be deleted before
    // that signal has returned. Hiding it closes the gap at once, and taking the row out first
    // keeps it from being saved.
    row.card->deleteLater();
    row.card->hide();
}

void ParameterEditorDialog::_handleSave()
{
    QueryParameters::List map;
    for (const Row &row : std::as_const(m_rows)) {
        const QString name = row.name->text().trimmed();
        // A row without a name is dropped, whatever its value; a name with an empty value is kept.
        // Blanks around both are cut, so a name of blanks alone counts as empty.
        if (name.isEmpty())
            continue;
        QueryParameters::set(map, name, row.value->text().trimmed());
    }
    // Stored before accept(), so whoever reacts to the dialog's acceptance already finds the new
    // result.
    m_result = map;
    accept();
}

} // namespace vanti::ui
