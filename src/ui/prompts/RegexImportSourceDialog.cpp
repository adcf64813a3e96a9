/*
 * Builds a small dialog that asks for one of two sources and remembers the answer. The constructor
 * lays out a heading, the two entry buttons and, on request, a Cancel button; a click on an entry
 * goes through choose(), which stores the source and accepts. Cancelling leaves the source at
 * None.
 */
#include "ui/prompts/RegexImportSourceDialog.h"

#include "core/platform/Bilingual.h"
#include "ui/common/ShellTheme.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

RegexImportSourceDialog::RegexImportSourceDialog(const QString &title, bool withCancel,
                                                 QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setMinimumWidth(340);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(8);
    auto *heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    heading->setFont(font);
    layout->addWidget(heading);
    const auto entry = [this, layout](const char *icon, const QString &text, const char *name) {
        auto *button = new QPushButton(ShellTheme::icon(QLatin1String(icon)), text, this);
        button->setObjectName(QLatin1String(name));
        // Push buttons in a dialog are auto-default, so Enter could otherwise pick a source by
        // itself.
        button->setAutoDefault(false);
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 10px 14px;"));
        layout->addWidget(button);
        return button;
    };
    m_file = entry("import", T::pick("从文件导入", "Import from File"), "importFromFile");
    m_clipboard =
        entry("copy", T::pick("从剪贴板导入", "Import from Clipboard"), "importFromClipboard");
    connect(m_file, &QPushButton::clicked, this, [this] { choose(Source::File); });
    connect(m_clipboard, &QPushButton::clicked, this, [this] { choose(Source::Clipboard); });
    // Without this branch m_cancel stays null, so a user of cancelButton() has to check it.
    if (withCancel) {
        auto *buttons = new QDialogButtonBox(this);
        m_cancel = buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
        m_cancel->setObjectName(QStringLiteral("cancelButton"));
        connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
        layout->addSpacing(4);
        layout->addWidget(buttons);
    }
}

void RegexImportSourceDialog::choose(Source source)
{
    // Stored before accept(), which emits accepted() and finished() before it returns: a slot on
    // either can already read chosen().
    m_chosen = source;
    accept();
}

} // namespace vanti::ui
