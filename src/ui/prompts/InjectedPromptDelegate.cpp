/*
 * Describes and paints the rows of the prompt library. lookFor turns the record behind an index
 * into a title, chips and controls, sizeKey names the state that decides what the row shows, and
 * paintControls draws the control icons into the rectangles it is given. They read the library's
 * multi-select, folding and selection state afresh on each call, so no copy of it is kept here.
 * The static chip methods map a stored value to a label, a colour and the part a click reports.
 */
#include "ui/prompts/InjectedPromptDelegate.h"

#include "core/platform/Bilingual.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/prompts/InjectedPromptLibrary.h"
#include "ui/common/ShellTheme.h"
#include "ui/prompts/InjectedPromptListModel.h"

namespace vanti::ui {

namespace {

constexpr QSize kIconControl(28, 28);
constexpr QSize kHandleControl(24, 32);

// The cast is unchecked: the index must come straight from an InjectedPromptListModel, not from a
// proxy, and its row must be in range. The reference points into the model, so it must not be kept
// across a setPrompts.
const Record &libraryRowPrompt(const QModelIndex &index)
{
    return static_cast<const InjectedPromptListModel *>(index.model())->prompt(index.row());
}

} // namespace

InjectedPromptDelegate::InjectedPromptDelegate(const InjectedPromptLibrary &library,
                                               QObject *parent)
    : PromptRowDelegate(parent), m_library(library)
{
}

PromptChip InjectedPromptDelegate::statusChip(const QString &status)
{
    const ColorScheme &s = ShellTheme::scheme();
    // Starts as the look of an enabled prompt, of which `global` changes only the text. A status
    // that matches none of the three is shown as stored, with the tick icon and the primary
    // colour.
    PromptChip chip{status, QStringLiteral("check_circle"), s.primary, PromptRowPart::Status};
    if (status == u"global") {
        chip.text = T::pick("全局启用", "Global");
    } else if (status == u"manual") {
        chip.text = T::pick("手动启用", "Manual");
        chip.icon = QStringLiteral("sync");
        chip.color = PromptRowPainter::tertiaryColor();
    } else if (status == u"disabled") {
        chip.text = T::pick("停用", "Disabled");
        chip.icon = QStringLiteral("block");
        chip.color = s.onSurface;
        chip.color.setAlphaF(0.5f);
    }
    return chip;
}

PromptChip InjectedPromptDelegate::roleChip(const QString &role)
{
    const ColorScheme &s = ShellTheme::scheme();
    if (role == u"system")
        return {QStringLiteral("System"), {}, s.primary, PromptRowPart::Role};
    if (role == u"user")
        return {QStringLiteral("User"), {}, s.secondary, PromptRowPart::Role};
    if (role == u"assistant")
        return {QStringLiteral("Assistant"), {}, PromptRowPainter::tertiaryColor(),
                PromptRowPart::Role};
    // Another role is shown as stored, in a neutral colour that stays readable on the card.
    return {role, {}, s.outline, PromptRowPart::Role};
}

PromptChip InjectedPromptDelegate::positionChip(const QString &position)
{
    // An unknown position is shown as stored. The part None keeps the chip from reacting to a
    // click.
    QString text = position;
    if (position == u"relative")
        text = T::pick("相对", "Relative");
    else if (position == u"chat_history")
        text = T::pick("聊天记录", "Chat History");
    return {text, {}, ShellTheme::scheme().secondary, PromptRowPart::None};
}

PromptChip InjectedPromptDelegate::depthChip(int depth)
{
    return {T::pick("深度: ", "Depth: ") + QString::number(depth), {},
            PromptRowPainter::tertiaryColor(), PromptRowPart::None};
}

PromptChip InjectedPromptDelegate::groupChip(const QString &group)
{
    return {group, {}, ShellTheme::scheme().primary, PromptRowPart::Group};
}

// For the id p1 the keys are p1|multi, p1|open and p1|shut. Multi-select mode ignores folding,
// because lookFor leaves the content out there. The prompt's text is not part of the key, so an
// edit alone does not change it.
QString InjectedPromptDelegate::sizeKey(const QModelIndex &index) const
{
    const QString id = InjectedPrompt::id(libraryRowPrompt(index));
    if (m_library.isMultiSelectMode())
        return id + QStringLiteral("|multi");
    return id + (m_library.isUnfolded(id) ? QStringLiteral("|open") : QStringLiteral("|shut"));
}

PromptRowLook InjectedPromptDelegate::lookFor(const QModelIndex &index) const
{
    const Record &prompt = libraryRowPrompt(index);
    const QString id = InjectedPrompt::id(prompt);
    const QString group = InjectedPrompt::group(prompt);
    PromptRowLook look;
    look.title = InjectedPrompt::name(prompt);
    look.chips.append(statusChip(InjectedPrompt::enableStatus(prompt)));
    look.chips.append(roleChip(InjectedPrompt::role(prompt)));

    // This branch returns early, so in multi-select mode a row shows no position, depth or
    // content, even if it is unfolded in the library.
    if (m_library.isMultiSelectMode()) {
        if (!group.isEmpty())
            look.chips.append(groupChip(group));
        // Nothing but the tick box reacts: a click anywhere ticks the row.
        for (PromptChip &chip : look.chips)
            chip.part = PromptRowPart::None;
        look.leading = {{PromptRowPart::Handle, kHandleControl},
                        {PromptRowPart::Tick, kIconControl}};
        return look;
    }

    const QString position = InjectedPrompt::position(prompt);
    look.chips.append(positionChip(position));
    // Only chat_history gets a depth chip; with another position the depth is left out.
    if (position == u"chat_history")
        look.chips.append(depthChip(InjectedPrompt::depth(prompt, InjectedPrompt::kLibraryDepth)));
    if (!group.isEmpty())
        look.chips.append(groupChip(group));
    look.trailing = {{PromptRowPart::Fold, kIconControl},
                     {PromptRowPart::More, kIconControl},
                     {PromptRowPart::Handle, kHandleControl}};
    look.unfolded = m_library.isUnfolded(id);
    // A shut row carries no content in its look, which is the difference between the |open and
    // |shut keys.
    if (look.unfolded)
        look.content = InjectedPrompt::content(prompt);
    return look;
}

void InjectedPromptDelegate::paintControls(QPainter *painter, const PromptRowLook &look,
                                           const PromptRowGeometry &geometry,
                                           const QModelIndex &index,
                                           PromptRowPart hoveredPart) const
{
    const ColorScheme &s = ShellTheme::scheme();
    // The tick is read from the library, not from the look, so ticking a row changes neither its
    // look nor its size key. The handle is never drawn as hovered, and parts that are not controls
    // draw nothing.
    const auto paintOne = [&](const PromptRowControl &control, const QRect &rect) {
        const bool hovered = control.part == hoveredPart;
        switch (control.part) {
        case PromptRowPart::Fold:
            PromptRowPainter::paintIconControl(
                painter, rect,
                look.unfolded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
                s.onSurfaceVariant, hovered);
            break;
        case PromptRowPart::More:
            PromptRowPainter::paintIconControl(painter, rect, QStringLiteral("more"),
                                               s.onSurfaceVariant, hovered);
            break;
        case PromptRowPart::Handle:
            PromptRowPainter::paintIconControl(painter, rect, QStringLiteral("drag"), s.outline,
                                               false);
            break;
        case PromptRowPart::Tick:
            PromptRowPainter::paintTickBox(
                painter, rect,
                m_library.isSelected(InjectedPrompt::id(libraryRowPrompt(index))), hovered);
            break;
        default:
            break;
        }
    };
    // A control and its rectangle share the same place in their lists; should the lists differ in
    // length, the surplus is skipped.
    for (qsizetype i = 0; i < look.leading.size() && i < geometry.leading.size(); ++i)
        paintOne(look.leading[i], geometry.leading[i]);
    for (qsizetype i = 0; i < look.trailing.size() && i < geometry.trailing.size(); ++i)
        paintOne(look.trailing[i], geometry.trailing[i]);
}

} // namespace vanti::ui
