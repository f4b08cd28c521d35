#pragma once

#include "core/clock.h"
#include "ui/im/sticker_panel_actions.h"

#include <QAbstractButton>
#include <QColor>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace pelican {

class StickerTabStrip;

/// The sticker token the panel offers first when a room gives sticker actions.
inline constexpr char16_t kEmojiStickerToken[] = u"[狗头]";

/// The emoji of the "所有表情" grid in order (184), without the sticker token.
const QStringList& emojiPanelCatalogue();

struct EmojiPanelInputs {
    /// Recently used items, newest first.
    QStringList recents;
    /// Absent: tapping an emoji does nothing.
    std::function<void(const QString&)> onSelected {};
    /// Height of the emoji area (the tab strip adds 46).
    double height = 240;
    std::optional<double> width;
    std::optional<int> columns;
    double emojiSize = 25;
    std::optional<QColor> backgroundColor;
    /// The desktop composer's floating look: rounded, bordered, shadowed, section titles.
    bool floating = false;
    /// Shows the backspace key when given.
    std::function<void()> onBackspace {};
    /// Given in rooms: the sticker tabs and the sticker token.
    std::optional<StickerPanelActions> stickerActions;
    /// Takes the height its host leaves it (at most `height`) and scrolls, instead of a fixed one.
    bool fillHeight = false;
};

/// One item of the emoji grid; a button named by its item.
class EmojiCell : public QAbstractButton {
    Q_OBJECT
public:
    EmojiCell(QString item, double emojiSize, QWidget* parent = nullptr);
    const QString& item() const { return m_item; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_item;
    double m_emojiSize;
};

/// The grid from which the user picks an emoji (or, in rooms, the sticker token) and the tabs
/// of favourite and super stickers. While shown with sticker actions it refreshes their
/// library when it starts and every 30 s on `clock()`.
class EmojiPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kRefreshMs = 30000;
    static constexpr double kStripHeight = 46;

    explicit EmojiPanel(EmojiPanelInputs options, QWidget* parent = nullptr);
    ~EmojiPanel() override;

    const EmojiPanelInputs& options() const { return m_options; }
    /// New parameters: the tab falls back to emoji without sticker actions, and a different
    /// library is refreshed.
    void setOptions(EmojiPanelInputs options);

    StickerPanelTab tab() const { return m_tab; }
    void setTab(StickerPanelTab tab);
    /// The recents shown (the sticker token left out without sticker actions).
    QStringList visibleRecents() const;
    /// The items of the "所有表情" grid in order.
    QStringList catalogueItems() const;
    int columns() const;
    double panelHeight() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void refreshLibrary();
    QWidget* buildEmojiPage();
    void placeBackspace();

    EmojiPanelInputs m_options;
    StickerPanelTab m_tab = StickerPanelTab::Emoji;
    Timer m_refresh;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_body = nullptr;
    StickerTabStrip* m_strip = nullptr;
    QAbstractButton* m_backspace = nullptr;
};

} // namespace pelican
