#pragma once

#include "core/text_editing_value.h"
#include "state/composer/inline_image_controller.h"

#include <QPointer>
#include <QTextEdit>

namespace pelican {

class InlineImageTextObjects;

/// A Qt text editor bound to an `InlineImageController`: every edit, caret move and input-method
/// composition is proposed to the controller as an editing value, and what the controller stores is
/// written back into the document without re-entry. The input method's preedit, which Qt keeps
/// outside the document, is the value's composing range. Every "[狗头]" shows as the sticker
/// picture and every U+FFFC as its image's thumbnail, each as an inline object of one character, so
/// document positions and text offsets are the same. Tap and secondary tap on a thumbnail reach the
/// controller's handlers. Undo is off: the controller's normalisation rewrites the document, which
/// Qt's undo stack cannot follow. UI thread only.
class InlineImageTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit InlineImageTextEdit(QWidget* parent = nullptr);
    ~InlineImageTextEdit() override;

    /// Binds `controller` (not owned; none unbinds) and shows its value at once.
    void setController(InlineImageController* controller);
    InlineImageController* controller() const { return m_controller; }

    /// The value the editor holds now: the document's text, the cursor as selection and the preedit
    /// inserted at the cursor as composing range.
    TextEditingValue editorValue() const;
    /// The placeholder ordinal of the thumbnail under `point` (viewport coordinates), or -1.
    int thumbOrdinalAt(QPoint point) const;

Q_SIGNALS:
    /// The user changed the stored value (text, selection or composition); the host aligns the
    /// attachments here.
    void userEdited();

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    struct DocState;
    DocState scanDocument() const;
    void markDirty();
    void flushProposal();
    /// Runs one event's handling; the edits it made are proposed once the outermost event ends.
    template <typename Handle> bool trackedEvent(Handle&& handle);
    void applyController();
    bool handleThumbPointer(QEvent* event);
    int thumbPositionAt(QPoint point) const;

    QPointer<InlineImageController> m_controller;
    InlineImageTextObjects* m_objects = nullptr;
    QMetaObject::Connection m_controllerConnection;
    int m_eventDepth = 0;
    int m_preeditCursor = -1;
    bool m_dirty = false;
    bool m_flushQueued = false;
    bool m_applying = false;
    bool m_proposing = false;
    bool m_swallowContextMenu = false;
    bool m_documentChanged = false;
    int m_pressedThumb = -1;
    Qt::MouseButton m_pressedButton = Qt::NoButton;
};

} // namespace pelican
