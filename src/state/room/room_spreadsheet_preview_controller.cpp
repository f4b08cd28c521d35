/*
 * Loads a room's spreadsheet file, parses it and publishes the workbook or an error text. `open`
 * runs the whole path: it resets the state, checks the metadata, waits for a local path, reads the
 * file within the limit and waits for the parse. `close` raises `m_generation`, and each step
 * after a wait first asks `isCurrent`, so a superseded or closed preview cannot overwrite a newer
 * one. Notifications of the followed room controller lead to `validate`, which closes a preview
 * that no longer belongs to what is shown.
 */
#include "state/room/room_spreadsheet_preview_controller.h"

#include "core/files.h"
#include "core/spawn.h"
#include "media/spreadsheet/spreadsheet_preview_reader.h"

namespace pelican {

namespace {

const QString kRoomSheetTooLarge = QStringLiteral("文件超过 10 MB，请打开原件查看");
const QString kRoomSheetUnsupported = QStringLiteral("暂不支持此文件预览，请打开原件查看");
const QString kRoomSheetNotLoaded = QStringLiteral("无法加载表格，请检查网络后重试");
const QString kRoomSheetUnparsed = QStringLiteral("无法解析表格，请打开原件查看");

} // namespace

bool canPreviewRoomSpreadsheet(const ImFileMeta& meta)
{
    // The name is lowercased first, so "A.XLSX" passes; a size of exactly 10485760 bytes does too.
    return meta.size <= kRoomSpreadsheetPreviewMaxBytes && meta.name.toLower().endsWith(u".xlsx")
        && !meta.mime.startsWith(u"image/") && !meta.isVoice() && !meta.isVod() && !meta.docId.isEmpty();
}

RoomSpreadsheetPreviewController::RoomSpreadsheetPreviewController(Parse parse, QObject* parent)
    : SpreadsheetPreviewController(parent)
    , m_parse(parse ? std::move(parse) : Parse(parseXlsxPreviewInBackground))
{
}

RoomSpreadsheetPreviewController::~RoomSpreadsheetPreviewController()
{
    dispose();
}

std::optional<QString> RoomSpreadsheetPreviewController::fileName() const
{
    if (!m_source)
        return std::nullopt;
    return m_source->name;
}

Task<> RoomSpreadsheetPreviewController::open(
    ImFileMeta meta, StillValid stillValid, LoadPath loadPath, ChangeNotifier* roomController)
{
    // Checked before `close`, so a refused call leaves the preview that is open untouched.
    if (m_disposed || !stillValid || !stillValid())
        co_return;
    close();
    m_source = meta;
    m_stillValid = std::move(stillValid);
    m_loadPath = std::move(loadPath);
    m_followed = roomController;
    if (roomController)
        m_following = connect(roomController, &ChangeNotifier::changed, this, [this] { validate(); });
    // Read after `close` has raised the counter; a value taken earlier would make this open look
    // superseded.
    const quint64 g = m_generation;
    const LifeToken life = token();
    m_phase = SpreadsheetPreviewPhase::Loading;
    notifyChanged();

    // `canPreviewRoomSpreadsheet` tests the size as well; testing it here first gives an oversized
    // file its own message.
    if (meta.size > kRoomSpreadsheetPreviewMaxBytes) {
        fail(g, kRoomSheetTooLarge);
        co_return;
    }
    if (!canPreviewRoomSpreadsheet(meta)) {
        fail(g, kRoomSheetUnsupported);
        co_return;
    }
    std::optional<QString> path;
    try {
        // Held so that a close during the wait cannot destroy the running callback.
        const LoadPath load = m_loadPath;
        // GCC mishandles temporaries of a co_await inside a conditional expression.
        if (load)
            path = co_await load();
    } catch (...) {
        if (life && isCurrent(g))
            fail(g, kRoomSheetNotLoaded);
        co_return;
    }
    if (!life || !isCurrent(g))
        co_return;
    // Reached when the callback is empty or returned no path; both count as not loaded, like an
    // exception.
    if (!path) {
        fail(g, kRoomSheetNotLoaded);
        co_return;
    }
    // Never more than one byte over the limit is read.
    const auto read = readFileBounded(*path, kRoomSpreadsheetPreviewMaxBytes);
    // `meta.size` is only what the message states; the file on disk can be larger, so the limit is
    // applied again to the real bytes.
    if (read.status == BoundedFileRead::Status::TooLarge) {
        fail(g, kRoomSheetTooLarge);
        co_return;
    }
    if (!read.ok()) {
        fail(g, kRoomSheetUnparsed);
        co_return;
    }
    std::optional<SpreadsheetPreviewWorkbook> parsed;
    QString failure;
    try {
        const Parse parse = m_parse;
        parsed = co_await parse(read.bytes);
    } catch (const SpreadsheetPreviewException& e) {
        failure = e.message();
    } catch (...) {
        failure = kRoomSheetUnparsed;
    }
    if (!life || !isCurrent(g))
        co_return;
    if (!parsed) {
        fail(g, failure);
        co_return;
    }
    m_workbook = std::make_shared<const SpreadsheetPreviewWorkbook>(std::move(*parsed));
    m_errorText.reset();
    m_phase = SpreadsheetPreviewPhase::Ready;
    notifyChanged();
}

void RoomSpreadsheetPreviewController::fail(quint64 generation, const QString& text)
{
    // The generation test lets callers report a failure without checking whether a listener closed
    // the preview in between. `m_source` stays set, which is what makes `retry` possible.
    if (m_disposed || generation != m_generation)
        return;
    m_workbook.reset();
    m_errorText = text;
    m_phase = SpreadsheetPreviewPhase::Failed;
    notifyChanged();
}

bool RoomSpreadsheetPreviewController::isCurrent(quint64 generation)
{
    if (m_disposed || m_generation != generation)
        return false;
    // This check has a side effect: when the preview no longer belongs to the view, `validate`
    // closes it and notifies. The close raises the generation, so the second comparison then says
    // no.
    validate();
    return m_generation == generation;
}

void RoomSpreadsheetPreviewController::close()
{
    // Voids whatever `open` is still waiting for. `m_phase` keeps its value; an empty `m_source`
    // is the sign that nothing is open.
    ++m_generation;
    if (m_following)
        disconnect(m_following);
    m_following = {};
    m_followed.clear();
    m_source.reset();
    m_workbook.reset();
    m_errorText.reset();
    m_stillValid = nullptr;
    m_loadPath = nullptr;
}

void RoomSpreadsheetPreviewController::validate()
{
    if (!m_source)
        return;
    // A missing predicate counts as no longer valid.
    if (m_stillValid && m_stillValid())
        return;
    close();
    notifyChanged();
}

void RoomSpreadsheetPreviewController::retry()
{
    // `m_followed` becomes null when the room controller is destroyed, and then there is nothing
    // left to retry for.
    if (m_disposed || !m_source || !m_loadPath || !m_stillValid || !m_followed)
        return;
    // `open` takes the file, predicate and loader by value, so they are copied before its `close`
    // clears the members they come from.
    spawn(open(*m_source, m_stillValid, m_loadPath, m_followed.data()));
}

void RoomSpreadsheetPreviewController::dispose()
{
    if (m_disposed)
        return;
    // Set before `close`, so that an `open` resuming later stops at its first check.
    m_disposed = true;
    close();
    SpreadsheetPreviewController::dispose();
}

} // namespace pelican
