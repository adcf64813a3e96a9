/*
 * Builds a tile whose header button folds and unfolds a grid of colour rows, and passes picked
 * colours on as signals. The row colours, the two custom flags and the expanded flag are its
 * state; their setters change it and then call refresh, which redraws the swatches, arrow and body
 * from it. A click goes from a row's swatch to pickColor, on to the pickForRow coroutine and back
 * through report, which emits a signal but leaves the stored colours alone. A swatch therefore
 * changes only once the owner calls a setter.
 */
#include "ui/common/TextStyleColorSelector.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "ui/common/ColorPickerDialog.h"

#include <QCoroTask>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

struct RowText
{
    const char *labelZh;
    const char *labelEn;
    const char *titleZh;
    const char *titleEn;
};

// Indexed by Row, so the entries must stay in the order of that enum. An entry left out would hand
// null pointers to T::pick.
const RowText kRows[TextStyleColorSelector::RowCount] = {
    {"普通文字颜色", "Normal text color", "选择普通文字颜色", "Select normal text color"},
    {"斜体文字颜色", "Italic text color", "选择斜体文字颜色", "Select italic text color"},
    {"加粗文字颜色", "Bold text color", "选择加粗文字颜色", "Select bold text color"},
    {"引用块背景色", "Blockquote background color", "选择引用块背景色",
     "Select blockquote background color"},
    {"昵称背景色", "Nickname background color", "选择昵称背景色", "Select nickname background color"},
};

// The 15 px radius is half of the 30 px swatch, which makes it a circle; change both together.
QString swatchStyle(const QColor &color)
{
    return QStringLiteral("background-color: rgba(%1, %2, %3, %4); border: 1px solid #cfcfcf; "
                          "border-radius: 15px;")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QString colorTip(const QColor &color)
{
    return QLatin1Char('#') + ColorPickerDialog::colorToHex(color);
}

// Picks a colour for a row; a detached task that checks the selector still exists when the
// dialog answers.
QCoro::Task<void> pickForRow(QPointer<TextStyleColorSelector> selector,
                             TextStyleColorSelector::Row row,
                             std::function<void(const QColor &, bool)> report)
{
    // QCoro runs the body at once up to the first suspension, so the selector is read here without
    // a check and must be alive at the call. The parameters are taken by value because the
    // coroutine outlives pickColor.
    const QColor current = selector->color(row);
    const QColor fallback = TextStyleColorSelector::defaultColor(row);
    const QString title = T::pick(kRows[row].titleZh, kRows[row].titleEn);
    // Reset comes through this callback and not through the answer, which is how it gets the false
    // flag.
    auto onReset = [selector, report, fallback](const QColor &) {
        if (selector)
            report(fallback, false);
    };
    QCoro::Task<std::optional<QColor>> picking =
        ColorPickerDialog::pick(selector, title, current, fallback, onReset);
    const std::optional<QColor> answer = co_await picking;
    // No answer means cancel, and the selector may have been destroyed during the wait; nothing is
    // reported in either case.
    if (selector && answer)
        report(*answer, true);
}

} // namespace

TextStyleColorSelector::TextStyleColorSelector(const QString &title, QWidget *parent)
    : QWidget(parent)
{
    for (int row = 0; row < RowCount; ++row)
        m_colors[row] = defaultColor(Row(row));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_header = new QToolButton(this);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_header->setAutoRaise(true);
    // A tool button sizes itself by its own text and icon, not by a layout set on it, so the
    // height is given here: the 30 px swatches with 4 px margins above and below need 38.
    m_header->setMinimumHeight(44);
    auto *headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(12, 4, 12, 4);
    m_title = new QLabel(title, m_header);
    headerLayout->addWidget(m_title, 1);
    // Four is the most that headerSwatchColors returns: normal, italic, bold and blockquote. A
    // fifth colour there needs a fifth label here, since refresh shows no more than there are
    // labels.
    for (int i = 0; i < 4; ++i) {
        auto *swatch = new QLabel(m_header);
        swatch->setFixedSize(30, 30);
        headerLayout->addWidget(swatch);
        m_headerSwatches.append(swatch);
    }
    m_arrow = new QLabel(m_header);
    headerLayout->addWidget(m_arrow);
    layout->addWidget(m_header);
    connect(m_header, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });

    m_body = new QWidget(this);
    auto *grid = new QGridLayout(m_body);
    grid->setContentsMargins(16, 4, 12, 8);
    for (int row = 0; row < RowCount; ++row) {
        auto *label = new QLabel(T::pick(kRows[row].labelZh, kRows[row].labelEn), m_body);
        QFont font = label->font();
        font.setPixelSize(16);
        font.setItalic(row == Italic);
        font.setBold(row == Bold);
        label->setFont(font);
        auto *swatch = new QToolButton(m_body);
        swatch->setFixedSize(30, 30);
        swatch->setCursor(Qt::PointingHandCursor);
        swatch->setAccessibleName(label->text());
        m_rowSwatches[row] = swatch;
        grid->addWidget(label, row, 0);
        grid->addWidget(swatch, row, 1, Qt::AlignRight);
        connect(swatch, &QToolButton::clicked, this, [this, row] { pickColor(Row(row)); });
    }
    layout->addWidget(m_body);
    // Must come last: refresh uses the labels, swatches, arrow and body without null checks.
    refresh();
}

QColor TextStyleColorSelector::defaultColor(Row row)
{
    return row == Blockquote || row == Nickname ? QColor(Qt::black) : QColor(Qt::white);
}

void TextStyleColorSelector::setTitle(const QString &title)
{
    m_title->setText(title);
}

// Emits nothing, like the other setters, so the owner can call it from a signal handler without
// starting a loop.
void TextStyleColorSelector::setNormalColor(const QColor &color)
{
    m_colors[Normal] = color;
    refresh();
}

void TextStyleColorSelector::setItalicColor(const QColor &color)
{
    m_colors[Italic] = color;
    refresh();
}

void TextStyleColorSelector::setBoldColor(const QColor &color)
{
    m_colors[Bold] = color;
    refresh();
}

void TextStyleColorSelector::setUseCustomItalicColor(bool custom)
{
    m_useCustomItalic = custom;
    refresh();
}

void TextStyleColorSelector::setUseCustomBoldColor(bool custom)
{
    m_useCustomBold = custom;
    refresh();
}

void TextStyleColorSelector::setBlockquoteBackgroundColor(const QColor &color)
{
    m_colors[Blockquote] = color;
    refresh();
}

void TextStyleColorSelector::setNicknameBackgroundColor(const QColor &color)
{
    m_colors[Nickname] = color;
    refresh();
}

void TextStyleColorSelector::setExpanded(bool expanded)
{
    m_expanded = expanded;
    refresh();
}

// The nickname colour is not part of the closed tile. With only bold custom the list is normal,
// bold, blockquote, so a position does not stand for a fixed row and the fourth header label is
// hidden.
QList<QColor> TextStyleColorSelector::headerSwatchColors() const
{
    QList<QColor> colors{m_colors[Normal]};
    if (m_useCustomItalic)
        colors.append(m_colors[Italic]);
    if (m_useCustomBold)
        colors.append(m_colors[Bold]);
    colors.append(m_colors[Blockquote]);
    return colors;
}

void TextStyleColorSelector::refresh()
{
    const QList<QColor> header = headerSwatchColors();
    for (int i = 0; i < m_headerSwatches.size(); ++i) {
        QLabel *swatch = m_headerSwatches[i];
        swatch->setVisible(i < header.size());
        if (i < header.size()) {
            swatch->setStyleSheet(swatchStyle(header[i]));
            swatch->setToolTip(colorTip(header[i]));
        }
    }
    for (int row = 0; row < RowCount; ++row) {
        m_rowSwatches[row]->setStyleSheet(swatchStyle(m_colors[row]));
        m_rowSwatches[row]->setToolTip(colorTip(m_colors[row]));
    }
    m_arrow->setPixmap(style()
                           ->standardIcon(m_expanded ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown)
                           .pixmap(16, 16));
    m_body->setVisible(m_expanded);
}

void TextStyleColorSelector::pickColor(TextStyleColorSelector::Row row)
{
    QPointer<TextStyleColorSelector> self(this);
    // The returned task is dropped; QCoro lets the coroutine run on by itself.
    pickForRow(self, row, [self, row](const QColor &color, bool useCustom) {
        if (self)
            self->report(row, color, useCustom);
    });
}

void TextStyleColorSelector::report(Row row, const QColor &color, bool useCustom)
{
    if (row == Blockquote || row == Nickname)
        qCDebug(lcUi) << "TextStyleColorSelector: background" << row << color << useCustom;
    switch (row) {
    case Normal: Q_EMIT normalColorChanged(color, useCustom); break;
    case Italic: Q_EMIT italicColorChanged(color, useCustom); break;
    case Bold: Q_EMIT boldColorChanged(color, useCustom); break;
    case Blockquote: Q_EMIT blockquoteBackgroundChanged(color, useCustom); break;
    case Nickname: Q_EMIT nicknameBackgroundChanged(color, useCustom); break;
    // Not a row, only the count; listed so that the switch names every enumerator.
    case RowCount: break;
    }
}

} // namespace vanti::ui
