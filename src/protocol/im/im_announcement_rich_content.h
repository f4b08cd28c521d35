#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// True when `text` holds no U+0000 and no unpaired surrogate; the empty text is well formed.
bool imAnnouncementTextIsWellFormed(const QString& text);

/// The styles of one announcement run: a closed set of values, compared exactly.
/// {"bold":true,"font_size":16,"color":"#C25E3F"}
struct ImAnnouncementTextStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    /// 12, 14, 16, 18, 20, 24, 28 or 32.
    std::optional<qint64> fontSize;
    /// "serif" or "monospace".
    std::optional<QString> fontFamily;
    /// One of the six text colours ("#202020", "#C25E3F", …).
    std::optional<QString> color;
    /// One of the four highlight colours ("#FFF3B0", …).
    std::optional<QString> background;

    /// Every value that is set is one of the allowed ones.
    bool isSupported() const;
    bool isDefault() const { return *this == ImAnnouncementTextStyle {}; }
    /// Flags only when true; the other keys only when set.
    Json toJson() const;
    bool operator==(const ImAnnouncementTextStyle&) const = default;
};

/// A piece of announcement text with one style. {"text":"Hello","style":{"bold":true}}
struct ImAnnouncementRun {
    QString text;
    ImAnnouncementTextStyle style;

    /// "style" left out for the default style.
    Json toJson() const;
    bool operator==(const ImAnnouncementRun&) const = default;
};

/// The styled form of an announcement (version 1): its runs in reading order. Equality and
/// hashing go by the canonical JSON text, so documents that normalise alike are equal.
/// {"version":1,"runs":[{"text":"新品","style":{"bold":true}},{"text":"到店"}]}
class ImAnnouncementRichContent {
public:
    static constexpr int kMaxRuns = 512;
    static constexpr qsizetype kMaxCanonicalBytes = 65536;
    static constexpr qsizetype kMaxContentCodePoints = 2000;

    ImAnnouncementRichContent() = default;
    explicit ImAnnouncementRichContent(std::vector<ImAnnouncementRun> runs);

    /// Strict: unknown keys, unexpected values, 0 or more than 512 runs and text that does not
    /// validate against itself fail with `FormatError`. The result is normalised.
    static ImAnnouncementRichContent fromJson(const Json& json);
    /// One default-style run; no runs for the empty text. Not validated.
    static ImAnnouncementRichContent fromPlainText(const QString& text);

    const std::vector<ImAnnouncementRun>& runs() const { return m_runs; }
    /// The runs' texts joined.
    QString plainText() const;
    /// Without the white space that surrounds the whole text (across run boundaries), empty
    /// runs dropped and neighbours of equal style joined.
    ImAnnouncementRichContent normalized() const;
    /// `FormatError` unless these runs are a valid styled form of `content`.
    void validateForContent(const QString& content) const;
    /// Normalised, keys sorted, compact, with "<", ">", "&", U+2028 and U+2029 escaped; UTF-8.
    QByteArray canonicalJson() const;

    Json toJson() const;
    bool operator==(const ImAnnouncementRichContent& other) const;

private:
    std::vector<ImAnnouncementRun> m_runs;
};

size_t qHash(const ImAnnouncementRichContent& content, size_t seed = 0);

} // namespace pelican
