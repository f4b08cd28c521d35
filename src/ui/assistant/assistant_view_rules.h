#pragma once

#include "protocol/assistant/assistant_message.h"
#include "protocol/assistant/assistant_records.h"
#include "state/assistant/assistant_image_draft.h"
#include "ui/kit/style/target_platform.h"
#include "ui/kit/style/text_scaler.h"
#include "ui/kit/style/text_style.h"

#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

namespace pelican {

// The layout rules and texts of the assistant views, free of widgets so that tables test them.

/// Per message "id:status:requestId:markdownLength:resultState:artifactIds", joined by "|".
QString assistantMessageFingerprint(const QList<AssistantMessage>& messages);

/// Less than 80 below the end (the reader follows the content).
inline constexpr qreal kAssistantNearBottom = 80;
bool assistantIsNearBottom(qreal maxExtent, qreal offset);
/// The second, 120 ms step of a follow runs for a remaining gap in (0.5, 240).
bool assistantFollowNeedsSecondStep(qreal remaining);
inline constexpr int kAssistantFollowFirstMs = 180;
inline constexpr int kAssistantFollowSecondMs = 120;

/// The column count of a prompt grid `width` wide.
int assistantPromptGridColumns(qreal width, std::optional<int> maxColumns, bool primaryTier);
/// Card width of `columns` columns 12 apart.
qreal assistantPromptCardWidth(qreal width, int columns);
inline constexpr qreal kAssistantPromptGap = 12;
inline constexpr qreal kAssistantCatalogCardHeight = 92;

/// Where the blocks of the analysis catalogue go, for a box `width` by `height`.
struct AssistantCatalogLayout {
    int columns = 1;
    int rows = 0;
    qreal gridHeight = 0;
    qreal heroHeight = 0;
    bool showHero = false;
    qreal top = 0;
    qreal introTop = 0;
    qreal gridTop = 0;
    bool operator==(const AssistantCatalogLayout&) const = default;
};
AssistantCatalogLayout assistantCatalogLayout(qreal width, qreal height, int promptCount);

/// The compact file tile's height at the text scale: at least 54.
int assistantCompactFileTileHeight(const TextScaler& scaler);
/// 0 without drafts; the compact height when `size` >= 100 and every draft is a file; else `size`.
qreal assistantImageStripHeight(const QList<AssistantImageDraft>& drafts, const TextScaler& scaler, qreal size = 128);
/// The type label of a draft file: its extension in capitals (at most 4), else by MIME type.
QString assistantFileTypeLabel(const QString& name, const QString& mime);
bool assistantIsSpreadsheetDraft(const AssistantImageDraft& draft);

/// One message image: 190 wide, 190 / aspect clamped to 96 … 260.
QSizeF assistantSingleImageSize(std::optional<qint64> width, std::optional<qint64> height);

/// "2024-03-05 09:07（北京时间）" for an epoch-µs time.
QString assistantDataAsOfLabel(qint64 epochMicros);
/// Drops the demo-data quote block that a mock reply begins with.
QString stripKnownAssistantMetadataPrefix(const QString& markdown, const AssistantReplyMeta& meta);
/// The notice of a result state that is not a success.
QString assistantResultStateText(AssistantResultState state);
/// The lines of the metadata box: the demo line (mock), "数据来源：" and the labels.
QStringList assistantReplyMetadataLines(const AssistantReplyMeta& meta);

/// Which cards a completed answer carries: the first that applies.
enum class AssistantAnswerCards { none, report, documents, artifacts };
AssistantAnswerCards assistantAnswerCards(const AssistantMessage& message);

/// 13.5 / 1.55 on phones, 15 / 1.8 elsewhere, in the body colour.
TextStyle assistantBodyStyle(TargetPlatform platform);
/// The user bubble is at most 78 % of the window.
qreal assistantUserBubbleMaxWidth(qreal windowWidth);

/// The screen-reader label of an answer by status.
QString assistantAnswerLabel(AssistantMessageStatus status);

} // namespace pelican
