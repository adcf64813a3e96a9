/*
 * Turns role entries or a story's JSON into a capped list of avatar references and draws them as
 * overlapping ringed circles. The constructor resolves the list once through avatarsOf; sizeHint
 * and paintEvent then work from that stored list. boxSize and paint are static and use the same
 * step formula, so a caller that reserves the box and then paints gets a matching fit.
 */
#include "ui/common/StackedAvatars.h"

#include "core/stories/StoryData.h"
#include "ui/common/AvatarWidget.h"

#include <QPainter>
#include <cmath>

namespace vanti::ui {

namespace {
constexpr double kRing = 2.0;

// An entry that is not an object gives an empty reference, which still takes a place in the row.
// Only a null or absent avatar falls back to base64; an empty avatar text does not.
QString avatarOfEntry(const Record &entry)
{
    if (!entry.is_object())
        return {};
    const Record avatar = json::valueOrNull(entry, "avatar");
    return json::toText(avatar.is_null() ? json::valueOrNull(entry, "base64") : avatar);
}
} // namespace

StackedAvatars::StackedAvatars(const Options &options, QWidget *parent)
    : QWidget(parent), m_avatars(avatarsOf(options)), m_size(options.size),
      m_overlap(options.overlap)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    connect(&AvatarImages::instance(), &AvatarImages::updated, this,
            [this](const QString &changed) {
                if (m_avatars.contains(changed))
                    update();
            });
}

QStringList StackedAvatars::avatarsOf(const Options &options)
{
    // Roles that are set win even when their list is empty: the story is not read then.
    const QList<Record> entries =
        options.roles ? *options.roles
                      : (options.storyJson ? storyRoles(*options.storyJson) : QList<Record>());
    QStringList avatars;
    for (const Record &entry : entries) {
        if (avatars.size() >= options.maxCount)
            break;
        avatars.append(avatarOfEntry(entry));
    }
    return avatars;
}

QList<Record> StackedAvatars::storyRoles(const QString &storyJson)
{
    const auto story = json::tryParse(storyJson);
    if (!story || !story->is_object())
        return {};
    return story::avatarRoles(json::valueOrNull(*story, "roles"));
}

QSizeF StackedAvatars::boxSize(int count, double size, double overlap)
{
    if (count <= 0)
        return {size, size};
    // Three circles of 32 with overlap 0.65 are 11.2 apart, so the box is 2 * 11.2 + 32 + 4 = 58.4
    // wide and 36 high; sizeHint rounds that up to 59 × 36.
    const double step = size * (1.0 - overlap);
    return {(count - 1) * step + size + 2 * kRing, size + 2 * kRing};
}

QSize StackedAvatars::sizeHint() const
{
    const QSizeF box = boxSize(int(m_avatars.size()), m_size, m_overlap);
    return {int(std::ceil(box.width())), int(std::ceil(box.height()))};
}

void StackedAvatars::paint(QPainter &painter, const QPointF &topLeft, const QStringList &avatars,
                           double size, double overlap)
{
    const double step = size * (1.0 - overlap);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // From the last to the first, so that the first lies on top.
    for (qsizetype i = avatars.size() - 1; i >= 0; --i) {
        const QRectF ring(topLeft.x() + double(i) * step, topLeft.y(), size + 2 * kRing,
                          size + 2 * kRing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(ring);
        AvatarWidget::paint(painter, ring.adjusted(kRing, kRing, -kRing, -kRing), avatars[i],
                            false, false);
    }
    painter.restore();
}

void StackedAvatars::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QPointF(0, 0), m_avatars, m_size, m_overlap);
}

} // namespace vanti::ui
