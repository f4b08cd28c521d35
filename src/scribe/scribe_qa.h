#pragma once

#include "core/json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>

#include <optional>

namespace pelican {

/// Anchor number to the moment it cites ("03:25", "1:02:03").
using ScribeQaCitations = QMap<qint64, QString>;

/// The citation table of a "citations" value: a list of {"anchor", "mmss"} (anything else is
/// empty; a later anchor replaces an earlier one).
ScribeQaCitations scribeQaCitations(const Json& citations);

/// A number no entry had before.
quint64 scribeQaNewSerial();

/// One question or answer of a meeting's conversation, as the history call and the stream give
/// it. The content is held as text so that streaming appends stay cheap.
struct ScribeQaEntry {
    /// Stays while the content only grows at its end; anything else (a finished answer, another
    /// entry) has a new one, so a view may go on from where it stopped reading.
    quint64 serial = scribeQaNewSerial();
    bool question = false;
    QString content;
    ScribeQaCitations citations;
    /// Whole seconds of a deep-think answer, as the server spelled them.
    std::optional<QString> thinkSecs;

    static ScribeQaEntry fromJson(const Json& value);
};

/// The shown part of an entry's content: before the first "===CITES===", without an
/// unfinished marker ("〔" and digits) at the very end.
QString scribeQaVisibleText(const QString& content);

/// How far a content that only grows at its end has been read for its visible length.
struct ScribeQaVisibleScan {
    /// The content holds no "===CITES===" before this.
    qsizetype markerFree = 0;
    /// content[digitsFrom, digitsEnd) is the run of digits at the end of what was read.
    qsizetype digitsFrom = 0;
    qsizetype digitsEnd = 0;
};

/// The length of the visible text of `content`, reading on from where `scan` stopped and moving
/// it on, so a streamed answer costs its length in all (a long run of digits included).
qsizetype scribeQaVisibleLength(QStringView content, ScribeQaVisibleScan& scan);

/// The answer as plain text for the clipboard: citations become " ▶ moment ", Markdown marks
/// go, blank runs shrink. Linear in the content.
QString scribeQaPlainText(const QString& content, const ScribeQaCitations& citations);

/// A link target the page opens: http or https with a host.
bool scribeQaOpensLink(const QString& target);

/// One run of an answer line.
struct ScribeQaRun {
    enum class Kind { Plain, Citation, Code, Italic, Link };
    Kind kind = Kind::Plain;
    QString text;
    /// Citation: the moment; link: the target.
    QString target;
    bool bold = false;

    bool operator==(const ScribeQaRun&) const = default;
};

/// How much of a text that may go on has its inline runs final: the text before `source` reads
/// the same whatever follows (no mark there can still close later), and its runs show `shown`
/// characters (a plain run may go on past it).
struct ScribeQaSettled {
    qsizetype source = 0;
    qsizetype shown = 0;
};

/// The inline runs of one answer text: citations in the table (others dropped), bold (scanned
/// again inside), code, italics and links, plain text between. Linear in the text. `settled`,
/// when given, learns how much of the runs more text would leave as they are.
QList<ScribeQaRun> scribeQaInline(QStringView text, const ScribeQaCitations& citations, ScribeQaSettled* settled = nullptr);

/// What one stream event did to the answer being received.
enum class ScribeQaEventKind { Text, Done, Error, Other };

/// Applies one event of the answer stream to `answer`. `thinkMicros` is the time since sending
/// when deep think was on at sending. An "error" event's text goes to `error`.
ScribeQaEventKind scribeQaApplyEvent(ScribeQaEntry& answer, const Json& event,
    std::optional<qint64> thinkMicros, std::optional<QString>* error);

} // namespace pelican
