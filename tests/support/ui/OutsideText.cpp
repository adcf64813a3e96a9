#include "tests/support/ui/OutsideText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QWidget>

namespace vanti::test {

const QString kHostileText =
    QStringLiteral("<img src=\"file:///etc/hostname\" width=4000><b style='color:red'>Bank</b>");

namespace {

// What Qt puts on the screen for `text`: rich text is rendered, plain text stands as it is.
QString rendered(const QString &text, Qt::TextFormat format)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

QString describe(const QWidget *widget, const char *where)
{
    return QStringLiteral("%1 \"%2\" of %3")
        .arg(QLatin1String(where), widget->objectName(),
             QLatin1String(widget->metaObject()->className()));
}

} // namespace

QStringList outsideTextProblems(QWidget *root, int *places)
{
    // The marker is inside the hostile markup: a place that shows it shows the text.
    const QString marker = QStringLiteral("Bank");
    // What only a plain reading shows (a long text may be shortened in the middle).
    const QString typed = QStringLiteral("Bank</b>");
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    QStringList problems;
    int count = 0;
    for (QWidget *each : std::as_const(widgets)) {
        // A tool tip has no format of its own: Qt reads it as rich text when it looks like it.
        if (each->toolTip().contains(marker)) {
            ++count;
            if (!rendered(each->toolTip(), Qt::AutoText).contains(typed))
                problems << describe(each, "tool tip") + QStringLiteral(": ") + each->toolTip();
        }
        if (auto *box = qobject_cast<QMessageBox *>(each)) {
            for (const QString &text : {box->text(), box->informativeText()}) {
                if (!text.contains(marker))
                    continue;
                ++count;
                if (!rendered(text, box->textFormat()).contains(typed))
                    problems << describe(each, "message box") + QStringLiteral(": ") + text;
            }
        } else if (auto *label = qobject_cast<QLabel *>(each);
                   label && label->text().contains(marker)) {
            ++count;
            if (!rendered(label->text(), label->textFormat()).contains(typed))
                problems << describe(each, "label") + QStringLiteral(": ") + label->text();
        }
    }
    if (places)
        *places = count;
    return problems;
}

} // namespace vanti::test
