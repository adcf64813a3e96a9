#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QStringList>
#include <QWidget>
#include <optional>

class QPainter;

namespace vanti::ui {

// The avatars of several roles as a short row of overlapping circles, the first role on top:
// the leading avatar of a group room in the chat list (its member role configs) and of a story
// in the story list (the story's JSON text). Each circle is an avatar of `size` in a white
// ring 2 px wide; a circle covers `overlap` of its neighbour's diameter; at most `maxCount`
// are shown, with no count of the rest.
//
// Like AvatarWidget, the drawing is one static paint() that list delegates call per row; the
// widget only wraps it.
class StackedAvatars : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        std::optional<QList<Record>> roles; // shown in their order, without filtering
        std::optional<QString> storyJson;   // used only when roles is absent
        double size = 32;
        double overlap = 0.65;
        int maxCount = 3;
    };

    explicit StackedAvatars(const Options &options, QWidget *parent = nullptr);

    // The avatar references shown, first on top; at most maxCount.
    QStringList avatars() const { return m_avatars; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The references an Options gives: "avatar" of each entry (its "base64" when "avatar" is
    // absent or null), at most maxCount.
    static QStringList avatarsOf(const Options &options);
    // The role entries of a story's JSON: the objects of its "roles" list whose "base64" or
    // "avatar", as text, is not empty; the main role ("ismain" true) first, the others in
    // story order. Text that is not such JSON gives none.
    static QList<Record> storyRoles(const QString &storyJson);
    // The box of `count` circles (count 0: an empty size × size box).
    static QSizeF boxSize(int count, double size, double overlap);
    // Draws the circles with the box's top left corner at `topLeft`.
    static void paint(QPainter &painter, const QPointF &topLeft, const QStringList &avatars,
                      double size, double overlap);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList m_avatars;
    double m_size;
    double m_overlap;
};

} // namespace vanti::ui
