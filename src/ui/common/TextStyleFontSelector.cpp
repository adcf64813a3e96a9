/*
 * Builds a folding tile in which each text style has a sample chip in the header and a button in
 * the body showing its font family. The constructor reads the custom and installed font lists; the
 * setters store a family or a flag, and refresh redraws chips and boxes from that state. A click
 * on a box runs showFontPicker and the pickForStyle coroutine, which hands the lists to the dialog
 * and returns the choice through report as a signal. The stored family stays as it was until the
 * owner calls a setter.
 */
#include "ui/common/TextStyleFontSelector.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/shell/FontManagerService.h"
#include "core/shell/InstalledFonts.h"
#include "ui/common/FontFamilies.h"
#include "ui/common/FontPickerDialog.h"
#include "ui/common/PlainText.h"

#include <QCoroTask>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {
struct StyleText
{
    const char *labelZh;
    const char *labelEn;
    const char *titleZh;
    const char *titleEn;
};

// Indexed by Style, as are the chip colours below, so both tables must follow the order of the
// enum.
const StyleText kStyles[TextStyleFontSelector::StyleCount] = {
    {"普通文字字体", "Normal text font", "选择普通文字字体", "Select normal text font"},
    {"斜体文字字体", "Italic text font", "选择斜体文字字体", "Select italic text font"},
    {"加粗文字字体", "Bold text font", "选择加粗文字字体", "Select bold text font"},
};

const char *const kChipColours[TextStyleFontSelector::StyleCount] = {"#1e88e5", "#8e24aa", "#e53935"};

// Sets slant and weight both ways, so that an italic or bold base font does not leak into the
// other styles. Bold, for instance, comes out upright.
QFont styled(QFont font, TextStyleFontSelector::Style style)
{
    font.setItalic(style == TextStyleFontSelector::Italic);
    font.setWeight(style == TextStyleFontSelector::Bold ? QFont::Bold : QFont::Normal);
    return font;
}

// Runs one choice from opening the dialog to the report. The arguments are taken by value because
// they must outlive showFontPicker, and the two lists are thus a snapshot from the click. The
// selector is used before the first wait without a check, so it must be alive at the call.
QCoro::Task<void> pickForStyle(QPointer<TextStyleFontSelector> selector,
                               TextStyleFontSelector::Style style, QStringList available,
                               QStringList custom, bool loading,
                               std::function<void(const QString &, bool)> report,
                               std::function<void()> customChanged)
{
    const QString title = T::pick(kStyles[style].titleZh, kStyles[style].titleEn);
    const QString current = selector->fontFamily(style);
    auto onReset = [selector, report](const QString &family) {
        if (selector)
            report(family, false);
    };
    // The task is kept and not awaited yet: QCoro starts it at once, so the dialog can be looked
    // up as a child of the selector and connected before the wait. Awaiting here would delay the
    // connection until the dialog had answered.
    QCoro::Task<std::optional<QString>> picking =
        FontPickerDialog::pick(selector, title, current, available, custom, loading, onReset);
    // Keep the selector's copy of the custom families current while the dialog is open.
    if (FontPickerDialog *dialog = selector->findChild<FontPickerDialog *>())
        QObject::connect(dialog, &FontPickerDialog::customFontsChanged, selector, customChanged);
    const std::optional<QString> answer = co_await picking;
    // Choosing the default entry counts as not custom, the same flag as Reset gives. No answer, or
    // a selector destroyed meanwhile, reports nothing.
    if (selector && answer)
        report(*answer, *answer != FontFamilies::defaultMarker());
}
} // namespace

TextStyleFontSelector::TextStyleFontSelector(const QString &title, QWidget *parent)
    : QWidget(parent)
{
    // Each style starts at the default marker, the value that pickForStyle compares an answer
    // with.
    for (QString &family : m_fonts)
        family = FontFamilies::defaultMarker();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QToolButton(this);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->setAutoRaise(true);
    header->setMinimumHeight(44);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 4, 12, 4);
    m_title = new QLabel(title, header);
    headerLayout->addWidget(m_title, 1);
    for (int style = 0; style < StyleCount; ++style) {
        auto *chip = new QLabel(QStringLiteral("Aa"), header);
        chip->setAlignment(Qt::AlignCenter);
        chip->setFixedSize(30, 24);
        // Both %1 places take the one argument, so text and border share the colour.
        chip->setStyleSheet(QStringLiteral("color: %1; border: 1px solid %1; border-radius: 4px;")
                                .arg(QLatin1String(kChipColours[style])));
        m_chips[style] = chip;
        headerLayout->addWidget(chip);
    }
    m_arrow = new QLabel(header);
    headerLayout->addWidget(m_arrow);
    layout->addWidget(header);
    connect(header, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });

    m_body = new QWidget(this);
    auto *grid = new QGridLayout(m_body);
    grid->setContentsMargins(16, 4, 12, 8);
    for (int style = 0; style < StyleCount; ++style) {
        auto *label = new QLabel(T::pick(kStyles[style].labelZh, kStyles[style].labelEn), m_body);
        QFont labelFont = styled(label->font(), Style(style));
        labelFont.setPixelSize(16);
        label->setFont(labelFont);
        auto *box = new QToolButton(m_body);
        box->setMinimumWidth(160);
        box->setCursor(Qt::PointingHandCursor);
        m_rowBoxes[style] = box;
        grid->addWidget(label, style, 0);
        grid->addWidget(box, style, 1, Qt::AlignRight);
        connect(box, &QToolButton::clicked, this, [this, style] { showFontPicker(Style(style)); });
    }
    layout->addWidget(m_body);

    _loadCustomFonts();
    _loadSystemFonts();
    refresh();
}

QStringList TextStyleFontSelector::buildAvailableFonts(const std::optional<QStringList> &installed)
{
    QStringList fonts{FontFamilies::defaultMarker()};
    fonts += FontFamilies::presets();
    // Only a missing list brings in the fallback names; an empty list of installed fonts is taken
    // as it is.
    fonts += installed ? *installed : InstalledFonts::fallbackNames();
    return fonts;
}

// Lists the fonts within the call. A std::exception is logged and leaves the list unset, which
// makes buildAvailableFonts use the fallback names, so the picker still has something to offer.
void TextStyleFontSelector::_loadSystemFonts()
{
    m_isLoadingFonts = true;
    std::optional<QStringList> installed;
    try {
        installed = InstalledFonts::names();
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "TextStyleFontSelector: cannot list installed fonts:" << e.what();
    }
    m_availableFonts = buildAvailableFonts(installed);
    m_isLoadingFonts = false;
}

// Runs again when the open dialog reports a change, so that the next opening starts from the new
// list.
void TextStyleFontSelector::_loadCustomFonts()
{
    m_customFonts = FontManagerService::instance().getCustomFonts();
}

void TextStyleFontSelector::setTitle(const QString &title)
{
    m_title->setText(title);
}

void TextStyleFontSelector::setNormalFont(const QString &family)
{
    m_fonts[Normal] = family;
    refresh();
}

void TextStyleFontSelector::setItalicFont(const QString &family)
{
    m_fonts[Italic] = family;
    refresh();
}

void TextStyleFontSelector::setBoldFont(const QString &family)
{
    m_fonts[Bold] = family;
    refresh();
}

void TextStyleFontSelector::setUseCustomItalicFont(bool custom)
{
    m_useCustomItalic = custom;
    refresh();
}

void TextStyleFontSelector::setUseCustomBoldFont(bool custom)
{
    m_useCustomBold = custom;
    refresh();
}

void TextStyleFontSelector::setExpanded(bool expanded)
{
    m_expanded = expanded;
    refresh();
}

// Must agree with the shown table in refresh. With only italic custom it is 1 + 1 + 0 = 2.
int TextStyleFontSelector::visibleChipCount() const
{
    return 1 + (m_useCustomItalic ? 1 : 0) + (m_useCustomBold ? 1 : 0);
}

void TextStyleFontSelector::refresh()
{
    // Indexed by style, so a chip keeps its style and is merely hidden; the boxes in the body show
    // every style, custom or not.
    const bool shown[StyleCount] = {true, m_useCustomItalic, m_useCustomBold};
    for (int style = 0; style < StyleCount; ++style) {
        QFont chipFont = styled(FontFamilies::fontFor(m_fonts[style], font()), Style(style));
        chipFont.setPixelSize(12);
        m_chips[style]->setFont(chipFont);
        m_chips[style]->setVisible(shown[style]);
        PlainText::setToolTip(m_chips[style], FontFamilies::displayName(m_fonts[style]));
        // The box is drawn in the family it names, so it serves as a preview too.
        QFont boxFont = styled(FontFamilies::fontFor(m_fonts[style], font()), Style(style));
        boxFont.setPixelSize(14);
        m_rowBoxes[style]->setFont(boxFont);
        m_rowBoxes[style]->setText(FontFamilies::displayName(m_fonts[style]));
    }
    m_arrow->setPixmap(style()
                           ->standardIcon(m_expanded ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown)
                           .pixmap(16, 16));
    m_body->setVisible(m_expanded);
}

void TextStyleFontSelector::showFontPicker(TextStyleFontSelector::Style style)
{
    // The dropped task runs on by itself, and its callbacks may come after the tile is gone, hence
    // the guarded pointer instead of this.
    QPointer<TextStyleFontSelector> self(this);
    pickForStyle(
        self, style, m_availableFonts, m_customFonts, m_isLoadingFonts,
        [self, style](const QString &family, bool useCustom) {
            if (self)
                self->report(style, family, useCustom);
        },
        [self] {
            if (self)
                self->_loadCustomFonts();
        });
}

void TextStyleFontSelector::report(Style style, const QString &family, bool useCustom)
{
    qCDebug(lcUi) << "TextStyleFontSelector: style" << style << "family" << family << useCustom;
    // One signal per choice, selected by style; StyleCount is no style and emits nothing.
    switch (style) {
    case Normal: Q_EMIT normalFontChanged(family, useCustom); break;
    case Italic: Q_EMIT italicFontChanged(family, useCustom); break;
    case Bold: Q_EMIT boldFontChanged(family, useCustom); break;
    case StyleCount: break;
    }
}

} // namespace vanti::ui
