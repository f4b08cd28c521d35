#pragma once

#include "core/completer.h"
#include "core/task.h"
#include "media/upload/doc_upload_client.h"
#include "media/upload/doc_upload_exception.h"
#include "media/upload/im_file_upload_result.h"
#include "media/upload/im_upload_cancel_token.h"
#include "media/upload/im_upload_request.h"
#include "media/files/local_file.h"
#include "state/room/room_upload_queue.h"
#include "room_chat_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace pelican::test {

/// Scripted uploads: every call waits until the test settles it; a cancelled token fails it
/// with the document service's cancellation, as the real clients do. Calls still waiting at
/// the end fail.
class FakeRoomUploads {
public:
    template <typename T> struct Call {
        ImUploadRequest request;
        Completer<T> done;
        void fail(const std::exception& e) { done.fail(std::make_exception_ptr(e)); }
        template <typename E> void failWith(E e) { done.fail(std::make_exception_ptr(std::move(e))); }
        bool settled() const { return done.isCompleted(); }
    };
    using MediaCall = Call<ImFileUploadResult>;
    using DocCall = Call<DocUploadResult>;

    ~FakeRoomUploads()
    {
        // A failed call can start the next queued one: index, so the growing list stays valid.
        for (std::size_t i = 0; i < media.size(); ++i) {
            const auto call = media[i];
            call->failWith(DocUploadException(QStringLiteral("doc_upload_unreachable"), std::nullopt, false));
        }
        for (std::size_t i = 0; i < docs.size(); ++i) {
            const auto call = docs[i];
            call->failWith(DocUploadException(QStringLiteral("doc_upload_unreachable"), std::nullopt, false));
        }
    }

    RoomUploadersFactory factory()
    {
        return [this] {
            ++made;
            RoomUploaders out;
            out.inlineImage = [this](ImUploadRequest r) { return start(docs, std::move(r)); };
            out.media = [this](ImUploadRequest r) { return start(media, std::move(r)); };
            return out;
        };
    }

    /// Calls not settled yet.
    template <typename T> static int open(const std::vector<std::shared_ptr<Call<T>>>& calls)
    {
        int n = 0;
        for (const auto& c : calls)
            n += c->settled() ? 0 : 1;
        return n;
    }

    std::vector<std::shared_ptr<MediaCall>> media;
    std::vector<std::shared_ptr<DocCall>> docs;
    int made = 0;

private:
    template <typename T> static Task<T> start(std::vector<std::shared_ptr<Call<T>>>& calls, ImUploadRequest request)
    {
        auto call = std::make_shared<Call<T>>();
        call->request = request;
        if (request.cancelToken) {
            std::weak_ptr<Call<T>> weak = call;
            request.cancelToken->addListener([weak] {
                if (auto c = weak.lock())
                    c->failWith(DocUploadException::cancelled());
            });
        }
        calls.push_back(call);
        const SharedFuture<T> result = call->done.future();
        co_return co_await result;
    }
};

/// Files for upload tests in a temporary folder.
class RoomUploadFiles {
public:
    /// A file of `bytes` bytes named `name`, of type `mime`.
    LocalFile make(const QString& name, const QString& mime, qint64 bytes = 10, bool owned = false)
    {
        const QString path = dir.filePath(QStringLiteral("f%1.bin").arg(++count));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(bytes > 0 && bytes < 1024 ? bytes : 1, 'x'));
        LocalFile file;
        file.path = path;
        file.name = name;
        file.size = bytes;
        file.mime = mime;
        file.ownedTemporary = owned;
        return file;
    }

    QTemporaryDir dir;
    int count = 0;
};

/// The room fixture with scripted uploads and a folder of files.
class RoomUploadFixture : public RoomChatFixture {
protected:
    /// A controller over the scripted uploads, attached and connected.
    RoomChatController& ready()
    {
        auto& c = make();
        c.setUploadersFactory(uploads.factory());
        attachConnected();
        return c;
    }

    RoomUploadFiles files;
    FakeRoomUploads uploads;
};

} // namespace pelican::test
