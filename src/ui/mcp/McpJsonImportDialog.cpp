/*
 * Collects a block of JSON text in a modal-style dialog and hands it over unparsed. The Import
 * button goes through tryImport(), which accepts the dialog only when some text is left after
 * trimming. The caller reads text() once the dialog is accepted and does the parsing and its error
 * reporting itself.
 */
#include "ui/mcp/McpJsonImportDialog.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/ShellTheme.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace vanti::ui {

McpJsonImportDialog::McpJsonImportDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("mcpJsonImportDialog"));
    setWindowTitle(T::pick("JSON 导入", "JSON Import"));
    auto *layout = new QVBoxLayout(this);

    auto *formats = new QLabel(T::pick("支持以下两种格式：", "Support two formats:"), this);
    QFont bold = formats->font();
    bold.setBold(true);
    formats->setFont(bold);
    layout->addWidget(formats);
    auto *examples = new QLabel(QStringLiteral("1. {\"mcpServers\": {...}}\n2. {\"serverName\": {...}}"), this);
    QFont small = examples->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    examples->setFont(small);
    layout->addWidget(examples);

    auto *label = new QLabel(T::pick("JSON 内容", "JSON content"), this);
    layout->addWidget(label);
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("jsonEdit"));
    m_edit->setPlaceholderText(T::pick("粘贴 JSON 配置...", "Paste JSON config..."));
    // Room for eight lines plus 12 pixels for the frame and margins: a line spacing of 16 gives 16
    // * 8 + 12 = 140. Longer text scrolls.
    m_edit->setFixedHeight(QFontMetrics(m_edit->font()).lineSpacing() * 8 + 12);
    label->setBuddy(m_edit);
    layout->addWidget(m_edit);

    auto *clear = new QPushButton(ShellTheme::icon(QStringLiteral("clear")), T::pick("清空", "Clear"), this);
    clear->setObjectName(QStringLiteral("clearButton"));
    clear->setFlat(true);
    connect(clear, &QPushButton::clicked, m_edit, &QPlainTextEdit::clear);
    layout->addWidget(clear, 0, Qt::AlignLeft);

    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // The button box's accepted signal is left unconnected; the click goes to tryImport(), so the
    // role alone cannot close the dialog on empty input.
    auto *import = buttons->addButton(T::pick("导入", "Import"), QDialogButtonBox::AcceptRole);
    import->setObjectName(QStringLiteral("importButton"));
    import->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(import, &QPushButton::clicked, this, &McpJsonImportDialog::tryImport);
    layout->addWidget(buttons);
    // The width is chosen here, while the height follows the layout, so this has to come after all
    // widgets are added.
    resize(460, sizeHint().height());
    // The JSON is typed or pasted at once; Ctrl+Enter imports from there.
    m_edit->setFocus();
}

QString McpJsonImportDialog::text() const
{
    return m_edit->toPlainText().trimmed();
}

void McpJsonImportDialog::setText(const QString &text)
{
    m_edit->setPlainText(text);
}

void McpJsonImportDialog::tryImport()
{
    // text() is already trimmed, so a field holding only spaces or line breaks counts as empty.
    // Malformed JSON passes this check.
    if (text().isEmpty()) {
        ToastUtils::showError(T::pick("请输入 JSON 内容", "Please enter JSON content"));
        return;
    }
    accept();
}

} // namespace vanti::ui
