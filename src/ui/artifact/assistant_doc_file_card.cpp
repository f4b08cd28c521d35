/*
 * Presents one reply document in one of three forms, chosen once in the constructor: a picture, a
 * download-only card, or a spreadsheet card with separate preview and download buttons. The free
 * functions turn the document and its download snapshot into the progress share, status line and
 * type label that the cards show. The snapshot is not kept, so a new download phase needs a new
 * widget. Clicks do no work here but run the callbacks given by the host.
 */
#include "ui/artifact/assistant_doc_file_card.h"

#include "ui/artifact/artifact_file_card.h"
#include "ui/assistant/assistant_button.h"
#include "ui/assistant/assistant_glyphs.h"
#include "ui/assistant/assistant_view_parts.h"
#include "ui/image/chat_image_bubble.h"
#include "ui/image/doc_url_image.h"
#include "ui/kit/style/theme.h"

#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace pelican {

namespace {

constexpr int kDocCardMaxWidth = 360;
constexpr int kDocCardHeight = 64;

bool docLabelRun(QChar c)
{
    // Only ASCII capitals and digits count, so callers convert to upper case first.
    return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

ArtifactDownloadOnlyTone docTone(AssistantDocDownloadPhase phase)
{
    switch (phase) {
    case AssistantDocDownloadPhase::downloading: return ArtifactDownloadOnlyTone::Progress;
    case AssistantDocDownloadPhase::ready: return ArtifactDownloadOnlyTone::Success;
    case AssistantDocDownloadPhase::failed: return ArtifactDownloadOnlyTone::Error;
    case AssistantDocDownloadPhase::idle: break;
    }
    return ArtifactDownloadOnlyTone::Neutral;
}

bool docUntrusted(const AssistantDocDownloadSnapshot& snapshot)
{
    // Looks at the failure alone, whatever the phase, and is used to take the action away from the
    // user.
    return snapshot.failure == AssistantDocDownloadFailure::untrusted;
}

} // namespace

std::optional<double> assistantDocDownloadProgress(const AssistantDocDownloadSnapshot& snapshot)
{
    // A total of zero or less counts as unknown, which also avoids a division by zero. More bytes
    // than announced, say 1200 of 1000, give 1.0 instead of 1.2, so neither the percentage nor the
    // ring can pass the full mark.
    if (!snapshot.totalBytes || *snapshot.totalBytes <= 0)
        return std::nullopt;
    return std::clamp(double(snapshot.receivedBytes) / double(*snapshot.totalBytes), 0.0, 1.0);
}

QString assistantDocStatusText(const AssistantDocFileV1& doc, const AssistantDocDownloadSnapshot& snapshot)
{
    const QString size = formatArtifactBytes(doc.size());
    switch (snapshot.phase) {
    case AssistantDocDownloadPhase::idle: return size + QStringLiteral(" · 点击下载");
    case AssistantDocDownloadPhase::downloading: {
        const std::optional<double> progress = assistantDocDownloadProgress(snapshot);
        if (!progress)
            return size + QStringLiteral(" · 正在下载");
        // The share is rounded to whole percent: 333 of 1000 bytes gives 33%, and 996 of 1000
        // already gives 100% while the phase is still downloading.
        return size + QStringLiteral(" · 正在下载 %1%").arg(qRound(*progress * 100));
    }
    case AssistantDocDownloadPhase::ready: return size + QStringLiteral(" · 已保存，点击打开");
    case AssistantDocDownloadPhase::failed: break;
    }
    // Only the failed phase gets this far. The failure lines leave out the size, and a failure
    // without a cause reads like the default case below.
    if (!snapshot.failure)
        return QStringLiteral("下载失败 · 点击重试");
    switch (*snapshot.failure) {
    case AssistantDocDownloadFailure::untrusted: return QStringLiteral("无权下载此文件");
    case AssistantDocDownloadFailure::offline: return QStringLiteral("当前离线，联网后重试");
    case AssistantDocDownloadFailure::oversize: return QStringLiteral("文件超出可下载大小");
    case AssistantDocDownloadFailure::integrity: return QStringLiteral("文件校验未通过 · 点击重试");
    default: return QStringLiteral("下载失败 · 点击重试");
    }
}

QString assistantDocTypeLabel(const AssistantDocFileV1& doc)
{
    const QString& name = doc.name();
    const qsizetype dot = name.lastIndexOf(u'.');
    // The dot must have text on both sides: ".env" and "report." both go on to the MIME type. With
    // several dots the last one counts, so "data.tar.gz" gives "GZ".
    if (dot > 0 && dot < name.size() - 1) {
        const QString ext = name.mid(dot + 1).toUpper();
        // An extension that is too long or holds other characters is not shortened but skipped in
        // favour of the MIME type.
        if (ext.size() <= 8 && std::all_of(ext.begin(), ext.end(), docLabelRun))
            return ext;
    }
    const QString& mime = doc.mime();
    const qsizetype slash = mime.indexOf(u'/');
    if (slash > 0 && slash < mime.size() - 1) {
        const QString subtype = mime.mid(slash + 1).toUpper();
        // Searches backwards: the first loop drops trailing characters that are not letters or
        // digits, the second walks to the start of the run before them. For
        // "application/vnd.ms-excel" the subtype is "VND.MS-EXCEL", the run stops at the hyphen
        // and the label is "EXCEL". Unlike the extension, this run has no length limit.
        qsizetype end = subtype.size();
        while (end > 0 && !docLabelRun(subtype[end - 1]))
            --end;
        qsizetype start = end;
        while (start > 0 && docLabelRun(subtype[start - 1]))
            --start;
        if (end > start)
            return subtype.mid(start, end - start);
    }
    return QStringLiteral("FILE");
}

AssistantDocFileCard::AssistantDocFileCard(AssistantDocFileV1 doc, AssistantDocDownloadSnapshot snapshot,
    std::function<void()> onAction, std::function<void()> onPreview, QWidget* parent)
    : QWidget(parent)
    , m_doc(std::move(doc))
    , m_onAction(std::move(onAction))
    , m_onPreview(std::move(onPreview))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The image check comes first, so an image stays a picture even when onPreview is given;
    // neither that callback nor the snapshot is used in this branch.
    if (m_doc.mime().startsWith(u"image/")) {
        setObjectName(QStringLiteral("assistant-doc-image-") + m_doc.docId());
        ChatImageBubbleInputs options;
        options.url = m_doc.url();
        options.maxSize = QSizeF(190, 260);
        options.scaleDown = false;
        const auto action = m_onAction;
        // onSave is set only when there is an action, so the bubble is not handed a save that
        // would do nothing.
        if (action)
            options.onSave = [action] { action(); };
        const QString url = m_doc.url();
        options.onCopy = [url] { return copyImageUrlToClipboard(url); };
        m_body = new ChatImageBubble(std::move(options), this);
        row->addWidget(m_body, 0, Qt::AlignLeft);
        return;
    }
    setObjectName(QStringLiteral("assistant-doc-file-card-") + m_doc.docId());
    // The preview callback alone decides between the two cards; the file type is not checked, so
    // the host must pass onPreview only for documents it can preview.
    if (!m_onPreview) {
        const bool untrusted = docUntrusted(snapshot);
        const bool downloading = snapshot.phase == AssistantDocDownloadPhase::downloading;
        // The progress is passed only while downloading, since the snapshot's byte counts may
        // still give a share in other phases. An untrusted document gets an empty action.
        auto* card = new ArtifactDownloadOnlyCard(m_doc.name(), assistantDocTypeLabel(m_doc),
            assistantDocStatusText(m_doc, snapshot), docTone(snapshot.phase),
            downloading ? assistantDocDownloadProgress(snapshot) : std::nullopt,
            untrusted ? std::function<void()>() : m_onAction, std::nullopt, this);
        m_body = card;
        row->addWidget(card, 0, Qt::AlignLeft);
        return;
    }
    buildSpreadsheetCard(snapshot);
}

void AssistantDocFileCard::buildSpreadsheetCard(const AssistantDocDownloadSnapshot& snapshot)
{
    class SheetCardFrame : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            paintAssistantCardFrame(p, QRectF(rect()), 12, theme().assistant.card);
        }
    };
    auto* frame = new SheetCardFrame(this);
    frame->setMaximumWidth(kDocCardMaxWidth);
    frame->setMinimumWidth(260);
    frame->setFixedHeight(kDocCardHeight);
    m_body = frame;
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(2, 2, 6, 2);
    row->setSpacing(0);

    const QString name = m_doc.name();
    // Of the download phases only a finished one shows in this line; progress and failures are
    // told by the download button's tooltip and accessible name.
    const QString line = formatArtifactBytes(m_doc.size()) + QStringLiteral(" · ")
        + (snapshot.phase == AssistantDocDownloadPhase::ready ? QStringLiteral("已保存 · ") : QString())
        + QStringLiteral("点击预览");
    m_preview = new AssistantButton(QStringLiteral("assistant-doc-preview-") + m_doc.docId(), frame);
    m_preview->setAccessibleName(name + QStringLiteral("，") + line);
    m_preview->setToolTip(name);
    m_preview->setRadius(10);
    // The 4 pixels are the row's top and bottom margins of 2 each, so the button fills the fixed
    // card height: 64 - 4 = 60.
    m_preview->setPreferredSize(QSize(280, kDocCardHeight - 4));
    // The painter keeps its own copies of the texts but reads the theme at each paint, so later
    // theme colours are picked up without building the card again.
    m_preview->setPaintFace([name, line](QPainter& p, const AssistantButton&, const QRectF& face) {
        const AssistantTokens& t = theme().assistant;
        const QRectF icon(face.left() + 10, face.center().y() - 18, 36, 36);
        p.setPen(Qt::NoPen);
        p.setBrush(t.sheetTile);
        p.drawRoundedRect(icon, 8, 8);
        paintAssistantGlyph(p, AssistantGlyph::Table, icon.adjusted(8, 8, -8, -8), t.sheetGreen);
        const qreal x = icon.right() + 10;
        const QFont nameFont = theme().font(14, 500);
        p.setFont(nameFont);
        p.setPen(t.title);
        // On a face 280 wide and 60 high the text starts 56 from the left and is 220 wide. The
        // name takes 10 to 30 from the top and the line below it 32 to 50, which leaves 10 above
        // and below.
        const QRectF nameBox(x, face.top() + 10, face.right() - x - 4, 20);
        p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(nameFont).elidedText(name, Qt::ElideRight, nameBox.width()));
        p.setFont(theme().font(12));
        p.setPen(t.secondary);
        p.drawText(QRectF(x, nameBox.bottom() + 2, nameBox.width(), 18), Qt::AlignLeft | Qt::AlignVCenter, line);
    });
    const auto preview = m_onPreview;
    // The callback needs no check here, because the constructor builds this card only when
    // onPreview is set.
    connect(m_preview, &QAbstractButton::clicked, m_preview, [preview] { preview(); });
    row->addWidget(m_preview, 1);

    const bool downloading = snapshot.phase == AssistantDocDownloadPhase::downloading;
    const std::optional<double> progress = assistantDocDownloadProgress(snapshot);
    const bool ready = snapshot.phase == AssistantDocDownloadPhase::ready;
    m_download = new AssistantButton(QStringLiteral("assistant-doc-download-") + m_doc.docId(), frame);
    const QString status = assistantDocStatusText(m_doc, snapshot);
    // The same onAction runs in every phase, so the host has to tell download, cancel and open
    // apart by its own state; here only the label and the icon change.
    m_download->setToolTip(downloading ? QStringLiteral("取消下载") : status);
    m_download->setAccessibleName(downloading ? QStringLiteral("取消下载") : status);
    m_download->setRadius(-1);
    m_download->setFaceRect([](const QRectF& b) { return QRectF(b.center().x() - 20, b.center().y() - 20, 40, 40); });
    m_download->setEnabled(!docUntrusted(snapshot) && bool(m_onAction));
    m_download->setPaintFace([downloading, progress, ready](QPainter& p, const AssistantButton& b, const QRectF& face) {
        const AssistantTokens& t = theme().assistant;
        const QColor ink = b.isEnabled() ? t.accent : t.hint;
        const QRectF icon(face.center().x() - 9, face.center().y() - 9, 18, 18);
        if (downloading) {
            p.setPen(QPen(t.neutralFill, 2));
            p.drawEllipse(icon);
            p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
            // Without a known total a quarter arc stands for the spinning ring.
            const int span = progress ? int(std::round(*progress * 360 * 16)) : 90 * 16;
            // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock.
            // Starting at 90 * 16 puts the start at the top, and the negative span runs clockwise:
            // a share of 0.5 gives 2880, half of the full 5760.
            p.drawArc(icon, 90 * 16, -span);
            return;
        }
        paintAssistantGlyph(p, ready ? AssistantGlyph::Open : AssistantGlyph::Download, icon, ink);
    });
    const auto action = m_onAction;
    connect(m_download, &QAbstractButton::clicked, m_download, [action] {
        if (action)
            action();
    });
    row->addWidget(m_download, 0, Qt::AlignVCenter);
    // This is the row made in the constructor, so it must exist before this method is called. The
    // left alignment keeps the frame from being stretched across a wider row.
    layout()->addWidget(frame);
    layout()->setAlignment(frame, Qt::AlignLeft);
}

} // namespace pelican
