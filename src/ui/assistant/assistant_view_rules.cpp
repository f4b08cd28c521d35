/*
 * Works out the sizes, column counts, texts and choices the assistant views draw with, as free
 * functions that take plain values and touch no widgets. The results follow from the arguments,
 * except that the body style also reads the theme. Some rules build on others: the catalogue
 * layout starts from the prompt grid's column count, the image strip takes its low height from the
 * file tile, and the mock prefix is rebuilt with the date label it has to match.
 */
#include "ui/assistant/assistant_view_rules.h"

#include "media/files/im_file_types.h"
#include "ui/kit/style/theme.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

// Accepts ASCII a to z and 0 to 9, so the caller lower-cases the text first; an empty text fails.
bool assistantRuleIsLowerAlnum(const QString& text, int maxLength)
{
    if (text.isEmpty() || text.size() > maxLength)
        return false;
    return std::all_of(text.begin(), text.end(),
        [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); });
}

} // namespace

// The text counts by its length, so a reply that grows gets a new fingerprint without its content
// being copied. Absent values become "null" and an empty artifact list leaves the last field
// blank, as in "…:null:5:null:".
QString assistantMessageFingerprint(const QList<AssistantMessage>& messages)
{
    QStringList parts;
    parts.reserve(messages.size());
    const QString null = QStringLiteral("null");
    for (const AssistantMessage& m : messages) {
        QStringList artifactIds;
        for (const ArtifactDescriptorV1& a : m.artifacts)
            artifactIds.append(a.artifactId());
        parts.append(QStringList {
            m.id,
            assistantMessageStatusName(m.status),
            m.requestId.value_or(null),
            QString::number(m.markdown.size()),
            m.replyMeta ? assistantResultStateName(m.replyMeta->resultState) : null,
            artifactIds.join(u','),
        }.join(u':'));
    }
    return parts.join(u'|');
}

// With an extent of 1000, offset 921 is near and 920 is not. An offset past the end leaves a
// negative gap and counts as near.
bool assistantIsNearBottom(qreal maxExtent, qreal offset)
{
    return maxExtent - offset < kAssistantNearBottom;
}

bool assistantFollowNeedsSecondStep(qreal remaining)
{
    return remaining > 0.5 && remaining < 240;
}

// `primaryTier` has a say only without `maxColumns`, and then only from 720 up.
int assistantPromptGridColumns(qreal width, std::optional<int> maxColumns, bool primaryTier)
{
    if (maxColumns) {
        if (width >= 600)
            return *maxColumns;
        return width >= 400 ? 2 : 1;
    }
    if (width >= 720)
        return primaryTier ? 3 : 2;
    return width >= 520 ? 2 : 1;
}

// Just the gaps between cards are taken off: 624 in 3 columns gives (624 - 24) / 3 = 200.
qreal assistantPromptCardWidth(qreal width, int columns)
{
    if (columns <= 1)
        return width;
    return (width - kAssistantPromptGap * (columns - 1)) / columns;
}

// For 700 by 600 with 7 prompts: 3 columns, 3 rows, a grid of 3 * 92 + 2 * 12 = 300, a hero of 600
// - 84 - 20 - 56 - 300 - 24 = 116, then top 12, intro at 148 and grid at 288.
AssistantCatalogLayout assistantCatalogLayout(qreal width, qreal height, int promptCount)
{
    constexpr qreal kIntro = 84;
    constexpr qreal kHeroGap = 20;
    constexpr qreal kGridGap = 56;
    AssistantCatalogLayout layout;
    layout.columns = assistantPromptGridColumns(width, 3, true);
    layout.rows = promptCount > 0 ? (promptCount + layout.columns - 1) / layout.columns : 0;
    layout.gridHeight = layout.rows > 0
        ? layout.rows * kAssistantCatalogCardHeight + (layout.rows - 1) * kAssistantPromptGap
        : 0;
    layout.heroHeight = std::clamp<qreal>(height - kIntro - kHeroGap - kGridGap - layout.gridHeight - 24, 0, 140);
    // A hero under 48 is dropped along with its gap, but `heroHeight` keeps the small value, so a
    // view has to check `showHero` first.
    layout.showHero = layout.heroHeight >= 48;
    const qreal heroBlock = layout.showHero ? layout.heroHeight + kHeroGap : 0;
    // Centres the blocks; content taller than the box starts at 0 and runs out at the bottom.
    layout.top = std::max<qreal>(0, (height - heroBlock - kIntro - kGridGap - layout.gridHeight) / 2);
    layout.introTop = layout.top + heroBlock;
    layout.gridTop = layout.introTop + kIntro + kGridGap;
    return layout;
}

int assistantCompactFileTileHeight(const TextScaler& scaler)
{
    // With unscaled sizes this is 49.6, which rounds up to 50 and is then lifted to 54. The 1e-9
    // stops floating-point noise from adding a pixel to a whole number.
    const qreal natural = scaler.scale(14) * 1.2 + 3 + scaler.scale(12) * 1.15 + 14 + 2;
    return std::max(54, int(std::ceil(natural - 1e-9)));
}

qreal assistantImageStripHeight(const QList<AssistantImageDraft>& drafts, const TextScaler& scaler, qreal size)
{
    // `all_of` is true for an empty list, so without this return no drafts could still get the
    // tile height.
    if (drafts.isEmpty())
        return 0;
    const bool allFiles
        = std::all_of(drafts.begin(), drafts.end(), [](const AssistantImageDraft& d) { return d.isFile; });
    if (size >= 100 && allFiles)
        return assistantCompactFileTileHeight(scaler);
    return size;
}

QString assistantFileTypeLabel(const QString& name, const QString& mime)
{
    const QString ext = imFileExtension(name).toLower();
    // "numbers" becomes "NUMB"; an extension with other characters or more than 8 of them is left
    // to the MIME type.
    if (assistantRuleIsLowerAlnum(ext, 8))
        return ext.toUpper().left(4);
    // Parameters are cut off, so "text/plain; charset=utf-8" matches "text/plain".
    const QString type = mime.toLower().section(u';', 0, 0).trimmed();
    static const QList<std::pair<QString, QString>> known {
        { QStringLiteral("application/pdf"), QStringLiteral("PDF") },
        { QStringLiteral("application/msword"), QStringLiteral("DOC") },
        { QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
            QStringLiteral("DOCX") },
        { QStringLiteral("application/vnd.ms-excel"), QStringLiteral("XLS") },
        { QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"), QStringLiteral("XLSX") },
        { QStringLiteral("application/vnd.ms-powerpoint"), QStringLiteral("PPT") },
        { QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
            QStringLiteral("PPTX") },
        { QStringLiteral("application/zip"), QStringLiteral("ZIP") },
        { QStringLiteral("text/plain"), QStringLiteral("TXT") },
        { QStringLiteral("text/csv"), QStringLiteral("CSV") },
        { QStringLiteral("video/mp4"), QStringLiteral("MP4") },
    };
    for (const auto& [mimeType, label] : known) {
        if (type == mimeType)
            return label;
    }
    return QStringLiteral("FILE");
}

bool assistantIsSpreadsheetDraft(const AssistantImageDraft& draft)
{
    if (!draft.isFile)
        return false;
    const QString ext = imFileExtension(draft.file.name).toLower();
    const QString mime = draft.file.mime.toLower();
    return ext == u"xls" || ext == u"xlsx" || mime == u"application/vnd.ms-excel"
        || mime.contains(u"spreadsheetml.sheet");
}

QSizeF assistantSingleImageSize(std::optional<qint64> width, std::optional<qint64> height)
{
    constexpr qreal kWidth = 190;
    qreal aspect = 1;
    // A missing size or a height below 1 keeps the square, 190 by 190. A 380 by 190 image gives
    // 95, which is raised to 96.
    if (width && height && *height >= 1)
        aspect = qreal(*width) / qreal(*height);
    // A zero width reads as the tallest box rather than a division by zero.
    const qreal h = aspect > 0 ? kWidth / aspect : 260;
    return { kWidth, std::clamp<qreal>(h, 96, 260) };
}

QString assistantDataAsOfLabel(qint64 epochMicros)
{
    // The shift is a fixed 8 hours from UTC, so the machine's own time zone plays no part: 0 gives
    // 1970-01-01 08:00.
    const QDateTime beijing
        = QDateTime::fromMSecsSinceEpoch(epochMicros / 1000, Qt::UTC).addSecs(8 * 3600);
    const QDate d = beijing.date();
    const QTime t = beijing.time();
    const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QChar(u'0')); };
    return QStringLiteral("%1-%2-%3 %4:%5（北京时间）")
        .arg(d.year())
        .arg(two(d.month()), two(d.day()), two(t.hour()), two(t.minute()));
}

QString stripKnownAssistantMetadataPrefix(const QString& markdown, const AssistantReplyMeta& meta)
{
    if (!meta.isMock)
        return markdown;
    // The match is exact, down to the minute of `dataAsOf`; a text that differs anywhere in the
    // block is returned whole.
    const QString prefix = QStringLiteral("> **演示数据 · 非真实经营数据**\n> 数据截止：")
        + assistantDataAsOfLabel(meta.dataAsOf) + QStringLiteral("\n\n");
    return markdown.startsWith(prefix) ? markdown.mid(prefix.size()) : markdown;
}

QString assistantResultStateText(AssistantResultState state)
{
    switch (state) {
    case AssistantResultState::Empty: return QStringLiteral("暂无符合条件的结果");
    case AssistantResultState::Insufficient: return QStringLiteral("数据不足，暂时无法完成分析");
    case AssistantResultState::Unavailable: return QStringLiteral("数据暂不可用，请稍后再试");
    case AssistantResultState::Success: break;
    }
    return {};
}

QStringList assistantReplyMetadataLines(const AssistantReplyMeta& meta)
{
    QStringList labels;
    for (const QString& label : meta.sourceLabels) {
        const QString trimmed = label.trimmed();
        if (!trimmed.isEmpty())
            labels.append(trimmed);
    }
    QStringList lines;
    if (meta.isMock)
        lines.append(QStringLiteral("演示数据 · 非真实经营数据"));
    // Blank labels were dropped above, so " A ", "" and "B" give "A · B", and blanks alone give no
    // source line.
    if (!labels.isEmpty())
        lines.append(QStringLiteral("数据来源：") + labels.join(QStringLiteral(" · ")));
    return lines;
}

// The message status is not looked at here, so the caller decides whether the answer is complete.
AssistantAnswerCards assistantAnswerCards(const AssistantMessage& message)
{
    if (message.reportRef)
        return AssistantAnswerCards::report;
    if (!message.assistantFiles.isEmpty())
        return AssistantAnswerCards::documents;
    if (!message.renderableArtifacts().isEmpty())
        return AssistantAnswerCards::artifacts;
    return AssistantAnswerCards::none;
}

TextStyle assistantBodyStyle(TargetPlatform platform)
{
    TextStyle style;
    style.families = theme().type.families;
    style.weight = 400;
    style.color = theme().assistant.body;
    const bool phone = isMobilePlatform(platform);
    style.size = phone ? 13.5 : 15;
    style.lineHeight = phone ? 1.55 : 1.8;
    return style;
}

qreal assistantUserBubbleMaxWidth(qreal windowWidth)
{
    return windowWidth * 0.78;
}

QString assistantAnswerLabel(AssistantMessageStatus status)
{
    switch (status) {
    case AssistantMessageStatus::Pending: return QStringLiteral("鹈鹕AI 正在分析");
    case AssistantMessageStatus::Failed: return QStringLiteral("鹈鹕AI 回答失败");
    case AssistantMessageStatus::Completed: break;
    }
    return QStringLiteral("鹈鹕AI 回答");
}

} // namespace pelican
