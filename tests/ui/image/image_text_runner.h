#pragma once

#include "media/file_cache/window_services_scope.h"
#include "media/files/image_text_recognition.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "ui/image/image_preview_dialog.h"
#include "ui/image/image_text_panel.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <optional>

namespace pelican::test {

/// A runner lent to `window` through its services scope, as the app lends its own, whose
/// recogniser reads `text` from every picture.
class ImageTextRunner {
public:
    explicit ImageTextRunner(QWidget* window, QString text = QStringLiteral("样衣 FC-2041"))
        : m_window(window)
        , m_text(std::move(text))
    {
        CodecMap reading;
        reading.insert(CodecValue(QStringLiteral("text")), CodecValue(m_text));
        channels.answer(ImageTextRecognition::kChannel, QStringLiteral("recognize"), CodecValue(std::move(reading)));
        m_scope = WindowServicesScope::ensure(window);
        m_scope->setChannelHost(&channels);
    }
    ~ImageTextRunner()
    {
        if (m_scope)
            m_scope->setChannelHost(nullptr);
    }

    const QString& text() const { return m_text; }

    /// The preview shown over the window, once one is.
    ImagePreviewDialog* awaitPreview() const
    {
        ImagePreviewDialog* shown = nullptr;
        runUntil([&] {
            shown = nullptr;
            for (ImagePreviewDialog* d : m_window->findChildren<ImagePreviewDialog*>())
                if (d->isVisible())
                    shown = d;
            return shown != nullptr;
        });
        return shown;
    }

    /// Presses "提取文字" on the shown preview and waits for the panel: the text read, the
    /// panel's error, or a note of what was missing.
    QString readShownPreview() const
    {
        ImagePreviewDialog* preview = awaitPreview();
        if (!preview)
            return QStringLiteral("<no preview>");
        auto* extract = preview->findChild<QAbstractButton*>(QStringLiteral("image-preview-extract-text"));
        if (!extract)
            return QStringLiteral("<no 提取文字>");
        QTest::mouseClick(extract, Qt::LeftButton);
        QPointer<ImageTextPanel> panel = preview->textPanel();
        if (!panel || !runUntil([&] { return panel && !panel->isLoading(); }))
            return QStringLiteral("<no reading>");
        if (panel->error())
            return *panel->error();
        return panel->result() ? panel->result()->text : QStringLiteral("<no result>");
    }

    FakeChannelHost channels;

private:
    QWidget* m_window;
    QString m_text;
    QPointer<WindowServicesScope> m_scope;
};

} // namespace pelican::test
