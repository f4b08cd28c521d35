#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "state/composer/emoji_recents_store.h"
#include "state/room/reaction_phrases_store.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace pelican {

class RoomPaintedButton;

/// A reaction chosen in a picker: kind "emoji" or "text" (or "action" from the message menu's
/// action area), the content and, for a phrase, its colour.
struct RoomReactionPick {
    QString kind;
    QString content;
    std::optional<QString> color;
    bool operator==(const RoomReactionPick&) const = default;
};

/// The reaction picker: emoji or quick-text phrases, with the picker's own recents
/// ("reaction_emoji_recents.json") and the phrase store. The desktop layout (hover bar) is a
/// compact panel with two tabs; the mobile layout (long-press popup, also on Windows when no
/// workspace hosts the room) is a dark panel whose first tab holds the message actions. The
/// caller chooses the layout, so the mobile menu never loses its actions.
class RoomReactionPicker : public QWidget {
    Q_OBJECT
public:
    enum class Layout { Desktop, Mobile };
    struct Params {
        Layout layout = Layout::Desktop;
        /// Absent: choosing an emoji does nothing.
        std::function<void(QString kind, QString content)> onSelect {};
        /// Absent: choosing a phrase does nothing.
        std::function<void(QString kind, QString content, std::optional<QString> color)>
            onSelectStyled {};
        /// The mobile actions tab's content; the picker takes it.
        /// None: the picker has no actions tab.
        QWidget* actions = nullptr;
        /// Empty: the documents directory's files.
        QString phrasesPath;
        QString recentsFileName = QStringLiteral("reaction_emoji_recents.json");
    };

    explicit RoomReactionPicker(Params params, QWidget* parent = nullptr);
    ~RoomReactionPicker() override;

    Layout layout() const { return m_params.layout; }
    /// 0 actions, 1 emoji, 2 text (the desktop layout has 1 and 2).
    int tab() const { return m_tab; }
    void setTab(int tab);
    bool editing() const { return m_editing; }
    void setEditing(bool editing);
    const QStringList& recents() const { return m_recents; }
    const std::vector<ReactionPhrase>& phrases() const { return m_phrases; }
    QStringList shortcuts() const;

    void sendEmoji(const QString& emoji);
    void sendPhrase(const ReactionPhrase& phrase);
    /// Opens the phrase editor for `phrase` (none: a new one) and applies its result.
    Task<> editPhrase(std::optional<ReactionPhrase> phrase);

Q_SIGNALS:
    /// A key press of Escape inside the picker.
    void escapePressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Task<> loadPhrases();
    void save();
    void rebuild();
    QWidget* buildDesktop();
    QWidget* buildMobile();
    QWidget* shortcutStrip(qreal height, qreal glyph, bool mobile);
    QWidget* phraseTile(const std::optional<ReactionPhrase>& phrase, bool mobile, bool compact);
    QWidget* phraseGrid(bool mobile);
    QWidget* phraseHeader(bool mobile);
    qreal tileHeight() const;

    Params m_params;
    LifeGuard m_life;
    ReactionPhrasesStore m_store;
    EmojiRecentsStore m_emojiStore;
    QPointer<QWidget> m_actions;
    int m_tab = 1;
    bool m_editing = false;
    bool m_phrasesEdited = false;
    bool m_recentsTouched = false;
    QStringList m_recents;
    std::vector<ReactionPhrase> m_phrases;
    QVBoxLayout* m_root = nullptr;
    QWidget* m_body = nullptr;
};

/// Where the mobile reaction popup stands on a screen, and its arrow.
struct RoomMobileReactionPopupGeometry {
    QRectF popup;
    bool above = true;
    /// The arrow's centre from the popup's left edge.
    qreal arrowOffset = 0;
    bool operator==(const RoomMobileReactionPopupGeometry&) const = default;
};
/// Width min(400, the screen less 12 each side), height from the room left, above the anchor
/// when it fits; without an anchor above the bottom, centred.
RoomMobileReactionPopupGeometry roomMobileReactionPopupGeometry(
    QSizeF screen, QMarginsF insets, qreal keyboard, std::optional<QRectF> anchor);

/// Opens the mobile picker at `anchor` (global) over `context`'s window; `actions` becomes the
/// actions tab and may close the popup with a pick of its own (`closeRoomReactionPopup`). None
/// when dismissed by a tap outside or Escape.
Task<std::optional<RoomReactionPick>> showRoomMobileReactionPicker(
    QWidget* context, std::optional<QRectF> anchor, QWidget* actions = nullptr, QString phrasesPath = {});
/// Closes the popup `inside` belongs to with `pick`; false when it lies in none.
bool closeRoomReactionPopup(QWidget* inside, RoomReactionPick pick);

} // namespace pelican
