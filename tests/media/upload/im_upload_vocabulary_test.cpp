/*
 * Checks the small types that uploads share: the listener rules of the cancel token, the
 * validation and text form of an upload result, and the diagnostic text of failures. The token
 * tests count listener runs in locals captured by reference, so the effect of cancel() can be read
 * as soon as it returns. The result and failure tests compare whole strings, so a change of
 * wording, field order or spacing breaks them.
 */
#include "core/errors.h"
#include "core/file_system_error.h"
#include "media/upload/im_file_upload_result.h"
#include "media/upload/im_upload_cancel_token.h"
#include "media/upload/im_upload_failure.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <stdexcept>

namespace pelican {

// Outside the anonymous namespace: its text form shows the plain class name.
class ImSampleUploadFailure : public ImUploadFailure {
public:
    ImSampleUploadFailure()
        : ImUploadFailure(QStringLiteral("vod_put_timeout"), QStringLiteral("put"), true)
    {
    }
    QString safeDiagnostic() const override
    {
        // The extra detail is expected between the stage and the ambiguous flag: "stage=put
        // http=504 ambiguous=true".
        return imUploadDiagnostic(code(), stage(), { QStringLiteral("http=504") }, ambiguous());
    }
};

namespace {

TEST(ImUploadCancelTokenTest, CancelRunsEachListenerOnceInOrderPastOneThatThrows)
{
    ImUploadCancelToken token;
    QStringList calls;
    token.addListener([&] { calls.append(QStringLiteral("a")); });
    token.addListener([&] {
        calls.append(QStringLiteral("b"));
        // Thrown after the append, so "b" is recorded although its listener fails; "c" showing up
        // later proves that the exception does not end the round.
        throw std::runtime_error("boom");
    });
    token.addListener([&] { calls.append(QStringLiteral("c")); });
    EXPECT_FALSE(token.isCancelled());

    token.cancel();
    // A second round would leave a, b, c, a, b, c in the list.
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, (QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
}

TEST(ImUploadCancelTokenTest, ListenerOnCancelledTokenRunsAtOnceAndItsRemoverIsHarmless)
{
    ImUploadCancelToken token;
    token.cancel();
    int runs = 0;
    const auto remove = token.addListener([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    remove();
    remove();
    token.cancel();
    EXPECT_EQ(runs, 1);
}

TEST(ImUploadCancelTokenTest, RemoverTakesOnlyItsOwnRegistrationOnce)
{
    ImUploadCancelToken token;
    int runs = 0;
    // Both registrations share one callable, so a remover must identify its registration and not
    // the function. Removing by function, or letting the second first() take another entry, would
    // give 0 runs instead of 1.
    const auto listener = [&] { ++runs; };
    const auto first = token.addListener(listener);
    token.addListener(listener);
    first();
    first();
    token.cancel();
    EXPECT_EQ(runs, 1);
    first(); // after cancel: nothing to remove, nothing breaks
}

TEST(ImUploadCancelTokenTest, ChangesDuringCancelDoNotDisturbTheRunningListeners)
{
    ImUploadCancelToken token;
    QStringList calls;
    // Declared ahead of the first listener, which captures it by reference, and assigned before
    // cancel() so that the listener has a real remover to call.
    ImUploadCancelToken::Remover removeSecond;
    token.addListener([&] {
        calls.append(QStringLiteral("first"));
        removeSecond();
        token.addListener([&] { calls.append(QStringLiteral("late")); });
    });
    removeSecond = token.addListener([&] { calls.append(QStringLiteral("second")); });
    token.cancel();
    // "late" comes before "second" because a listener added to a cancelled token runs inside
    // addListener. "second" still runs, since its removal came after the round had begun.
    EXPECT_EQ(calls,
        (QStringList { QStringLiteral("first"), QStringLiteral("late"), QStringLiteral("second") }));
}

TEST(ImUploadCancelTokenTest, RemoverOutlivingItsTokenDoesNothing)
{
    ImUploadCancelToken::Remover remove;
    {
        ImUploadCancelToken token;
        remove = token.addListener([] {});
    }
    remove();
}

QString resultError(const std::function<void()>& build)
{
    // Another exception type passes through and fails the test, and success gives a marker text,
    // so valid input fits in the same table.
    try {
        build();
    } catch (const ArgumentError& e) {
        return e.message();
    }
    return QStringLiteral("no error");
}

TEST(ImFileUploadResultTest, ValidatesIdThenUrlThenBytes)
{
    const QString url = QStringLiteral("https://v.example/x.mp4");
    // The second row leaves both id and url empty and expects the id message, which pins that
    // order. Sizes 0 and -5 are refused, and 1 is the smallest accepted.
    const struct {
        std::function<void()> build;
        const char* message;
    } cases[] = {
        { [&] { ImFileUploadResult::vod(QStringLiteral("f1"), 10, {}); },
            "im_upload_result[vod]: url must be non-empty" },
        { [&] { ImFileUploadResult::vod({}, 10, {}); },
            "im_upload_result[vod]: resourceId must be non-empty" },
        { [&] { ImFileUploadResult::doc(QStringLiteral("d1"), 0, url); },
            "im_upload_result[doc]: uploadedBytes must be a positive integer" },
        { [&] { ImFileUploadResult::doc(QStringLiteral("d1"), -5, url); },
            "im_upload_result[doc]: uploadedBytes must be a positive integer" },
        { [&] { ImFileUploadResult::doc(QStringLiteral("d1"), 1, url); }, "no error" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(resultError(c.build), QString::fromUtf8(c.message));
}

TEST(ImFileUploadResultTest, TextFormHidesIdAndUrl)
{
    const auto result = ImFileUploadResult::vod(
        QStringLiteral("file-secret"), 4096, QStringLiteral("https://v.example/secret.mp4"));
    EXPECT_EQ(result.storage(), ImFileStorage::Vod);
    EXPECT_EQ(result.resourceId(), QStringLiteral("file-secret"));
    EXPECT_EQ(result.toString(), QStringLiteral("ImFileUploadResult(storage=vod bytes=4096)"));
    EXPECT_EQ(toString(ImFileStorage::Doc), QStringLiteral("ImFileStorage.doc"));
}

TEST(ImUploadFailureTest, TextFormIsClassAndSafeDiagnostic)
{
    const ImSampleUploadFailure failure;
    EXPECT_EQ(failure.toString(),
        QStringLiteral("ImSampleUploadFailure(code=vod_put_timeout stage=put http=504 ambiguous=true)"));
    // A missing stage drops its key altogether instead of printing an empty value.
    EXPECT_EQ(imUploadDiagnostic(QStringLiteral("doc_upload_cancelled"), std::nullopt, {}, false),
        QStringLiteral("code=doc_upload_cancelled ambiguous=false"));
    // The message holds a path, so the tag must be built from the type name alone.
    EXPECT_EQ(imUploadUnknownFailureTag(FileSystemError(QStringLiteral("C:/secret/path"))),
        QStringLiteral("type=FileSystemError"));
}

} // namespace
} // namespace pelican
