#pragma once

#include "protocol/assistant/assistant_doc_file_v1.h"
#include "state/assistant/assistant_doc_download_controller.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace pelican {

class AssistantButton;

/// `receivedBytes / totalBytes` clamped to 0 … 1 when the total is known and above 0.
std::optional<double> assistantDocDownloadProgress(const AssistantDocDownloadSnapshot& snapshot);
/// The status line of a reply document: size and phase, or the failure.
QString assistantDocStatusText(const AssistantDocFileV1& doc, const AssistantDocDownloadSnapshot& snapshot);
/// The extension in capitals (1 to 8 letters or digits), else the MIME subtype's last run, else "FILE".
QString assistantDocTypeLabel(const AssistantDocFileV1& doc);

/// One reply document in an answer: an image document as a picture (tap previews it, whose save
/// awaits `onAction`; secondary click copies), a previewable spreadsheet as a card with a preview
/// area and a download button, any other document as a download card. It starts nothing itself:
/// taps go to the host. Keys "assistant-doc-image-", "assistant-doc-file-card-" and
/// "assistant-doc-download-" + document id.
class AssistantDocFileCard : public QWidget {
    Q_OBJECT
public:
    AssistantDocFileCard(AssistantDocFileV1 doc, AssistantDocDownloadSnapshot snapshot, std::function<void()> onAction,
        std::function<void()> onPreview = {}, QWidget* parent = nullptr);

    const AssistantDocFileV1& doc() const { return m_doc; }
    /// The spreadsheet card's preview area and download button, else null.
    AssistantButton* previewArea() const { return m_preview; }
    AssistantButton* downloadButton() const { return m_download; }
    /// The card or picture inside.
    QWidget* body() const { return m_body; }

private:
    void buildSpreadsheetCard(const AssistantDocDownloadSnapshot& snapshot);

    AssistantDocFileV1 m_doc;
    std::function<void()> m_onAction;
    std::function<void()> m_onPreview;
    QWidget* m_body = nullptr;
    AssistantButton* m_preview = nullptr;
    AssistantButton* m_download = nullptr;
};

} // namespace pelican
