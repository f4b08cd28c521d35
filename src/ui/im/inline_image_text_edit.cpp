/*
 * Keeps the document of a QTextEdit and the value of an InlineImageController in step, one UTF-16
 * unit of the value per document position, apart from a preedit. Edits, caret moves and
 * compositions mark the editor dirty; when the outermost event ends, or from a queued call,
 * flushProposal() reads the document into a value and offers it to the controller.
 * applyController() goes the other way and rewrites only what differs from the controller's spans.
 * m_applying and m_proposing keep the two directions from triggering each other. Presses on
 * thumbnails are caught before QTextEdit sees them and reported to the controller by ordinal.
 */
#include "ui/im/inline_image_text_edit.h"

#include "model/composer/message_emoji.h"
#include "state/composer/composer_text_span.h"
#include "state/composer/inline_image_controller.h"
#include "ui/im/inline_image_text_objects.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace pelican {

// Not in an anonymous namespace: the editor's private state holds these, and unity builds flag
// that. What one character of the document stands for. Plain is 0: a character without the kind
// property is plain.
enum class InlineEditKind : quint8 {
    Plain = 0,
    Emoji,
    Composing,
    Sticker,
    // The rest of a sticker token. In "[狗头]" the "[" is the Sticker object and the other three
    // characters are Tail.
    Tail,
    Thumb,
    Empty,
    Raw,
    LineBreak,
    // Given only by scanDocument(). applyController() never asks for it, so such a unit matches
    // nothing and gets rewritten.
    Unknown
};

// doc is the character at the document position and value the one in the controller's text. They
// differ for a sticker (U+FFFC and "["), a line break (U+2029 and "\n") and a raw character. thumb
// indexes the thumbs of the same DocState and is -1 for other kinds.
struct InlineEditUnit {
    char16_t doc = 0;
    char16_t value = 0;
    InlineEditKind kind = InlineEditKind::Plain;
    int thumb = -1;
};

// Both fields take part in the comparison, so an image whose aspect changed is written again with
// the new one.
struct InlineEditThumb {
    QString path;
    double aspect = 0;
    bool operator==(const InlineEditThumb&) const = default;
};

// Characters that Qt would turn into block or frame breaks, or that a line break of the value must
// not become: they are kept as invisible inline objects that remember the character.
static bool inlineEditRawChar(char16_t c)
{
    // "\n" is not in this list because applyController() turns it into a block before asking.
    return c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
}

static InlineEditKind inlineEditTextKind(ComposerSpanKind kind)
{
    switch (kind) {
    case ComposerSpanKind::Emoji:
        return InlineEditKind::Emoji;
    case ComposerSpanKind::Composing:
        return InlineEditKind::Composing;
    case ComposerSpanKind::StickerTail:
        return InlineEditKind::Tail;
    default:
        return InlineEditKind::Plain;
    }
}

// A flat picture of a document, either read from it or wanted by the controller. Index i in units
// is document position i. scanDocument() also fills text with the values of the units;
// applyController() leaves it empty in the state it builds.
struct InlineImageTextEdit::DocState {
    QString text;
    QList<InlineEditUnit> units;
    QList<InlineEditThumb> thumbs;

    bool same(qsizetype i, const DocState& other, qsizetype j) const
    {
        const InlineEditUnit& a = units[i];
        const InlineEditUnit& b = other.units[j];
        if (a.doc != b.doc || a.value != b.value || a.kind != b.kind)
            return false;
        // Thumb indexes belong to their own state, so the entries are compared and not the
        // indexes.
        return a.kind != InlineEditKind::Thumb || thumbs[a.thumb] == other.thumbs[b.thumb];
    }
};

// The format that lets scanDocument() recover the kind later. A Thumb unit needs a valid index
// into thumbs; the text kinds do not read it.
static QTextCharFormat inlineEditFormat(
    const InlineEditUnit& unit, const QList<InlineEditThumb>& thumbs)
{
    QTextCharFormat f;
    if (unit.kind == InlineEditKind::Plain)
        return f;
    f.setProperty(InlineImageTextObjects::kKindProperty, int(unit.kind));
    switch (unit.kind) {
    case InlineEditKind::Emoji:
        f.setProperty(QTextFormat::FontPixelSize, int(kMessageEmojiFontSize));
        break;
    case InlineEditKind::Composing:
        f.setFontUnderline(true);
        break;
    case InlineEditKind::Tail:
        // The characters stay in the document, so positions still agree with the value, but take
        // almost no room and are not seen.
        f.setProperty(QTextFormat::FontPixelSize, 1);
        f.setForeground(QColor(Qt::transparent));
        break;
    case InlineEditKind::Sticker:
        f.setObjectType(InlineImageTextObjects::kStickerObject);
        f.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        break;
    case InlineEditKind::Thumb:
        f.setObjectType(InlineImageTextObjects::kThumbObject);
        f.setProperty(InlineImageTextObjects::kPathProperty, thumbs[unit.thumb].path);
        f.setProperty(InlineImageTextObjects::kAspectProperty, thumbs[unit.thumb].aspect);
        break;
    case InlineEditKind::Raw:
        f.setProperty(InlineImageTextObjects::kRawCharProperty, int(unit.value));
        break;
    default:
        break;
    }
    return f;
}

InlineImageTextEdit::InlineImageTextEdit(QWidget* parent)
    : QTextEdit(parent)
{
    // In the body: the child's arrival runs event(), which reads the members set above.
    m_objects = new InlineImageTextObjects(this);
    setAcceptRichText(false);
    // The document's own undo would also step back through the rewrites made by applyController().
    setUndoRedoEnabled(false);
    document()->documentLayout()->registerHandler(
        InlineImageTextObjects::kStickerObject, m_objects);
    document()->documentLayout()->registerHandler(InlineImageTextObjects::kThumbObject, m_objects);
    connect(m_objects, &InlineImageTextObjects::thumbDecoded, viewport(),
        qOverload<>(&QWidget::update));
    // Without tracking, moves arrive only while a button is held, and the hand cursor over a
    // thumbnail would not appear on hover.
    viewport()->setMouseTracking(true);
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int, int) {
        // Remembers that the text was changed by something other than applyController(), so that
        // flushProposal() writes the controller's formatting back even if the value is accepted as
        // it is.
        if (!m_applying)
            m_documentChanged = true;
        markDirty();
    });
    connect(this, &QTextEdit::cursorPositionChanged, this, &InlineImageTextEdit::markDirty);
    connect(this, &QTextEdit::selectionChanged, this, &InlineImageTextEdit::markDirty);
}

InlineImageTextEdit::~InlineImageTextEdit() = default;

void InlineImageTextEdit::setController(InlineImageController* controller)
{
    if (m_controller == controller)
        return;
    // The old controller must be cut off first, or its changes would still call applyController().
    // With a null controller the document keeps its present text.
    disconnect(m_controllerConnection);
    m_controller = controller;
    if (!controller)
        return;
    m_controllerConnection = connect(controller, &ChangeNotifier::changed, this, [this] {
        // Changes caused by the editor's own proposal are skipped here; flushProposal() applies
        // them once setValue() has returned.
        if (!m_proposing && !m_applying)
            applyController();
    });
    applyController();
}

// The reverse of applyController(): it recovers the value's characters from the document and the
// kind stored in each format. The preedit is not part of the document and so not of the result.
InlineImageTextEdit::DocState InlineImageTextEdit::scanDocument() const
{
    DocState st;
    const QTextDocument* doc = document();
    st.text.reserve(doc->characterCount());
    st.units.reserve(doc->characterCount());
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        // A block boundary takes one document position, just as "\n" takes one in the value.
        // Blocks "ab" and "c" give "ab\nc", with "c" at position 3 in both.
        if (block != doc->begin()) {
            st.text.append(u'\n');
            st.units.append(
                InlineEditUnit { QChar::ParagraphSeparator, u'\n', InlineEditKind::LineBreak, -1 });
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const auto kind
                = InlineEditKind(format.intProperty(InlineImageTextObjects::kKindProperty));
            const QString text = fragment.text();
            for (const QChar ch : text) {
                InlineEditUnit unit { ch.unicode(), ch.unicode(), kind, -1 };
                if (ch == QChar::ObjectReplacementCharacter) {
                    switch (kind) {
                    case InlineEditKind::Sticker:
                        unit.value = u'[';
                        break;
                    case InlineEditKind::Thumb:
                        // Neighbouring thumbs with equal formats share one fragment, so an entry
                        // is made per character and not per fragment.
                        unit.thumb = int(st.thumbs.size());
                        st.thumbs.append(InlineEditThumb {
                            format.stringProperty(InlineImageTextObjects::kPathProperty),
                            format.doubleProperty(InlineImageTextObjects::kAspectProperty) });
                        break;
                    case InlineEditKind::Raw:
                        unit.value = char16_t(
                            format.intProperty(InlineImageTextObjects::kRawCharProperty));
                        break;
                    case InlineEditKind::Empty:
                        break;
                    default:
                        // An object character that has no object kind, such as a pasted U+FFFC, is
                        // marked for rewriting.
                        unit.kind = InlineEditKind::Unknown;
                    }
                } else if (ch == QChar::LineSeparator) {
                    // Shift+Enter of Qt: a line break of the value, stored as a block once written
                    // back.
                    unit.value = u'\n';
                    unit.kind = InlineEditKind::Unknown;
                } else if (kind != InlineEditKind::Plain && kind != InlineEditKind::Emoji
                    && kind != InlineEditKind::Composing && kind != InlineEditKind::Tail) {
                    // Typed next to an object, the character took the object's format.
                    unit.kind = InlineEditKind::Unknown;
                }
                st.text.append(QChar(unit.value));
                st.units.append(unit);
            }
        }
    }
    return st;
}

// The value as the user sees it, with the preedit spliced in and marked as the composing range.
// With document "ab", the caret at 1 and preedit "ni" whose cursor is at 1, the text is "anib",
// the composing range 1 to 3 and the caret 2.
TextEditingValue InlineImageTextEdit::editorValue() const
{
    const DocState st = scanDocument();
    const QTextCursor cursor = textCursor();
    TextEditingValue value { st.text, cursor.anchor(), cursor.position(), -1, -1 };
    const QTextBlock block = cursor.block();
    const QTextLayout* layout = block.layout();
    const QString preedit = layout ? layout->preeditAreaText() : QString();
    if (!preedit.isEmpty()) {
        const int at = std::clamp(
            block.position() + layout->preeditAreaPosition(), 0, int(value.text.size()));
        const int length = int(preedit.size());
        value.text.insert(at, preedit);
        value.composingStart = at;
        value.composingEnd = at + length;
        // Without a cursor from the input method the caret goes behind the preedit.
        const int caret
            = at + std::clamp(m_preeditCursor < 0 ? length : m_preeditCursor, 0, length);
        value.selectionBase = value.selectionExtent = caret;
    }
    return value;
}

void InlineImageTextEdit::markDirty()
{
    if (m_applying)
        return;
    m_dirty = true;
    // Edits made outside an event of this editor (calls on its API) are proposed once control
    // returns.
    if (m_eventDepth == 0 && !m_flushQueued) {
        // Several changes before control returns share one queued flush. Inside an event nothing
        // is queued, because trackedEvent() flushes when it ends.
        m_flushQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_flushQueued = false;
                flushProposal();
            },
            Qt::QueuedConnection);
    }
}

void InlineImageTextEdit::flushProposal()
{
    if (!m_dirty || m_applying)
        return;
    // Cleared before the controller is called, so that a change made during the call marks the
    // editor again.
    m_dirty = false;
    if (!m_controller) {
        m_documentChanged = false;
        return;
    }
    const TextEditingValue proposed = editorValue();
    // Kept to tell at the end whether the value has really moved; a proposal the controller turned
    // down emits nothing.
    const TextEditingValue before = m_controller->value();
    m_proposing = true;
    m_controller->setValue(proposed);
    m_proposing = false;
    // Listeners run by setValue() may have detached the controller, hence the test after it and
    // again before the signal.
    if (!m_controller)
        return;
    // After a text change the formats may be stale even if the value was accepted: a typed emoji,
    // say, still has the plain format. A value that differs from the proposal was adjusted by the
    // controller and has to be shown.
    if (m_documentChanged || m_controller->value() != proposed)
        applyController();
    m_documentChanged = false;
    if (m_controller && m_controller->value() != before)
        Q_EMIT userEdited();
}

// Brings the document, and outside a composition the selection, to the controller's value. While
// m_applying is set, the signals from these edits do not count as the user's.
void InlineImageTextEdit::applyController()
{
    if (!m_controller || m_applying)
        return;
    m_applying = true;
    const TextEditingValue& value = m_controller->value();
    DocState current = scanDocument();

    // The preedit is drawn by Qt outside the document; while the stored composing range is exactly
    // it, the document holds the value without it.
    QTextCursor cursor = textCursor();
    QTextBlock block = cursor.block();
    const QString preedit = block.layout() ? block.layout()->preeditAreaText() : QString();
    int excludeStart = -1;
    int excludeEnd = -1;
    if (!preedit.isEmpty()) {
        const int at = block.position() + block.layout()->preeditAreaPosition();
        if (value.composingStart == at && value.composingEnd == at + preedit.size()
            && QStringView(value.text).mid(at, preedit.size()) == preedit) {
            // These positions exist in the value but not in the document. For value "anib" with
            // preedit "ni" at 1, positions 1 and 2 are left out and the wanted document is "ab".
            excludeStart = at;
            excludeEnd = int(at + preedit.size());
        } else {
            // The host replaced the value meanwhile: the composition is over.
            QInputMethodEvent cancel;
            // An empty event removes the preedit. It goes straight to the base class, and the
            // document is read again afterwards.
            QTextEdit::inputMethodEvent(&cancel);
            m_preeditCursor = -1;
            QGuiApplication::inputMethod()->reset();
            current = scanDocument();
        }
    }

    DocState wanted;
    const ComposerTextSpan spans = m_controller->buildTextSpan(true);
    QSet<QString> paths;
    wanted.units.reserve(value.text.size());
    for (const ComposerSpan& span : spans.children) {
        for (qsizetype j = 0; j < span.text.size(); ++j) {
            const int at = span.start + int(j);
            // A LineKeeper span gets no unit, so its characters do not reach the document.
            if (span.kind == ComposerSpanKind::LineKeeper
                || (at >= excludeStart && at < excludeEnd))
                continue;
            const char16_t c = span.text[j].unicode();
            InlineEditUnit unit { c, c, InlineEditKind::Plain, -1 };
            switch (span.kind) {
            case ComposerSpanKind::StickerPicture:
                // The object stands for the single "[" of the token, which keeps positions equal
                // to those of the value.
                unit = InlineEditUnit { QChar::ObjectReplacementCharacter, u'[',
                    InlineEditKind::Sticker, -1 };
                break;
            case ComposerSpanKind::Thumb:
                unit.kind = InlineEditKind::Thumb;
                unit.thumb = int(wanted.thumbs.size());
                wanted.thumbs.append(
                    InlineEditThumb { span.attachment->file.path, span.attachment->aspect });
                paths.insert(span.attachment->file.path);
                break;
            case ComposerSpanKind::EmptyPlaceholder:
                unit.kind = InlineEditKind::Empty;
                break;
            default:
                if (c == u'\n')
                    unit = InlineEditUnit { QChar::ParagraphSeparator, u'\n',
                        InlineEditKind::LineBreak, -1 };
                else if (inlineEditRawChar(c))
                    unit = InlineEditUnit { QChar::ObjectReplacementCharacter, c,
                        InlineEditKind::Raw, -1 };
                else
                    unit.kind = inlineEditTextKind(span.kind);
            }
            wanted.units.append(unit);
        }
    }
    m_objects->retain(paths);

    // Rewrite only the stretch between the common head and tail, never splitting a surrogate pair.
    const qsizetype n0 = current.units.size();
    const qsizetype n1 = wanted.units.size();
    // Example: from "abcd" to "abXcd" head is 2 and tail is 2, so nothing is removed and "X" goes
    // in at 2.
    qsizetype head = 0;
    while (head < n0 && head < n1 && current.same(head, wanted, head))
        ++head;
    // Two emoji can share their high surrogate. From D83D DE00 to D83D DE01 the head would stop at
    // 1, between the halves; stepping back to 0 replaces the whole pair.
    if (head > 0 && QChar::isHighSurrogate(current.units[head - 1].doc))
        --head;
    qsizetype tail = 0;
    // The limits subtract head so that the two stretches cannot overlap. From "aa" to "aaa" head
    // is 2, no tail is left to take, and one "a" is inserted at 2.
    while (
        tail < n0 - head && tail < n1 - head && current.same(n0 - 1 - tail, wanted, n1 - 1 - tail))
        ++tail;
    if (tail > 0 && QChar::isLowSurrogate(current.units[n0 - tail].doc))
        --tail;
    // If nothing differs the document is not touched at all.
    if (head < n0 - tail || head < n1 - tail) {
        QTextCursor edit(document());
        edit.beginEditBlock();
        edit.setPosition(int(head));
        edit.setPosition(int(n0 - tail), QTextCursor::KeepAnchor);
        edit.removeSelectedText();
        QString run;
        InlineEditKind runKind = InlineEditKind::Plain;
        // Writes the collected characters in one insertion. A run has a single kind, so it has to
        // be flushed before the kind changes, before a block and before an object.
        const auto flushRun = [&] {
            if (!run.isEmpty())
                edit.insertText(
                    run, inlineEditFormat(InlineEditUnit { 0, 0, runKind, -1 }, wanted.thumbs));
            run.clear();
        };
        for (qsizetype i = head; i < n1 - tail; ++i) {
            const InlineEditUnit& unit = wanted.units[i];
            switch (unit.kind) {
            case InlineEditKind::LineBreak:
                flushRun();
                edit.insertBlock();
                break;
            case InlineEditKind::Plain:
            case InlineEditKind::Emoji:
            case InlineEditKind::Composing:
            case InlineEditKind::Tail:
                if (unit.kind != runKind)
                    flushRun();
                runKind = unit.kind;
                run.append(QChar(unit.doc));
                break;
            default:
                // Objects go in one by one, since each may carry its own path or raw character.
                flushRun();
                edit.insertText(QString(QChar::ObjectReplacementCharacter),
                    inlineEditFormat(unit, wanted.thumbs));
            }
        }
        flushRun();
        edit.endEditBlock();
    }

    // During a composition the value's selection counts the preedit's characters and the
    // document's does not, so the caret is left to Qt.
    if (excludeStart < 0 && value.selectionValid()) {
        cursor = textCursor();
        // characterCount() includes the closing paragraph separator, so the last caret position is
        // one less.
        const int last = document()->characterCount() - 1;
        const int base = std::clamp(value.selectionBase, 0, last);
        const int extent = std::clamp(value.selectionExtent, 0, last);
        if (cursor.anchor() != base || cursor.position() != extent) {
            // Base first, then extent with the anchor kept, preserves the direction of a backward
            // selection.
            cursor.setPosition(base);
            cursor.setPosition(extent, QTextCursor::KeepAnchor);
            setTextCursor(cursor);
        }
    }
    // Reset only now, because setTextCursor() also emits signals that markDirty() has to ignore.
    m_applying = false;
}

// Handlers can nest, one event being delivered while another is handled. Only the outermost call
// flushes, so a key press that changes both text and caret leads to one proposal made from the
// finished state.
template <typename Handle> bool InlineImageTextEdit::trackedEvent(Handle&& handle)
{
    ++m_eventDepth;
    const bool handled = handle();
    --m_eventDepth;
    if (m_eventDepth == 0 && m_dirty)
        flushProposal();
    return handled;
}

bool InlineImageTextEdit::event(QEvent* event)
{
    return trackedEvent([&] { return QTextEdit::event(event); });
}

bool InlineImageTextEdit::viewportEvent(QEvent* event)
{
    // Tested first, so that a press on a thumbnail neither moves the caret nor starts a selection.
    if (handleThumbPointer(event))
        return true;
    return trackedEvent([&] { return QTextEdit::viewportEvent(event); });
}

void InlineImageTextEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // -1 means that this event names no cursor; editorValue() then puts the caret at the preedit's
    // end.
    m_preeditCursor = -1;
    for (const QInputMethodEvent::Attribute& a : event->attributes()) {
        if (a.type == QInputMethodEvent::Cursor)
            m_preeditCursor = a.start;
    }
    QTextEdit::inputMethodEvent(event);
    // A preedit alone leaves the document as it is, so no signal says that the value changed.
    if (!m_applying)
        m_dirty = true;
}

// Returns true for events that QTextEdit must not see. A tap is a press and a release of the same
// button on the same thumbnail. The second press of a double click counts as a press too, so a
// double click gives two taps.
bool InlineImageTextEdit::handleThumbPointer(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int ordinal = thumbOrdinalAt(mouse->position().toPoint());
        if (ordinal < 0)
            return false;
        m_pressedThumb = ordinal;
        m_pressedButton = mouse->button();
        if (mouse->button() == Qt::RightButton)
            m_swallowContextMenu = true;
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (m_pressedThumb < 0)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The press is forgotten before the controller is called and also when the release turns
        // out to be no tap, such as after dragging off the thumbnail.
        const int pressed = std::exchange(m_pressedThumb, -1);
        const Qt::MouseButton button = std::exchange(m_pressedButton, Qt::NoButton);
        if (m_controller && button == mouse->button()
            && thumbOrdinalAt(mouse->position().toPoint()) == pressed) {
            if (button == Qt::LeftButton)
                m_controller->tapAttachment(pressed);
            else if (button == Qt::RightButton)
                m_controller->secondaryTapAttachment(pressed);
        }
        return true;
    }
    case QEvent::ContextMenu: {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        // The exchange comes first so that the flag set by a right press is used up whatever the
        // position.
        if (std::exchange(m_swallowContextMenu, false) || thumbPositionAt(menu->pos()) >= 0)
            return true;
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        viewport()->setCursor(thumbPositionAt(mouse->position().toPoint()) >= 0
                ? Qt::PointingHandCursor
                : Qt::IBeamCursor);
        // QTextEdit still needs the move, for instance to extend a selection by dragging.
        return false;
    }
    default:
        return false;
    }
}

// Returns the document position of the thumbnail under a viewport point, or -1.
int InlineImageTextEdit::thumbPositionAt(QPoint point) const
{
    const QTextDocument* doc = document();
    const QPointF at
        = QPointF(point) + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int hit = doc->documentLayout()->hitTest(at, Qt::FuzzyHit);
    if (hit < 0)
        return -1;
    // A hit test gives a caret position between characters. For a thumbnail at 5 the left half
    // gives 5 and the right half 6, so both the character before the hit and the one after it are
    // tried.
    for (const int pos : { hit - 1, hit }) {
        if (pos < 0 || pos >= doc->characterCount() - 1
            || doc->characterAt(pos) != QChar::ObjectReplacementCharacter)
            continue;
        const QTextBlock block = doc->findBlock(pos);
        const QTextLayout* layout = block.layout();
        if (!layout)
            continue;
        const int inBlock = pos - block.position();
        bool isThumb = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.position() <= pos && pos < f.position() + f.length()) {
                // Stickers use the same object character, so only the format's object type tells a
                // thumbnail apart.
                isThumb = f.charFormat().objectType() == InlineImageTextObjects::kThumbObject;
                break;
            }
        }
        if (!isThumb)
            continue;
        const QTextLine line = layout->lineForTextPosition(inBlock);
        if (!line.isValid())
            continue;
        const qreal x0 = line.cursorToX(inBlock);
        const qreal x1 = line.cursorToX(inBlock + 1);
        // The fuzzy hit also answers for points in empty space, hence the test against the real
        // box. In right-to-left text x1 is left of x0, which min and abs allow for.
        const QRectF box(layout->position().x() + std::min(x0, x1),
            layout->position().y() + line.y(), std::abs(x1 - x0), line.height());
        if (box.contains(at))
            return pos;
    }
    return -1;
}

int InlineImageTextEdit::thumbOrdinalAt(QPoint point) const
{
    const int pos = thumbPositionAt(point);
    if (pos < 0)
        return -1;
    const QString text = scanDocument().text;
    // Counts the placeholders before the position. Stickers do not count, because the scan returns
    // them as "[". In "[狗头]a", image, "b", image the second image is at 7 with one placeholder
    // before it, so its ordinal is 1.
    return int(QStringView(text).first(pos).count(QChar(0xFFFC)));
}

QMimeData* InlineImageTextEdit::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto* mime = new QMimeData;
    // The value's own characters: a token copies as "[狗头]", an image as its placeholder.
    const QString text = scanDocument().text;
    // Document positions can index the scanned text directly because both have one unit per
    // position.
    mime->setText(
        text.mid(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()));
    return mime;
}

bool InlineImageTextEdit::canInsertFromMimeData(const QMimeData* source) const
{
    return source && source->hasText();
}

void InlineImageTextEdit::insertFromMimeData(const QMimeData* source)
{
    if (!source || !source->hasText())
        return;
    // The paste goes into the document and not to the controller; the resulting contentsChange
    // marks the editor dirty, and the new text is proposed like typed text.
    QString text = source->text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QTextCursor cursor = textCursor();
    // Pasted text takes no format of its neighbours; it is plain until the controller says
    // otherwise.
    cursor.insertText(text, QTextCharFormat());
    setTextCursor(cursor);
    ensureCursorVisible();
}

} // namespace pelican
