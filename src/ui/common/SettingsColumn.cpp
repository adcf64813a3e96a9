/*
 * Builds the text labels and dividing lines of a settings page's column. The muted colours are
 * read from the ShellTheme scheme at the time of the call, and each new widget belongs to the
 * `parent` passed in.
 */
#include "ui/common/SettingsColumn.h"

#include "ui/common/ShellTheme.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace vanti::ui {

QLabel *addSettingsText(QVBoxLayout *column, QWidget *parent, const QString &text,
                        SettingsText kind)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    switch (kind) {
    case SettingsText::Title:
        font.setBold(true);
        // Sizes are relative to the label's own font: 10 pt gives 12.5 here. This needs a font
        // sized in points, as pointSizeF() answers -1 for one sized in pixels.
        font.setPointSizeF(font.pointSizeF() * 1.25);
        break;
    case SettingsText::Heading:
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 1.15);
        break;
    case SettingsText::Subheading:
        font.setBold(true);
        break;
    case SettingsText::Line:
        break;
    case SettingsText::Note: {
        font.setPointSizeF(font.pointSizeF() * 0.9);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ShellTheme::scheme().onSurfaceVariant);
        label->setPalette(palette);
        break;
    }
    }
    label->setFont(font);
    if (column)
        column->addWidget(label);
    return label;
}

void addSettingsDivider(QVBoxLayout *column, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    // A plain QFrame line is drawn in the WindowText role, so this one role colours it.
    palette.setColor(QPalette::WindowText, ShellTheme::scheme().outlineVariant);
    line->setPalette(palette);
    column->addSpacing(8);
    column->addWidget(line);
    column->addSpacing(8);
}

} // namespace vanti::ui
