/*
 * Checks when a room draft counts as empty and which files it may delete. Mentions alone do not
 * fill a draft, but a reply or an attachment does. What discardFiles() removes depends on both the
 * sending flag of the draft and the ownedTemporary mark of each attachment.
 */
#include "media/files/room_composer_draft.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

InlineAttachment attachmentAt(const QString& path, bool owned)
{
    InlineAttachment a;
    a.file.path = path;
    a.file.name = u"a.png"_s;
    a.file.ownedTemporary = owned;
    return a;
}

void writeFile(const QString& path)
{
    QFile file(path);
    // ASSERT_TRUE returns from this helper alone, so the helper has to return void and the calling
    // test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

TEST(RoomComposerDraftTest, EmptyMeansNoTextNoImageAndNoReply)
{
    RoomComposerDraft draft;
    EXPECT_TRUE(draft.isEmpty());
    draft.mentions = { MentionSpan {} };
    EXPECT_TRUE(draft.isEmpty()) << "mentions live in the text";
    draft.reply = ImReplyDraft { 9, 3, u"staff:2"_s, u"李雷"_s, u"好"_s };
    EXPECT_FALSE(draft.isEmpty());
    draft.reply.reset();
    // The attachment counts even though no file exists at its path.
    draft.attachments = { attachmentAt(u"/nowhere/a.png"_s, true) };
    EXPECT_FALSE(draft.isEmpty());
}

TEST(RoomComposerDraftTest, DiscardDeletesOnlyOwnFilesAndNothingWhileSending)
{
    test::TempDir dir;
    const QString owned = dir.filePath(u"owned.png"_s);
    const QString picked = dir.filePath(u"picked.png"_s);
    writeFile(owned);
    writeFile(picked);
    RoomComposerDraft draft;
    draft.attachments = { attachmentAt(dir.filePath(u"gone.png"_s), true), attachmentAt(owned, true),
        attachmentAt(picked, false) };

    draft.sending = true;
    draft.discardFiles();
    EXPECT_TRUE(QFile::exists(owned)) << "a running send still reads it";

    // finished() hands back a draft with sending cleared, and from then on the owned files may go.
    const auto finished = draft.finished({});
    EXPECT_FALSE(finished.sending);
    finished.discardFiles();
    EXPECT_FALSE(QFile::exists(owned)) << "a missing file before it does not stop the rest";
    EXPECT_TRUE(QFile::exists(picked));
}

} // namespace
} // namespace pelican
