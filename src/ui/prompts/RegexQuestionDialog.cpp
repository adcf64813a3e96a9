/*
 * Builds a two-button question from a set of texts: the title, one wrapping label for each line,
 * then the buttons wired to accept() and reject(). create() makes one that manages its own
 * lifetime: it sets the name, deletion and modality, and leaves it to the caller to connect to the
 * result and open it.
 */
#include "ui/prompts/RegexQuestionDialog.h"

#include "core/platform/Bilingual.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

RegexQuestionDialog::RegexQuestionDialog(const Texts &texts, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(texts.title);
    setMinimumWidth(380);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(8);
    auto *title = new QLabel(texts.title, this);
    title->setObjectName(QStringLiteral("questionTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    title->setFont(font);
    layout->addWidget(title);
    // Lines can quote user-given names: never read as markup.
    for (const QString &line : texts.lines) {
        auto *label = new QLabel(line, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    layout->addSpacing(6);
    auto *buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(texts.cancelLabel.isEmpty() ? T::pick("取消", "Cancel")
                                                              : texts.cancelLabel,
                                  QDialogButtonBox::RejectRole);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_confirm = buttons->addButton(texts.confirmLabel, QDialogButtonBox::AcceptRole);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    // Just one of the two dynamic properties is set, so that a style sheet can tell the two kinds
    // of button apart.
    m_confirm->setProperty(texts.destructive ? "destructive" : "primary", true);
    m_confirm->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(buttons);
}

RegexQuestionDialog *RegexQuestionDialog::create(const Texts &texts, const char *objectName,
                                                 QWidget *parent)
{
    auto *dialog = new RegexQuestionDialog(texts, parent);
    dialog->setObjectName(QLatin1String(objectName));
    // The dialog frees itself on closing, so a caller that keeps the pointer longer should hold it
    // in a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality works through the parent; with a null one the question blocks the whole
    // application instead.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return dialog;
}

} // namespace vanti::ui
