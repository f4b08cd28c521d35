/*
 * Times two costs of drawing message text: rebuilding the composer's text span for a long draft
 * with images, and testing a long text for emoji. The drafts are made through the controller's own
 * editing calls before timing starts, and the loops then repeat the same work on unchanged input.
 */
#include "model/composer/message_emoji.h"
#include "state/composer/inline_image_controller.h"

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// The values double as the benchmark's arguments 0 to 2 and as indexes into its labels, so the
// three must keep one order.
enum ComposerDraftKind { EmojiDraft, ComposingDraft, PlainDraft };

// A draft of 20,000 characters: Chinese and Latin text, an emoji every few words (none in the plain
// draft), sticker tokens, line breaks and 9 images on lines of their own.
pelican::InlineImageController* composerDraft(ComposerDraftKind kind)
{
    static const QString fragments[]
        = { u"今天的面料样品已经到了，"_s, u"please check the stitching "_s, u"\U0001F44D"_s,
              u"[狗头]"_s, u"颜色偏深一点 "_s, u"\u2764\uFE0F"_s, u"\n"_s, u"1\uFE0F\u20E3 "_s,
              u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s };
    QString text;
    int fragment = 0;
    while (text.size() < 20000) {
        const QString& next = fragments[fragment++ % std::size(fragments)];
        // The index moves on even when a fragment is left out, so the plain draft steps past emoji
        // to the next text.
        if (kind != PlainDraft || !pelican::containsMessageEmoji(next))
            text += next;
    }
    text.truncate(20000);
    auto* controller = new pelican::InlineImageController({}, {});
    controller->setValue(pelican::TextEditingValue { text, 0, 0, -1, -1 });
    for (int i = 0; i < 9; ++i) {
        // The size is read again each round, as inserting may change it. With 20,000 units the
        // first image goes in at 2,000.
        const int at = int(text.size()) * (i + 1) / 10;
        // Puts the caret where the attachment is to go; -1, -1 leaves no composing range.
        controller->setValue(pelican::TextEditingValue { controller->text(), at, at, -1, -1 });
        pelican::InlineAttachment image;
        image.file.path = u"/tmp/im-img-%1.png"_s.arg(i);
        controller->insertAttachmentAtCursor(image);
    }
    if (kind == ComposingDraft) {
        // Marks four units from the middle as composing, with the caret at their end: a size of
        // 20,100 gives 10,050 to 10,054.
        const int at = int(controller->text().size()) / 2;
        controller->setValue(
            pelican::TextEditingValue { controller->text(), at + 4, at + 4, at, at + 4 });
    }
    return controller;
}

void BM_ComposerSpanRebuild(benchmark::State& state)
{
    std::unique_ptr<pelican::InlineImageController> controller(
        composerDraft(ComposerDraftKind(state.range(0))));
    for (auto _ : state) {
        auto spans = controller->buildTextSpan(true);
        benchmark::DoNotOptimize(spans);
    }
    state.SetItemsProcessed(state.iterations());
    static const char* const labels[] = { "20,000 characters with emoji, 9 images",
        "20,000 characters with emoji, 9 images, composing", "20,000 plain characters, 9 images" };
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_ComposerSpanRebuild)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The message views' test for every text: plain text must stay a cheap pass.
void BM_ContainsMessageEmoji(benchmark::State& state)
{
    // Argument 0 puts the emoji last, so a scan from the front passes 19,999 characters before
    // meeting it. It takes two UTF-16 units, which makes that text 20,001 long.
    const QString text
        = state.range(0) ? QString(20000, u'字') : QString(19999, u'字') + u"\U0001F44D"_s;
    for (auto _ : state)
        benchmark::DoNotOptimize(pelican::containsMessageEmoji(text));
    state.SetBytesProcessed(state.iterations() * text.size() * qsizetype(sizeof(char16_t)));
    state.SetLabel(state.range(0) ? "20,000 plain characters" : "emoji at the end");
}
BENCHMARK(BM_ContainsMessageEmoji)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
