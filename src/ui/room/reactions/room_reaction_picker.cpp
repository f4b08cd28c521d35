/*
 * Lets the user pick an emoji or a quick phrase as a reaction, in a desktop panel or in a mobile
 * popup. The picker keeps its state in a few members (tab, edit mode, recents, phrases), and each
 * change of them ends in a rebuild that replaces the whole body widget. Recent emojis are read at
 * once, while phrases start from the defaults and are replaced when the stored list arrives. A
 * choice leaves through the callbacks; the popup turns the first one, or a dismissal, into the
 * single result its caller awaits.
 */
#include "ui/room/reactions/room_reaction_picker.h"

#include "core/completer.h"
#include "core/spawn.h"
#include "state/composer/composer_edits.h"
#include "state/room/room_reaction_logic.h"
#include "ui/im/emoji_panel.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/style/theme.h"
#include "ui/room/message/room_card_text.h"
#include "ui/room/message/room_painted_button.h"
#include "ui/room/reactions/reaction_phrase_editor.h"
#include "ui/room/reactions/reaction_phrase_style.h"

#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr int kPhraseLimitNoticeMs = 4000;

void drawText(QPainter& p, const QRectF& box, const QString& text, const QFont& font, const QColor& color,
    Qt::Alignment align = Qt::AlignCenter)
{
    p.setFont(font);
    p.setPen(color);
    // Text wider than the box is elided here, so callers may pass phrases of any length.
    p.drawText(box, align, QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.width()));
}

// The scroll area takes ownership of the content, and the caller places the area in a layout that
// gives it a parent.
QScrollArea* scrolling(QWidget* content, bool dark)
{
    auto* area = new QScrollArea;
    area->setWidget(content);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    // This must follow setWidget, which switches the content's background fill on. With the fill
    // left on, the panel colour behind would be covered.
    content->setAutoFillBackground(false);
    area->setStyleSheet(QStringLiteral(
        "QScrollArea{background:transparent;} QScrollBar:vertical{width:6px;background:transparent;margin:0;}"
        "QScrollBar::handle:vertical{background:%1;border-radius:3px;min-height:24px;}"
        "QScrollBar::add-line,QScrollBar::sub-line{height:0;}")
            .arg(dark ? u"#55FFFFFF"_s : u"#CFD1D4"_s));
    return area;
}

QLabel* label(const QString& text, qreal size, const QColor& color)
{
    auto* l = new QLabel(text);
    l->setFont(roomCardFont(size));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

} // namespace

RoomReactionPicker::RoomReactionPicker(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
    , m_store(m_params.phrasesPath)
    , m_emojiStore(m_params.recentsFileName)
    , m_actions(m_params.actions)
    , m_phrases(defaultReactionPhrases())
{
    setObjectName(m_params.layout == Layout::Desktop ? u"room-reaction-picker"_s : u"mobile-reaction-panel"_s);
    setFocusPolicy(Qt::StrongFocus);
    // The picker becomes the owner of the actions view, whether or not the current layout shows
    // it.
    if (m_actions)
        m_actions->setParent(this);
    // Only a mobile picker with an actions view opens on tab 0; the others open on the emoji tab.
    m_tab = m_params.layout == Layout::Mobile && m_actions ? 0 : 1;
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);
    // The recents must be loaded before the first rebuild, because the shortcut strip reads them.
    // The phrases follow asynchronously, so the first body shows the defaults.
    m_recents = m_emojiStore.load();
    rebuild();
    spawn(loadPhrases());
}

RoomReactionPicker::~RoomReactionPicker() = default;

Task<> RoomReactionPicker::loadPhrases()
{
    const auto life = m_life.token();
    auto loaded = co_await m_store.load();
    // The picker may be gone after the wait, so the token is tested before any member is read. If
    // the user has already edited the phrases, the loaded list is dropped so that it does not undo
    // that edit.
    if (!life || m_phrasesEdited)
        co_return;
    m_phrases = std::move(loaded);
    rebuild();
}

QStringList RoomReactionPicker::shortcuts() const
{
    return reactionEmojiShortcuts(m_recents);
}

void RoomReactionPicker::setTab(int tab)
{
    // Tab 0 exists only where buildMobile can show the actions view.
    if (tab == 0 && !(m_params.layout == Layout::Mobile && m_actions))
        return;
    // A tab number above the last one ends on the phrases, so 7 becomes 2. Changing tabs also
    // leaves edit mode, so phrases never open in it by surprise.
    m_tab = std::clamp(tab, 0, 2);
    m_editing = false;
    rebuild();
}

void RoomReactionPicker::setEditing(bool editing)
{
    m_editing = editing;
    rebuild();
}

void RoomReactionPicker::sendEmoji(const QString& emoji)
{
    m_recents = pushRecentEmoji(m_recents, emoji);
    m_recentsTouched = true;
    // The recents are stored before the callback runs, because the callback may close the picker
    // and end its life.
    m_emojiStore.save(m_recents);
    const auto life = m_life.token();
    if (m_params.onSelect)
        m_params.onSelect(u"emoji"_s, emoji);
    // The token was taken before the callback, so this line touches no member if the picker was
    // destroyed in it. If it lives on, the rebuild moves the chosen emoji into the shortcut strip.
    if (life)
        rebuild();
}

void RoomReactionPicker::sendPhrase(const ReactionPhrase& phrase)
{
    if (m_params.onSelectStyled)
        m_params.onSelectStyled(u"text"_s, phrase.text, phrase.color);
}

void RoomReactionPicker::save()
{
    // The flag stops a load that is still running from replacing the list saved here.
    m_phrasesEdited = true;
    m_store.save(m_phrases);
}

// The phrase is taken by value, so the coroutine holds its own copy while the editor is open. A
// null phrase means a new one.
Task<> RoomReactionPicker::editPhrase(std::optional<ReactionPhrase> phrase)
{
    const auto life = m_life.token();
    auto result = co_await ReactionPhraseEditor::ask(this, phrase);
    // An empty result means the editor was closed without a choice, and nothing changes.
    if (!life || !result)
        co_return;
    // The edit is applied to the list as it is now, not as it was when the editor opened, so a
    // load that finished in between is kept. For a delete the new phrase is passed as null, and
    // the old one tells which entry is meant.
    auto edit = applyReactionPhraseEdit(
        m_phrases, phrase, result->remove ? std::nullopt : result->phrase, result->save, result->send);
    // At the limit the edit ends with a notice: nothing is stored and nothing is sent.
    if (edit.full) {
        SnackBarSpec spec;
        spec.text = u"快捷文字已达 100 条，请先编辑删除一条"_s;
        spec.durationMs = kPhraseLimitNoticeMs;
        SnackBarHost::show(this, spec);
        co_return;
    }
    if (edit.changed) {
        m_phrases = std::move(edit.phrases);
        save();
        rebuild();
    }
    // Sending comes last because its callback may close the picker. The phrase to send lives in
    // this coroutine and not in the list that was just replaced.
    if (edit.send)
        sendPhrase(*edit.send);
}

qreal RoomReactionPicker::tileHeight() const
{
    // 12 × 1.15 + 10 gives 23.8, so the floor of 24 decides at these values.
    return std::max<qreal>(24, 12 * 1.15 + 10);
}

// Replaces the body with one built from the current state. It runs inside click handlers of
// buttons in the old body, which is why that body is hidden now and deleted later; deleting it at
// once would destroy the button whose signal is still being delivered.
void RoomReactionPicker::rebuild()
{
    // The actions view outlives the body it sits in.
    if (m_actions) {
        m_actions->hide();
        // Taking the view back must happen before the old body is scheduled for deletion, or it
        // would be destroyed as a child of that body. It stays hidden until buildMobile puts it in
        // a page again.
        m_actions->setParent(this);
    }
    if (m_body) {
        m_root->removeWidget(m_body);
        m_body->deleteLater();
        m_body->hide();
    }
    m_body = m_params.layout == Layout::Desktop ? buildDesktop() : buildMobile();
    m_root->addWidget(m_body);
    update();
}

QWidget* RoomReactionPicker::shortcutStrip(qreal height, qreal glyph, bool mobile)
{
    auto* strip = new QWidget;
    strip->setObjectName(u"reaction-recent-emojis"_s);
    strip->setFixedHeight(int(height));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(mobile ? 0 : 12, 0, mobile ? 0 : 12, 0);
    row->setSpacing(0);
    for (const QString& e : shortcuts()) {
        // The painter captures the emoji and the glyph size by value, since it runs long after
        // this function has returned.
        auto* b = new RoomPaintedButton(u"reaction-emoji-shortcut-"_s + e, QSize(36, int(height)),
            [e, glyph](QPainter& p, const QRectF& box, const RoomPaintedButton::State& s) {
                if (s.hovered) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(QColor(0, 0, 0, 16));
                    p.drawRoundedRect(box.adjusted(2, 4, -2, -4), 8, 8);
                }
                drawText(p, box, e, roomCardFont(glyph), Qt::black);
            });
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(b, &QAbstractButton::clicked, this, [this, e] { sendEmoji(e); });
        // Equal stretch shares the row evenly, so the 36 is a starting width and not the final
        // one.
        row->addWidget(b, 1);
    }
    return strip;
}

// Builds one tile: the add button for a null phrase, else a button that sends the phrase or opens
// the editor on it. The compact form is for the short row on the mobile actions tab.
QWidget* RoomReactionPicker::phraseTile(const std::optional<ReactionPhrase>& phrase, bool mobile, bool compact)
{
    const int h = mobile ? 44 : int(tileHeight());
    if (!phrase) {
        auto* add = new RoomPaintedButton(u"reaction-add-phrase"_s, QSize(mobile ? 44 : 60, h),
            [mobile](QPainter& p, const QRectF& box, const RoomPaintedButton::State&) {
                // The mobile button is 44 high for the finger but paints a lower face in its
                // middle: with 8 off at the top and bottom, 28 remain.
                const QRectF face = mobile ? box.adjusted(4, 8, -4, -8) : box;
                p.setPen(mobile ? Qt::NoPen : QPen(QColor(0xD8, 0xDA, 0xDE), 1));
                p.setBrush(mobile ? QColor(0x35, 0x3A, 0x43) : QColor(0xF0, 0xF1, 0xF3));
                p.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), mobile ? 4 : 3, mobile ? 4 : 3);
                const QColor c = mobile ? withAlpha(Qt::white, 0.7) : QColor(0x85, 0x88, 0x8D);
                p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
                const QPointF m = face.center();
                const qreal r = mobile ? 7 : 6;
                p.drawLine(m - QPointF(r, 0), m + QPointF(r, 0));
                p.drawLine(m - QPointF(0, r), m + QPointF(0, r));
            });
        add->setToolTip(u"添加快捷文字"_s);
        add->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(add, &QAbstractButton::clicked, this, [this] { spawn(editPhrase(std::nullopt)); });
        return add;
    }
    const ReactionPhrase ph = *phrase;
    const QColor c = reactionPhraseColor(ph.text, ph.color);
    const bool editing = m_editing;
    const QString key = (mobile ? u"mobile-reaction-phrase-"_s : u"reaction-phrase-"_s) + ph.text;
    auto* tile = new RoomPaintedButton(key, QSize(60, compact ? 30 : h),
        [ph, c, mobile, compact, editing](QPainter& p, const QRectF& box, const RoomPaintedButton::State& s) {
            // On mobile the face is lower than the button, 27 of 44 or 22 of 30 when compact, and
            // centred in it, so the rest still takes taps.
            const qreal faceH = mobile ? (compact ? 22 : 27) : box.height();
            const qreal side = mobile ? (compact ? 2 : 4) : 0;
            const QRectF face(box.left() + side, box.center().y() - faceH / 2, box.width() - 2 * side, faceH);
            // The mobile panel is dark, so the tint is mixed with white into an opaque colour
            // instead of using alpha: 18 % phrase colour and 82 % white. A red channel of 0x16 is
            // about 0.086 and becomes 1 - 0.18 × 0.914, about 0.835. The desktop panel is white,
            // and a plain translucent tint gives a similar look there.
            QColor ground = mobile ? QColor::fromRgbF(1 - 0.18 * (1 - c.redF()), 1 - 0.18 * (1 - c.greenF()),
                                          1 - 0.18 * (1 - c.blueF()))
                                   : withAlpha(c, s.hovered ? 0.16 : 0.10);
            p.setBrush(ground);
            p.setPen(QPen(withAlpha(c, 0.25), 1));
            p.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), mobile ? 4 : 3, mobile ? 4 : 3);
            QRectF text = face.adjusted(mobile ? (compact ? 5 : 8) : 6, 0, mobile ? (compact ? -5 : -8) : -6, 0);
            if (editing) {
                // The pencil after the text in edit mode.
                const QRectF pen(text.right() - 13, face.center().y() - 6.5, 13, 13);
                p.setPen(QPen(c, 1.3, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(pen.bottomLeft() + QPointF(2, -2), pen.topRight() + QPointF(-2, 2));
                p.drawLine(pen.bottomLeft() + QPointF(1, -1), pen.bottomLeft() + QPointF(4, -1));
                text.setRight(pen.left() - 2);
            }
            drawText(p, text, ph.text, roomCardFont(mobile ? 13 : 12), c);
        });
    tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The tile may shrink below its starting width of 60 in a narrow row. The tooltip still gives
    // the full phrase.
    tile->setMinimumWidth(30);
    tile->setToolTip(editing ? u"编辑“"_s + ph.text + u"”"_s : ph.text);
    // The painter holds the edit mode as it was at build time, while this handler reads the
    // current one. They agree because setEditing and setTab rebuild the tiles.
    connect(tile, &QAbstractButton::clicked, this, [this, ph] {
        if (m_editing)
            spawn(editPhrase(ph));
        else
            sendPhrase(ph);
    });
    return tile;
}

QWidget* RoomReactionPicker::phraseHeader(bool mobile)
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(mobile ? 0 : 12, 4, mobile ? 0 : 4, 0);
    const int count = int(m_phrases.size());
    // The 100 is written into this text and into the limit notice, while phraseGrid compares with
    // kReactionPhrasesMax. A new limit has to be entered in all three places.
    row->addWidget(label(mobile ? u"快捷文字 (%1/100)"_s.arg(count) : u"快捷文字（%1/100）"_s.arg(count), 14,
        mobile ? QColor(Qt::white) : QColor(0x1E, 0x29, 0x3B)));
    row->addStretch();
    const QString text = m_editing ? u"完成"_s : u"编辑"_s;
    const QColor color = mobile ? QColor(0x65, 0xBC, 0xF0) : QColor(0x16, 0x77, 0xFF);
    auto* edit = new RoomPaintedButton(u"reaction-edit-phrases"_s, QSize(48, 40),
        [text, color](QPainter& p, const QRectF& box, const RoomPaintedButton::State&) {
            drawText(p, box, text, roomCardFont(14, 500), color);
        });
    // The rebuild that follows the toggle creates this button anew, which is how its text switches
    // between the two words.
    connect(edit, &QAbstractButton::clicked, this, [this] { setEditing(!m_editing); });
    row->addWidget(edit);
    return header;
}

QWidget* RoomReactionPicker::phraseGrid(bool mobile)
{
    auto* grid = new QWidget;
    auto* g = new QGridLayout(grid);
    g->setContentsMargins(mobile ? 0 : 12, 4, mobile ? 0 : 12, 8);
    g->setHorizontalSpacing(mobile ? 8 : 16);
    g->setVerticalSpacing(mobile ? 0 : 12);
    int i = 0;
    auto put = [&](QWidget* w) {
        // Cells fill row by row, three to a row. With the add tile and four phrases, the last
        // phrase has index 4 and lands in row 1, column 1.
        g->addWidget(w, i / 3, i % 3);
        ++i;
    };
    // The add tile comes first so that it keeps its place as the list grows. It is left out in
    // edit mode and when the list is full.
    if (!m_editing && qsizetype(m_phrases.size()) < kReactionPhrasesMax)
        put(phraseTile(std::nullopt, mobile, false));
    for (const auto& ph : m_phrases)
        put(phraseTile(ph, mobile, false));
    // Equal stretch keeps the three columns the same width even when a row is not full.
    for (int c = 0; c < 3; ++c)
        g->setColumnStretch(c, 1);
    // An empty row below the tiles takes the spare height, so the tiles stay at the top. Five
    // tiles use rows 0 and 1, and 5 / 3 + 1 makes row 2 the stretching one.
    g->setRowStretch(i / 3 + 1, 1);
    return grid;
}

QWidget* RoomReactionPicker::buildDesktop()
{
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // Tabs on a grey band; the chosen one has a white face.
    auto* band = new QWidget;
    band->setObjectName(u"reaction-tab-band"_s);
    band->setAutoFillBackground(true);
    QPalette pal = band->palette();
    pal.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF7));
    band->setPalette(pal);
    auto* tabs = new QHBoxLayout(band);
    tabs->setContentsMargins(8, 4, 8, 0);
    tabs->setSpacing(0);
    const struct {
        const char16_t* key;
        const char16_t* text;
        qreal size;
        int tab;
    } defs[] = { { u"reaction-emoji-tab", u"😀", 22, 1 }, { u"reaction-text-tab", u"文字", 14, 2 } };
    for (const auto& d : defs) {
        const bool chosen = m_tab == d.tab;
        const QString text = QString::fromUtf16(d.text);
        const qreal size = d.size;
        // The painter captures the chosen state, so the highlight moves only because setTab
        // rebuilds the body.
        auto* b = new RoomPaintedButton(QString::fromUtf16(d.key), QSize(44, 32),
            [chosen, text, size](QPainter& p, const QRectF& box, const RoomPaintedButton::State&) {
                if (chosen) {
                    QPainterPath path;
                    // The shape reaches 12 below the button, as much as its corner radius, and the
                    // clip cuts that part off. The top corners stay round while the bottom edge is
                    // straight and meets the page below.
                    path.addRoundedRect(box.adjusted(0, 0, 0, 12), 12, 12);
                    p.setClipRect(box);
                    p.fillPath(path, Qt::white);
                    p.setClipping(false);
                }
                drawText(p, box, text, roomCardFont(size), QColor(0x1E, 0x29, 0x3B));
            });
        connect(b, &QAbstractButton::clicked, this, [this, t = d.tab] { setTab(t); });
        tabs->addWidget(b);
    }
    tabs->addStretch();
    col->addWidget(band);
    if (m_tab == 2) {
        auto* page = new QWidget;
        auto* pc = new QVBoxLayout(page);
        pc->setContentsMargins(0, 0, 0, 0);
        pc->addWidget(phraseHeader(false));
        pc->addWidget(phraseGrid(false), 1);
        col->addWidget(scrolling(page, false), 1);
    } else {
        EmojiPanelInputs o;
        o.onSelected = [this](const QString& e) { sendEmoji(e); };
        o.columns = 6;
        o.emojiSize = 25;
        o.height = 240;
        // The hover panel is lower than tabs, grid and shortcut line at full height: the grid
        // gives way and scrolls.
        o.fillHeight = true;
        auto* panel = new EmojiPanel(o);
        panel->setObjectName(u"reaction-emoji-panel"_s);
        col->addWidget(panel, 1);
    }
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    // The palette copied from the band is reused with another colour; the band keeps its own copy
    // and does not change.
    pal.setColor(QPalette::Window, QColor(0xE8, 0xE9, 0xEC));
    divider->setPalette(pal);
    col->addWidget(divider);
    if (m_tab == 2) {
        auto* footer = new QWidget;
        // A tile of 24 with margins of 8 above and below gives exactly 40, which is also the
        // floor.
        footer->setFixedHeight(int(std::max<qreal>(tileHeight() + 16, 40)));
        auto* row = new QHBoxLayout(footer);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(12);
        // The footer repeats the first four phrases of the list, or fewer if there are not that
        // many. These tiles follow the edit mode too, so a click on one then opens the editor.
        for (std::size_t i = 0; i < std::min<std::size_t>(4, m_phrases.size()); ++i)
            row->addWidget(phraseTile(m_phrases[i], false, false), 1);
        col->addWidget(footer);
    } else {
        col->addWidget(shortcutStrip(52, 28, false));
    }
    return body;
}

QWidget* RoomReactionPicker::buildMobile()
{
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* line = new QWidget;
    line->setFixedHeight(48);
    auto* tabs = new QHBoxLayout(line);
    tabs->setContentsMargins(16, 4, 16, 4);
    tabs->setSpacing(8);
    struct TabDef {
        QString key;
        QString tip;
        int tab;
    };
    std::vector<TabDef> defs;
    // Without an actions view there is no tab for it, in line with the check in setTab.
    if (m_actions)
        defs.push_back({ u"reaction-actions-tab"_s, u"操作"_s, 0 });
    defs.push_back({ u"reaction-emoji-tab"_s, u"表情"_s, 1 });
    defs.push_back({ u"reaction-text-tab"_s, u"文字"_s, 2 });
    for (const auto& d : defs) {
        const bool chosen = m_tab == d.tab;
        const int t = d.tab;
        auto* b = new RoomPaintedButton(d.key, QSize(40, 40),
            [chosen, t](QPainter& p, const QRectF& box, const RoomPaintedButton::State&) {
                if (chosen) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(QColor(0x11, 0x14, 0x1A));
                    p.drawRoundedRect(box, 12, 12);
                }
                const QColor c = chosen ? QColor(Qt::white) : withAlpha(Qt::white, 0.38);
                p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.setBrush(Qt::NoBrush);
                const QRectF g(box.center() - QPointF(10, 10), QSizeF(20, 20));
                if (t == 0) { // blocks
                    for (int i = 0; i < 4; ++i)
                        p.drawRoundedRect(QRectF(g.left() + (i % 2) * 11, g.top() + (i / 2) * 11, 8.5, 8.5), 2, 2);
                } else if (t == 1) { // a smiling face
                    p.drawEllipse(g);
                    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
                    // o'clock. Starting at 200° and spanning 140° passes the bottom at 270°, which
                    // draws the smile.
                    p.drawArc(g.adjusted(5, 5, -5, -5), 200 * 16, 140 * 16);
                    // A point takes the size and shape of the pen, so the round cap makes each eye
                    // a dot 1.8 wide.
                    p.drawPoint(g.center() + QPointF(-3.5, -3));
                    p.drawPoint(g.center() + QPointF(3.5, -3));
                } else { // a text field
                    p.drawRoundedRect(g.adjusted(0, 3, 0, -3), 3, 3);
                    p.drawLine(g.center() + QPointF(-5, 0), g.center() + QPointF(3, 0));
                }
            });
        b->setToolTip(d.tip);
        connect(b, &QAbstractButton::clicked, this, [this, t] { setTab(t); });
        tabs->addWidget(b);
    }
    tabs->addStretch();
    col->addWidget(line);
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, QColor(0x13, 0x17, 0x1E));
    divider->setPalette(pal);
    col->addWidget(divider);

    auto* page = new QWidget;
    auto* pc = new QVBoxLayout(page);
    pc->setContentsMargins(12, 8, 12, 8);
    pc->setSpacing(6);
    if (m_tab == 0 && m_actions) {
        pc->addWidget(shortcutStrip(48, 27, true));
        auto* phrases = new QWidget;
        auto* row = new QHBoxLayout(phrases);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        for (std::size_t i = 0; i < std::min<std::size_t>(4, m_phrases.size()); ++i)
            row->addWidget(phraseTile(m_phrases[i], true, true), 1);
        pc->addWidget(phrases);
        // The view moves into the page, which owns it until the next rebuild takes it back.
        m_actions->setParent(page);
        // Qt hides a widget when its parent changes, and rebuild hid it as well, so it has to be
        // shown explicitly.
        m_actions->show();
        pc->addWidget(m_actions);
        pc->addStretch();
        col->addWidget(scrolling(page, true), 1);
    } else if (m_tab == 1) {
        pc->addWidget(label(u"最近使用"_s, 14, Qt::white));
        pc->addWidget(shortcutStrip(48, 27, true));
        pc->addWidget(label(u"所有表情"_s, 14, Qt::white));
        EmojiPanelInputs o;
        o.onSelected = [this](const QString& e) { sendEmoji(e); };
        o.columns = 6;
        o.emojiSize = 27;
        o.height = 240;
        o.backgroundColor = QColor(Qt::transparent);
        auto* panel = new EmojiPanel(o);
        panel->setObjectName(u"reaction-emoji-panel"_s);
        pc->addWidget(panel, 1);
        // This page goes in without an outer scroll area, and the emoji panel takes the height
        // that is left.
        col->addWidget(page, 1);
    } else {
        pc->addWidget(phraseHeader(true));
        pc->addWidget(label(u"长按可查看完整内容"_s, 12, withAlpha(Qt::white, 0.54)));
        pc->addWidget(phraseGrid(true), 1);
        col->addWidget(scrolling(page, true), 1);
    }
    return body;
}

void RoomReactionPicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The mobile colour is the same as that of the popup's arrow, and the two must change together
    // to look like one shape.
    p.fillRect(rect(), m_params.layout == Layout::Mobile ? QColor(0x23, 0x27, 0x30, 0xF5) : QColor(Qt::white));
}

void RoomReactionPicker::keyPressEvent(QKeyEvent* event)
{
    // Only a plain Escape counts. The event is accepted before the signal and nothing follows it,
    // because a receiver may close the picker. Other keys go to the base class, which passes them
    // on to the parent.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        Q_EMIT escapePressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- the mobile popup ----------------------------------------------------------------------

RoomMobileReactionPopupGeometry roomMobileReactionPopupGeometry(
    QSizeF screen, QMarginsF insets, qreal keyboard, std::optional<QRectF> anchor)
{
    RoomMobileReactionPopupGeometry g;
    const qreal W = std::min<qreal>(400, (screen.width() - insets.right() - 12) - (insets.left() + 12));
    // The keyboard covers the bottom inset, so the larger of the two counts and not their sum.
    // With an inset of 34 and a keyboard of 300, an 800 high screen gives B = 488.
    const qreal B = screen.height() - std::max(insets.bottom(), keyboard) - 12;
    const qreal T = insets.top() + 12;
    // On a low screen the height gives way: 300 high without insets leaves 288 - 12 - 18 = 258. It
    // does not go below 80.
    const qreal H = std::min<qreal>(300, std::max<qreal>(80, B - T - 18));
    const QRectF a = anchor.value_or(QRectF(screen.width() / 2, B - 30, 1, 1));
    qreal top;
    if (a.top() - H - 16 >= T) {
        top = a.top() - H - 16;
        g.above = true;
    } else {
        top = a.bottom() + 16;
        g.above = false;
    }
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. If the popup is higher than the usable area, its top stays at T.
    top = std::clamp(top, T, std::max(T, B - H));
    const qreal minLeft = insets.left() + 12;
    const qreal left = std::clamp(a.center().x() - W / 2, minLeft, std::max(minLeft, screen.width() - insets.right() - 12 - W));
    g.popup = QRectF(left, top, W, H);
    // The arrow points at the anchor's centre but stays 24 away from the sides, the corner radius
    // the popup uses. An anchor centred at 5 with the popup at 12 would give -7 and is moved to
    // 24.
    g.arrowOffset = std::clamp(a.center().x() - left, 24.0, std::max(24.0, W - 24));
    return g;
}

namespace {

/// A transparent barrier over the window holding the popup and its arrow; a press outside the
/// popup, or Escape, dismisses it.
class RoomReactionPopup : public QWidget {
public:
    // The callbacks hold this pointer safely for their lifetime, as the picker is a descendant of
    // the popup and dies with it. The actions view is handed on to the picker, which owns it from
    // then on.
    RoomReactionPopup(std::optional<QRectF> anchor, QWidget* actions, QString phrasesPath)
        : m_anchor(anchor)
    {
        setObjectName(u"room-mobile-reaction-barrier"_s);
        setAccessibleName(u"关闭消息面板"_s);
        setFocusPolicy(Qt::StrongFocus);
        RoomReactionPicker::Params params;
        params.layout = RoomReactionPicker::Layout::Mobile;
        params.actions = actions;
        params.phrasesPath = std::move(phrasesPath);
        params.onSelect = [this](QString kind, QString content) { finish(RoomReactionPick { kind, content, {} }); };
        params.onSelectStyled = [this](QString kind, QString content, std::optional<QString> color) {
            finish(RoomReactionPick { kind, content, color });
        };
        m_frame = new QWidget(this);
        m_frame->setObjectName(actions ? u"room-message-menu"_s : u"room-mobile-reaction-picker"_s);
        auto* l = new QVBoxLayout(m_frame);
        l->setContentsMargins(0, 0, 0, 0);
        m_picker = new RoomReactionPicker(std::move(params), m_frame);
        // This replaces the name the picker gave itself in its constructor.
        m_picker->setObjectName(u"room-mobile-reaction-picker"_s);
        l->addWidget(m_picker);
        connect(m_picker, &RoomReactionPicker::escapePressed, this, [this] { finish(std::nullopt); });
    }
    SharedFuture<std::optional<RoomReactionPick>> result() const { return m_done.future(); }
    void finish(std::optional<RoomReactionPick> pick)
    {
        // The first call decides the result. Later ones, such as a press after a choice was made,
        // do nothing.
        if (m_done.isCompleted())
            return;
        m_done.complete(std::move(pick));
        hide();
        // Deletion is deferred because this often runs inside a signal or callback of the picker,
        // which goes on using its own members after the call returns.
        deleteLater();
    }
    RoomMobileReactionPopupGeometry geometryNow() const
    {
        std::optional<QRectF> local;
        // The anchor is in global coordinates and is converted on each call, so the result follows
        // the popup's current position and size.
        if (m_anchor)
            local = QRectF(mapFromGlobal(m_anchor->topLeft().toPoint()), m_anchor->size());
        return roomMobileReactionPopupGeometry(QSizeF(size()), {}, 0, local);
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const auto g = geometryNow();
        m_frame->setGeometry(g.popup.toAlignedRect());
        QPainterPath clip;
        // A mask is relative to the widget it is set on, so the shape starts at the origin and not
        // at the popup's position.
        clip.addRoundedRect(QRectF(QPointF(0, 0), g.popup.size()), 24, 24);
        m_frame->setMask(QRegion(clip.toFillPolygon().toPolygon()));
        m_frame->setFocus();
        // The picker gets the focus last, so that its own key handler sees Escape. The handler
        // below serves the case where the barrier itself has the focus.
        m_picker->setFocus();
    }
    void paintEvent(QPaintEvent*) override
    {
        const auto g = geometryNow();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal x = g.popup.left() + g.arrowOffset;
        QPainterPath arrow;
        if (g.above) {
            // The arrow's base lies 1 inside the popup, which leaves no seam. With the popup's
            // bottom at 742 the base is at 741 and the tip at 752, 10 beyond the edge and 6 short
            // of an anchor at 758.
            const qreal y = g.popup.bottom() - 1;
            arrow.moveTo(x - 9, y);
            arrow.lineTo(x + 9, y);
            arrow.lineTo(x, y + 11);
        } else {
            const qreal y = g.popup.top() + 1;
            arrow.moveTo(x - 9, y);
            arrow.lineTo(x + 9, y);
            arrow.lineTo(x, y - 11);
        }
        arrow.closeSubpath();
        p.fillPath(arrow, QColor(0x23, 0x27, 0x30, 0xF5));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // A press inside the frame that no child took can travel up to this handler, so the
        // position has to be checked before closing.
        if (!m_frame->geometry().contains(event->position().toPoint()))
            finish(std::nullopt);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            finish(std::nullopt);
    }

private:
    std::optional<QRectF> m_anchor;
    QWidget* m_frame = nullptr;
    RoomReactionPicker* m_picker = nullptr;
    Completer<std::optional<RoomReactionPick>> m_done;
};

} // namespace

// Lets a view inside the popup, such as the actions view, close it with a pick of its own. It
// walks up from the given widget, and returns false if that is null or no popup encloses it.
bool closeRoomReactionPopup(QWidget* inside, RoomReactionPick pick)
{
    for (QWidget* w = inside; w; w = w->parentWidget())
        if (auto* popup = dynamic_cast<RoomReactionPopup*>(w)) {
            popup->finish(std::move(pick));
            return true;
        }
    return false;
}

Task<std::optional<RoomReactionPick>> showRoomMobileReactionPicker(
    QWidget* context, std::optional<QRectF> anchor, QWidget* actions, QString phrasesPath)
{
    auto* layer = OverlayLayer::of(context);
    if (!layer) {
        // The actions view belongs to this function from the call on. No picker exists here to
        // take it over, so it would leak without the delete.
        delete actions;
        co_return std::nullopt;
    }
    auto* popup = new RoomReactionPopup(anchor, actions, std::move(phrasesPath));
    // The future is taken before the popup is shown, so the wait does not go through the popup
    // pointer, which is deleted some time after finish.
    auto result = popup->result();
    layer->insert(popup, OverlayLayer::fill());
    popup->show();
    popup->setFocus();
    co_return co_await result;
}

} // namespace pelican
