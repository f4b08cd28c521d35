/*
 * Serves two generated office files and, for one of them, an HTML preview, over an address that
 * must first be asked for. The constructor builds the items with their random path tokens and
 * registers a route for each; descriptors announces them, resolve checks a request and returns the
 * address, and content answers the download itself, whole, in part or broken off halfway. The
 * methods here read m_items without a lock because it is filled in the constructor and not changed
 * by them afterwards; m_mutex guards the download counters and the pending breaks.
 */
#include "stand_in/stand_in_artifacts.h"

#include "core/json_read.h"
#include "support/test_zip_writer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

// Writes the smallest set of parts that forms a workbook. Text goes into the cells as inline
// strings, so no shared string table is needed.
QByteArray spreadsheet()
{
    QByteArray rows;
    const char* const cells[][3] = { { "面料", "到货米数", "单价" }, { "府绸", "1200", "18.5" }, { "牛津纺", "860", "22" },
        { "天丝", "430", "35" } };
    int r = 0;
    for (int n = 0; n < 4; ++n) {
        ++r;
        rows += "<row r=\"" + QByteArray::number(r) + "\">";
        for (int c = 0; c < 3; ++c) {
            const QByteArray ref = QByteArray(1, char('A' + c)) + QByteArray::number(r);
            // The header row and the first column are text, the rest numbers. Row 2, column 1
            // becomes the cell B2 with the value 1200, while A2 is an inline string.
            rows += r > 1 && c > 0 ? "<c r=\"" + ref + "\"><v>" + cells[r - 1][c] + "</v></c>"
                                   : "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + cells[r - 1][c] + "</t></is></c>";
        }
        rows += "</row>";
    }
    TestZipWriter zip;
    zip.add("[Content_Types].xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>)");
    // The parts form a chain that must stay in step: this one points to the workbook, whose sheet
    // names rId1, and the workbook's own relationships resolve rId1 to the sheet. That last target
    // is relative to xl/, hence without the prefix.
    zip.add("_rels/.rels",
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
    zip.add("xl/workbook.xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="到货" sheetId="1" r:id="rId1"/></sheets></workbook>)");
    zip.add("xl/_rels/workbook.xml.rels",
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)");
    zip.add("xl/worksheets/sheet1.xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
            + rows + "</sheetData></worksheet>");
    return zip.build();
}

// A single paragraph that refers to no other part, so the document needs no relationships file of
// its own.
QByteArray document()
{
    TestZipWriter zip;
    zip.add("[Content_Types].xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
    zip.add("_rels/.rels",
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
    zip.add("word/document.xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>面料到货说明：府绸与牛津纺已到齐，天丝缩水率待复检。</w:t></w:r></w:p></w:body></w:document>)");
    return zip.build();
}

// A quoted tag of the first 16 hex digits of the hash. It depends on the bytes alone, so resolve
// and the full, partial and broken replies give the same tag for the same content, and a client
// can tell that a resumed download continues the same file.
QByteArray etagOf(const QByteArray& bytes)
{
    return '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16) + '"';
}

// Joins four random 64-bit numbers in hex. They are not padded, so the length varies and is at
// most 64 digits.
QString randomToken()
{
    QString out;
    for (int i = 0; i < 4; ++i)
        out += QString::number(QRandomGenerator::system()->generate64(), 16);
    return out;
}

} // namespace

// The items must be complete before the loop, which builds the routes from their tokens. The
// tokens are drawn once, so repeated calls of resolve give the same address. The handlers capture
// this and must not run after the object is gone.
StandInArtifacts::StandInArtifacts(FakeHttpServer& http, Access access)
    : m_access(std::move(access))
{
    m_items[QString::fromLatin1(kSpreadsheetId)] = Item { u"面料到货明细.xlsx"_s,
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", u"spreadsheet"_s,
        u"<table><tr><th>面料</th><th>到货米数</th><th>单价</th></tr><tr><td>府绸</td><td>1200</td><td>18.5</td></tr>"
         "<tr><td>牛津纺</td><td>860</td><td>22</td></tr><tr><td>天丝</td><td>430</td><td>35</td></tr></table>"_s.toUtf8(),
        spreadsheet(), randomToken(), randomToken() };
    // Has neither preview bytes nor a preview token. The empty preview is what marks it as
    // download only, here and in descriptors and resolve.
    m_items[QString::fromLatin1(kDocumentId)] = Item { u"到货说明.docx"_s,
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document", u"document"_s, {}, document(),
        randomToken(), {} };
    for (const auto& [id, item] : m_items) {
        // The id is captured by value and the preview flag is fixed per route, so content does not
        // have to work out from the request which bytes are meant.
        http.respond("GET", u"/beacon/artifact/content/"_s + item.token,
            m_access.answer([this, id](const FakeHttpRecord& request) { return content(id, false, request); }));
        if (!item.preview.isEmpty())
            http.respond("GET", u"/beacon/artifact/content/"_s + item.previewToken,
                m_access.answer([this, id](const FakeHttpRecord& request) { return content(id, true, request); }));
    }
}

Json StandInArtifacts::contracts() { return Json::array({ Json { { "id", "artifact_contract_v1" }, { "revision", 1 } } }); }

Json StandInArtifacts::descriptors() const
{
    Json out = Json::array();
    for (const auto& [id, item] : m_items) {
        // The capability follows from the preview bytes, so it agrees with what resolve will
        // grant. Size and hash below describe the original file, not the preview.
        Json capabilities = !item.preview.isEmpty() ? Json::array({ "download", "preview" }) : Json::array({ "download" });
        out.push_back(Json { { "schema_version", 1 }, { "artifact_id", json::toStd(id) },
            { "name", json::toStd(item.name) }, { "mime", item.mime.toStdString() }, { "size", item.bytes.size() },
            { "sha256", QCryptographicHash::hash(item.bytes, QCryptographicHash::Sha256).toHex().toStdString() },
            { "render_type", json::toStd(item.renderType) }, { "capabilities", std::move(capabilities) } });
    }
    return out;
}

// Checks the purpose first, then the artifact and the conversation, and only then picks an
// address. A preview that does not exist is a successful answer with the state "unsupported", not
// an error.
StandInArtifacts::Answer StandInArtifacts::resolve(qint64 staffId, const Json& payload) const
{
    // A missing field, a field of another type and a payload that is no object all read as an
    // empty string, which the checks below then refuse. contains() comes before the lookup because
    // a const object cannot insert a missing key.
    const auto text = [&](const char* key) {
        return payload.is_object() && payload.contains(key) && payload[key].is_string()
            ? json::toQString(payload[key].get<std::string>())
            : QString();
    };
    const QString purpose = text("purpose");
    if (purpose != u"preview"_s && purpose != u"download"_s)
        return { false, nullptr, "hub_payload_invalid" };
    const auto it = m_items.find(text("artifact_id"));
    // Another person's conversation gives nothing away: the artifact is just not there.
    if (it == m_items.end() || !m_access.ownsConversation(staffId, text("conversation_id")))
        return { false, nullptr, "ARTIFACT_UNAVAILABLE" };
    const Item& item = it->second;
    const bool preview = purpose == u"preview"_s;
    // The reply tells the client that a download is still possible, so it can offer that in place
    // of the preview.
    if (preview && item.preview.isEmpty())
        return { true, Json { { "schema_version", 1 }, { "state", "unsupported" }, { "artifact_id", json::toStd(it->first) },
                           { "purpose", "preview" }, { "reason_code", "preview_unsupported" },
                           { "download_available", true } } };
    // Ten minutes from the time the access object gives: 12:00:00 becomes 12:10:00. The literal Z
    // is right only because the value is formatted in UTC.
    const QString expires
        = QDateTime::fromSecsSinceEpoch(m_access.nowSeconds() + 600, QTimeZone::utc()).toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s);
    // The type, length and tag describe the chosen representation, so they match what content
    // sends for the same token. The preview of the spreadsheet reports the length of its HTML, not
    // that of the xlsx file.
    return { true, Json { { "schema_version", 1 }, { "state", "ready" }, { "artifact_id", json::toStd(it->first) },
                       { "purpose", json::toStd(purpose) },
                       { "access_url",
                           json::toStd(m_access.origin() + u"/beacon/artifact/content/"_s
                               + (preview ? item.previewToken : item.token)) },
                       { "expires_at", json::toStd(expires) }, { "representation", preview ? "preview" : "original" },
                       { "content_type", preview ? "text/html" : item.mime.toStdString() },
                       { "content_length", preview ? item.preview.size() : item.bytes.size() },
                       { "etag", etagOf(preview ? item.preview : item.bytes).toStdString() },
                       { "supports_range", true } } };
}

// The id comes from a registered route, so at() finds it. The local struct refers to the stored
// bytes instead of copying them, and the rest of the method need not care which representation was
// asked for.
FakeHttpReply StandInArtifacts::content(const QString& id, bool preview, const FakeHttpRecord& request) const
{
    const Item& it = m_items.at(id);
    const struct {
        const QByteArray& bytes;
        QByteArray mime;
    } item { preview ? it.preview : it.bytes, preview ? QByteArray("text/html") : it.mime };
    QByteArray range;
    for (const auto& [name, value] : request.headers) {
        // Header names are compared without regard to case. An empty value is treated like no
        // range at all.
        if (name.compare("range", Qt::CaseInsensitive) == 0)
            range = value.trimmed();
    }
    bool breakOff = false;
    {
        // Counts the request before its range is judged, so one that ends in 416 counts too, and
        // so does a preview, under the same id. The pending break is tested after the range: a
        // ranged request leaves it in place, and erasing it makes one call break one download.
        std::lock_guard lock(m_mutex);
        ++m_downloads[id].first;
        m_downloads[id].second += !range.isEmpty();
        breakOff = range.isEmpty() && m_breakNext.erase(id) > 0;
    }
    const qint64 total = item.bytes.size();
    // For 1001 bytes, 500 are sent and the count passed along is the 501 left out. The tag and
    // Accept-Ranges are sent here too, so a client has what it needs to resume with a range.
    if (breakOff) {
        FakeHttpReply reply = FakeHttpReply::broken(item.bytes.left(total / 2), total - total / 2);
        reply.contentType = item.mime;
        return reply.withHeader("Accept-Ranges", "bytes").withHeader("ETag", etagOf(item.bytes));
    }
    if (range.isEmpty())
        return FakeHttpReply::text(200, item.bytes, item.mime).withHeader("Accept-Ranges", "bytes").withHeader("ETag", etagOf(item.bytes));
    // One range of "bytes=<first>-" or "bytes=<first>-<last>".
    static const QRegularExpression shape(u"^bytes=(\\d{1,15})-(\\d{0,15})$"_s);
    // At most 15 digits keep both numbers well inside 64 bits. Another shape, such as "bytes=-500"
    // or a list of ranges, leaves first at -1 and ends in the 416 below.
    const auto match = shape.match(QString::fromLatin1(range));
    const qint64 first = match.hasMatch() ? match.captured(1).toLongLong() : -1;
    qint64 last = match.hasMatch() && !match.captured(2).isEmpty() ? match.captured(2).toLongLong() : total - 1;
    // A range must start inside the content. A start equal to the total, as when a client resumes
    // a finished file, gets 416 with the real size.
    if (first < 0 || first >= total || last < first)
        return FakeHttpReply::text(416, {}, item.mime).withHeader("Content-Range", "bytes */" + QByteArray::number(total));
    // An end past the content is cut back, and first < total keeps the range non-empty. With 1000
    // bytes, "bytes=500-" gives 500-999 and "bytes=900-5000" gives 900-999, which is 100 bytes
    // because both ends are included.
    last = std::min(last, total - 1);
    return FakeHttpReply::text(206, item.bytes.mid(first, last - first + 1), item.mime)
        .withHeader("Content-Range",
            "bytes " + QByteArray::number(first) + "-" + QByteArray::number(last) + "/" + QByteArray::number(total))
        .withHeader("Accept-Ranges", "bytes")
        .withHeader("ETag", etagOf(item.bytes));
}

// Arms one break for the next request without a range. Arming it twice before that request still
// breaks only one, since content erases the entry whole.
void StandInArtifacts::breakNextDownload(const QString& artifactId)
{
    std::lock_guard lock(m_mutex);
    m_breakNext.insert(artifactId);
}

// Empty both for an unknown id and for an artifact without a preview.
QByteArray StandInArtifacts::previewBytes(const QString& artifactId) const
{
    const auto it = m_items.find(artifactId);
    return it == m_items.end() ? QByteArray() : it->second.preview;
}

QByteArray StandInArtifacts::bytes(const QString& artifactId) const
{
    const auto it = m_items.find(artifactId);
    return it == m_items.end() ? QByteArray() : it->second.bytes;
}

// Counts requests, not finished transfers: a broken download and its resumption make two. An id
// that was not requested gives 0 and is not added to the map.
int StandInArtifacts::downloads(const QString& artifactId) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_downloads.find(artifactId);
    return it == m_downloads.end() ? 0 : it->second.first;
}

// The share of downloads() that carried a range, so the difference between the two is the number
// of requests for the whole content.
int StandInArtifacts::rangedDownloads(const QString& artifactId) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_downloads.find(artifactId);
    return it == m_downloads.end() ? 0 : it->second.second;
}

} // namespace pelican::test
