/*
 * Keeps the quick phrase list as a JSON array on disk and reads it back leniently. m_writes is the
 * tail of a chain: a save waits on the tail it found and becomes the new one, and a load waits on
 * the same tail, so it sees the saves called before it. Decoding judges entries one by one and
 * drops the bad ones, while encoding writes the list as given.
 */
#include "state/room/reaction_phrases_store.h"

#include "core/files.h"
#include "core/json_read.h"
#include "core/platform_paths.h"
#include "core/spawn.h"
#include "protocol/im/im_reaction.h"

#include <QDir>

#include <algorithm>

#include "core/json_object.h"

namespace pelican {

namespace {

const QString kReactionPhrasesFileName = QStringLiteral("reaction_phrases.json");

Task<> writeReactionPhrasesAfter(SharedFuture<> previous, QString path, QByteArray bytes, Completer<> done)
{
    co_await previous.settled();
    // A failed write keeps the previous file whole; the next save writes the whole list again.
    writeFileAtomic(path, bytes);
    // Completed after a failed write as well, because the next write and any load called since
    // wait on this future and would otherwise stay suspended.
    done.complete();
}

Task<std::vector<ReactionPhrase>> readReactionPhrasesAfter(SharedFuture<> pending, QString path)
{
    co_await pending.settled();
    const auto read = readFileBounded(path, ReactionPhrasesStore::kMaxFileBytes);
    if (!read.ok())
        co_return defaultReactionPhrases();
    co_return ReactionPhrasesStore::decode(read.bytes);
}

bool isReactionPhraseControl(char32_t cp)
{
    return cp < 0x20 || cp == 0x7F;
}

} // namespace

Json ReactionPhrase::toJson() const
{
    Json out = Json::object();
    out["text"] = json::toStd(text);
    if (color)
        out["color"] = json::toStd(*color);
    return out;
}

bool validReactionPhrase(const QString& text)
{
    if (text.isEmpty() || text.trimmed() != text)
        return false;
    // Counting code points rather than QChars lets an emoji stored as a surrogate pair count once.
    // An emoji joined from several code points still counts each of them.
    const QList<uint> points = text.toUcs4();
    if (points.size() > kReactionPhraseMaxCodePoints)
        return false;
    return std::none_of(points.begin(), points.end(), [](uint cp) { return isReactionPhraseControl(cp); });
}

std::vector<ReactionPhrase> defaultReactionPhrases()
{
    std::vector<ReactionPhrase> out;
    for (const char* text : { "收到", "好的", "谢谢", "辛苦了", "进行中", "已完成", "很棒", "加油", "赞同", "没问题",
             "都可以", "稍等一下" })
        out.push_back({ QString::fromUtf8(text), std::nullopt });
    return out;
}

QString reactionPhraseColorName(const QString& text, const std::optional<QString>& color)
{
    return imReactionColor(QStringLiteral("text"), text, color);
}

ReactionPhrasesStore::ReactionPhrasesStore(QString path)
    : m_path(path.isEmpty() ? defaultPath() : std::move(path))
{
}

QString ReactionPhrasesStore::defaultPath()
{
    return QDir(PlatformPaths::documentsDir()).filePath(kReactionPhrasesFileName);
}

Task<std::vector<ReactionPhrase>> ReactionPhrasesStore::load() { return readReactionPhrasesAfter(m_writes, m_path); }

SharedFuture<> ReactionPhrasesStore::save(const std::vector<ReactionPhrase>& phrases)
{
    Completer<> done;
    // The old tail must be taken before m_writes is replaced, or the write would wait on its own
    // future. The list is encoded during this call, so later changes to the caller's vector do not
    // reach the file.
    auto previous = m_writes;
    m_writes = done.future();
    spawn(writeReactionPhrasesAfter(std::move(previous), m_path, encode(phrases), done));
    return m_writes;
}

std::vector<ReactionPhrase> ReactionPhrasesStore::decode(const QByteArray& bytes)
{
    const auto parsed = json::parseJson(bytes);
    // An empty array passes and gives an empty list, so a user who deleted every phrase does not
    // get the defaults back.
    if (!parsed || !parsed->is_array())
        return defaultReactionPhrases();
    std::vector<ReactionPhrase> out;
    for (const auto& element : *parsed) {
        const Json* text = nullptr;
        std::optional<QString> color;
        if (element.is_string()) {
            text = &element;
        } else if (element.is_object()) {
            auto it = element.find("text");
            if (it != element.end())
                text = &*it;
            auto c = element.find("color");
            // An unknown or non-string colour is dropped and the phrase kept without one.
            if (c != element.end() && c->is_string() && imReactionPalette().contains(json::stringText(*c)))
                color = json::stringText(*c);
        }
        if (!text || !text->is_string())
            continue;
        const QString phrase = json::stringText(*text);
        if (!validReactionPhrase(phrase))
            continue;
        // A repeated text recolours the first one in place (a missing colour included).
        auto same = std::find_if(out.begin(), out.end(), [&](const ReactionPhrase& p) { return p.text == phrase; });
        if (same != out.end()) {
            same->color = color;
            continue;
        }
        out.push_back({ phrase, color });
        // The cap counts kept phrases, not elements read. Reading stops at the hundredth, so a
        // repeat further on no longer recolours an earlier phrase.
        if (qsizetype(out.size()) == kReactionPhrasesMax)
            break;
    }
    return out;
}

QByteArray ReactionPhrasesStore::encode(const std::vector<ReactionPhrase>& phrases)
{
    Json array = Json::array();
    for (const auto& phrase : phrases)
        array.push_back(phrase.toJson());
    return QByteArray::fromStdString(array.dump());
}

} // namespace pelican
