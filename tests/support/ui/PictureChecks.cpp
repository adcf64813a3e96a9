/*
 * Inspects a widget tree for what would look wrong in a screenshot: widgets outside the window or
 * their parent, cut texts, faint icons on primary buttons and expected texts that do not appear.
 * The walk skips what the picture would not contain, then gathers the texts of each remaining
 * widget and adds any problems to one list. Only after the walk are the key texts looked up in
 * what was gathered. Problems are collected rather than stopping at the first, and an empty list
 * means none was found.
 */
#include "tests/support/ui/PictureChecks.h"

#include "tests/support/ui/Screenshot.h"
#include "core/shell/ColorScheme.h"
#include "ui/common/ShellTheme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

namespace vanti::test {

namespace {

// Gives names such as "QLabel#title", or just "QLabel" when no object name is set.
QString describe(const QWidget *widget)
{
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        name += QLatin1Char('#') + widget->objectName();
    return name;
}

// Inside the viewport of a scroll area, where content may lie beyond the visible part.
bool scrolls(const QWidget *widget)
{
    // Looks for an ancestor that is the viewport itself, not merely a child of a scroll area:
    // scroll bars and the viewport are not scrolled content and stay subject to the bounds check.
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (const auto *area = qobject_cast<const QAbstractScrollArea *>(w->parentWidget()))
            if (area->viewport() == w)
                return true;
    }
    return false;
}

// Outside the visible part of a scroll area around it: not in the picture.
bool scrolledAway(const QWidget *widget)
{
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        const auto *area = qobject_cast<const QAbstractScrollArea *>(w->parentWidget());
        if (area && area->viewport() == w) {
            // The position is taken relative to each enclosing viewport in turn, so with nested
            // scroll areas being outside one of them is enough. A widget that is partly visible
            // still counts as in the picture.
            const QRect inViewport(widget->mapTo(w, QPoint(0, 0)), widget->size());
            if (!w->rect().intersects(inViewport))
                return true;
        }
    }
    return false;
}

// Rich text is reduced to its words, so a key text can match across tags: "<b>Save</b> all"
// becomes "Save all".
QString plain(const QLabel *label)
{
    const QString text = label->text();
    if (label->textFormat() == Qt::PlainText ||
        (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    return QTextDocumentFragment::fromHtml(text).toPlainText();
}

QString buttonText(const QAbstractButton *button)
{
    QString text = button->text();
    // A doubled ampersand stands for a real one and a single one marks the shortcut key. The
    // doubled ones are parked as \x01 first, or the removal would take them too: "Save && &Close"
    // becomes "Save \x01 &Close", then "Save \x01 Close", then "Save & Close".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The texts a widget shows, and whether one of them is cut.
QStringList textsOf(const QWidget *widget, QStringList &problems)
{
    QStringList texts;
    // The first matching type decides how the widget is read; a widget of none of these types
    // yields no text and no problem.
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        const QString text = plain(label);
        if (text.isEmpty())
            return texts;
        texts << text;
        const QSize hint = label->sizeHint();
        // A wrapping label can always take more lines, so its height is what runs short; a label
        // on fixed lines is judged by width. One pixel of rounding is allowed: at a height of 40,
        // a need of 41 passes and 42 is reported.
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height() + 1)
                problems << QStringLiteral("%1 cut: \"%2\" needs %3 px of height, has %4")
                                .arg(describe(label), text.left(60))
                                .arg(needed)
                                .arg(label->height());
        } else if (hint.width() > label->width() + 1 && label->pixmap().isNull()) {
            problems << QStringLiteral("%1 cut: \"%2\" needs %3 px, has %4")
                            .arg(describe(label), text.left(60))
                            .arg(hint.width())
                            .arg(label->width());
        }
    } else if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        const QString text = buttonText(button);
        if (text.isEmpty())
            return texts;
        texts << text;
        // Only the text is measured, without icon or padding, so this reports a button that could
        // not hold its text even with no margins.
        const int textWidth = button->fontMetrics().horizontalAdvance(text);
        if (textWidth > button->width())
            problems << QStringLiteral("%1 cut: \"%2\" needs %3 px, has %4")
                            .arg(describe(button), text.left(60))
                            .arg(textWidth)
                            .arg(button->width());
    } else if (const auto *field = qobject_cast<const QLineEdit *>(widget)) {
        // Content and placeholder are both gathered, so a key text may match either. Length is not
        // checked here, as a field scrolls its content.
        texts << field->text() << field->placeholderText();
    } else if (const auto *edit = qobject_cast<const QPlainTextEdit *>(widget)) {
        texts << edit->toPlainText() << edit->placeholderText();
    } else if (const auto *edit = qobject_cast<const QTextEdit *>(widget)) {
        texts << edit->toPlainText() << edit->placeholderText();
    } else if (const auto *tabs = qobject_cast<const QTabBar *>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            // A tab wholly inside the bar gives its text, one that is partly inside is a problem,
            // and one wholly outside gives neither, so a key text on it will be missed later.
            const QRect tab = tabs->tabRect(i);
            if (tabs->rect().contains(tab))
                texts << tabs->tabText(i);
            else if (tabs->rect().intersects(tab))
                problems
                    << QStringLiteral("%1 cut: tab \"%2\"").arg(describe(tabs), tabs->tabText(i));
        }
    } else if (const auto *group = qobject_cast<const QGroupBox *>(widget)) {
        texts << group->title();
    } else if (const auto *combo = qobject_cast<const QComboBox *>(widget)) {
        texts << combo->currentText();
    } else if (const auto *view = qobject_cast<const QAbstractItemView *>(widget)) {
        // Painted rows: the display texts of the rows on screen.
        const QAbstractItemModel *model = view->model();
        if (model) {
            const QRect shown = view->viewport()->rect();
            // Only the first column and the rows directly under the view's root index are read;
            // children of a tree's rows are not visited.
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = model->index(row, 0, view->rootIndex());
                if (shown.intersects(view->visualRect(index)))
                    texts << index.data(Qt::DisplayRole).toString();
            }
        }
    }
    return texts;
}

} // namespace

// Averages the colour of the nearly opaque pixels. Those with an alpha below 200, such as soft
// edges and the empty background, are left out because they would distort the average.
QColor iconInk(const QIcon &icon, QSize size)
{
    const QImage drawn = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    qint64 red = 0, green = 0, blue = 0, count = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            if (c.alpha() < 200)
                continue;
            red += c.red();
            green += c.green();
            blue += c.blue();
            ++count;
        }
    }
    // An empty icon or one drawn only faintly has no pixel to average; the invalid colour tells
    // the caller so and avoids a division by zero.
    if (count == 0)
        return {};
    return QColor(int(red / count), int(green / count), int(blue / count));
}

QStringList pictureProblems(QWidget *root, const QStringList &keyTexts)
{
    QStringList problems;
    QStringList shown;
    const QRect area = root->rect();
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : std::as_const(widgets)) {
        // Visibility is asked relative to the root, so the walk also works when the root itself
        // has not been shown.
        if (widget != root && !widget->isVisibleTo(root))
            continue;
        if (widget->isWindow() && widget != root)
            continue; // a dialog of its own
        if (widget != root && (widget->size().isEmpty() || scrolledAway(widget)))
            continue; // nothing of it in the picture
        // Content inside a viewport may properly lie beyond the edges, so it is exempt from both
        // bounds checks. For the others, the parent is examined only if the window check passed,
        // which gives at most one of the two problems per widget; a direct child of the root needs
        // only the first.
        if (widget != root && !scrolls(widget)) {
            const QRect inRoot(widget->mapTo(root, QPoint(0, 0)), widget->size());
            if (!area.contains(inRoot))
                problems << QStringLiteral("%1 reaches outside the window: %2,%3 %4x%5")
                                .arg(describe(widget))
                                .arg(inRoot.x())
                                .arg(inRoot.y())
                                .arg(inRoot.width())
                                .arg(inRoot.height());
            else if (QWidget *parent = widget->parentWidget();
                     parent && parent != root && !parent->rect().contains(widget->geometry()))
                problems << QStringLiteral("%1 is cut off by %2")
                                .arg(describe(widget), describe(parent));
        }
        // Reached only by widgets that passed the skips above, so a hidden or scrolled-away text
        // cannot satisfy a key text.
        shown << textsOf(widget, problems);
        if (auto *button = qobject_cast<QPushButton *>(widget);
            button && button->isEnabled() && button->property("primary").toBool() &&
            !button->icon().isNull()) {
            // The ink comes from the icon's normal state, which a disabled button does not show.
            // An invalid ink is not judged, and a contrast of exactly 3 passes.
            const QColor ink = iconInk(button->icon(), button->iconSize());
            if (ink.isValid() && contrastRatio(ink, ui::ShellTheme::scheme().primary) < 3)
                problems << QStringLiteral("the icon of %1 hardly shows on the button (%2 on %3)")
                                .arg(describe(button), ink.name(),
                                     ui::ShellTheme::scheme().primary.name());
        }
    }
    for (const QString &key : keyTexts) {
        // A key must lie within the text of a single widget, with matching case; a phrase split
        // over two labels is not found.
        const bool found = std::any_of(shown.cbegin(), shown.cend(),
                                       [&key](const QString &text) { return text.contains(key); });
        if (!found) {
            // Empty entries, from blank fields for example, would only clutter the message.
            // Dropping them does not affect the search for later keys, and the list is capped at
            // 600 characters.
            shown.removeAll(QString());
            problems << QStringLiteral("\"%1\" is not shown (shown: %2)")
                            .arg(key, shown.join(QStringLiteral(" | ")).left(600));
        }
    }
    return problems;
}

QStringList checkedScreenshot(QWidget *root, const QString &name, const QStringList &keyTexts)
{
    QStringList problems;
    // A failed save is noted first and does not stop the inspection, so both kinds of problem are
    // reported together.
    if (saveScreenshot(root, name).isEmpty())
        problems << QStringLiteral("the screenshot %1 was not written").arg(name);
    return problems + pictureProblems(root, keyTexts);
}

} // namespace vanti::test
