/*
 * Keeps the live state of one mounted form: values, the texts being typed, errors and directory
 * names. `update` comes first; it parses the schema, seeds the values and registers the form with
 * its host. Input then flows through `setText` or `storeValue`, and after the first `validate` an
 * edit also refreshes the field's error. `values` gathers what a submit sends. Name lookups and
 * picture uploads run as coroutines that check a life token after awaiting, before they touch the
 * state again.
 */
#include "state/workbench/sdui_form_state.h"

#include "core/clock.h"
#include "core/json_object.h"
#include "core/spawn.h"
#include "core/worker_pool.h"
#include "media/upload/doc_upload_exception.h"
#include "protocol/workbench/sdui_values.h"
#include "state/workbench/sdui_directory_cache.h"
#include "state/workbench/sdui_host.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cmath>
#include <stdexcept>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// Steps of the regular expression engine one pattern may take on one value; a pattern that
// needs more (catastrophic backtracking) is treated as one that does not compile.
constexpr int kPatternMatchLimit = 200000;

// Null, blank text and an empty list count as empty; false, 0 and an empty object do not.
bool isEmptyValue(const Json& value)
{
    if (value.is_null())
        return true;
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>()).trimmed().isEmpty();
    return value.is_array() && value.empty();
}

// The shortest form of a whole double has no point, so ".0" is put back: the integer 5 prints "5",
// the double 5.0 prints "5.0".
QString boundText(const Json& bound)
{
    if (sduiIsInt(bound))
        return QString::number(sduiIntOf(bound));
    const double d = sduiDoubleOf(bound);
    QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e') && std::isfinite(d))
        text += u".0"_s;
    return text;
}

/// None: the pattern does not compile or reached the limit; else whether it matched.
std::optional<bool> patternMatches(const QString& pattern, const QString& text)
{
    // The alternative after the pattern matches at the very end, so a search that runs to the
    // end without a match of the pattern still answers, and an answer that is no match at all
    // means the engine stopped at its limit.
    const QRegularExpression expression(u"(*LIMIT_MATCH=%1)(?:%2)|(?<sduiEnd>\\z)"_s.arg(kPatternMatchLimit).arg(pattern));
    if (!expression.isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The named group takes part only when the pattern matched nowhere. For `^[0-9]+$` on "12a"
    // the end alternative matches at 3, giving false; on "12" the group stays unset at -1, giving
    // true.
    return match.capturedStart(u"sduiEnd"_s) < 0;
}

// JSON equality: 1 equals 1.0, but the text "1" equals neither.
bool inOptions(const SduiFormField& field, const Json& value)
{
    for (const Json& option : field.enumValues) {
        if (option == value)
            return true;
    }
    return false;
}

QString temporaryDir()
{
    const QString configured = SduiFormUploadConfig::current().tempDir;
    return configured.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::TempLocation) : configured;
}

} // namespace

std::optional<QString> sduiValidateField(const SduiFormField& field, const Json& value)
{
    const auto fail = [&](const QString& words) { return std::optional<QString>(field.title + words); };
    // Settles emptiness first, so an optional field left blank skips every later check. After that
    // the first rule broken gives the message.
    if (isEmptyValue(value))
        return field.required ? fail(u"不能为空"_s) : std::nullopt;
    const std::optional<double> number = sduiAsDouble(value);
    if (field.type == u"integer"_s && (!number || std::trunc(*number) != *number))
        return fail(u"必须是整数"_s);
    if (field.type == u"number"_s && !number)
        return fail(u"必须是数字"_s);
    if (field.type == u"boolean"_s && !value.is_boolean())
        return fail(u"必须是是/否"_s);
    if (field.type == u"array"_s && !value.is_array())
        return fail(u"格式不正确"_s);
    if (!field.enumValues.empty() && field.type != u"array"_s && !inOptions(field, value))
        return fail(u"不在可选范围内"_s);
    if (!field.enumValues.empty() && field.type == u"array"_s && value.is_array()) {
        for (const Json& element : value) {
            if (!inOptions(field, element))
                return fail(u"不在可选范围内"_s);
        }
    }
    // Applies whatever the declared type is: a value that `sduiAsDouble` can read is held to the
    // bounds, and both bounds are inclusive.
    if (number) {
        if (field.minimum && *number < sduiDoubleOf(*field.minimum))
            return fail(u"不能小于"_s + boundText(*field.minimum));
        if (field.maximum && *number > sduiDoubleOf(*field.maximum))
            return fail(u"不能大于"_s + boundText(*field.maximum));
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        // `size` counts UTF-16 units, so a character outside the basic plane, such as many emoji,
        // counts as two.
        if (field.minLength && text.size() < *field.minLength)
            return fail(u"至少 %1 个字符"_s.arg(*field.minLength));
        if (field.maxLength && text.size() > *field.maxLength)
            return fail(u"最多 %1 个字符"_s.arg(*field.maxLength));
        // Only a definite no fails the value. A pattern that gave no answer compares unequal to
        // false, so the value passes.
        if (field.pattern && !field.pattern->isEmpty() && patternMatches(*field.pattern, text) == false)
            return fail(u"格式不正确"_s);
    }
    return std::nullopt;
}

// Input that does not fit a numeric type stays text instead of becoming null, so the field does
// not look empty and validation can report the wrong type.
Json sduiCoerceFormText(const SduiFormField& field, const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return Json();
    static const QRegularExpression integer(u"^[+-]?[0-9]+$"_s);
    if (field.type == u"integer"_s) {
        bool ok = false;
        const qint64 n = t.toLongLong(&ok);
        if (ok && integer.match(t).hasMatch())
            return Json(n);
        return Json(t.toStdString());
    }
    if (field.type == u"number"_s || field.widget == u"money"_s) {
        static const QRegularExpression decimal(u"^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"_s);
        // Whole numbers are tried first so that 12 stays an integer. 9223372036854775808 is one
        // past the 64-bit range, fails here and goes on to be a double.
        if (integer.match(t).hasMatch()) {
            bool ok = false;
            const qint64 n = t.toLongLong(&ok);
            if (ok)
                return Json(n);
        }
        if (decimal.match(t).hasMatch()) {
            bool ok = false;
            const double d = t.toDouble(&ok);
            if (ok && std::isfinite(d))
                return Json(d);
        }
        return Json(t.toStdString());
    }
    return Json(text.toStdString());
}

QString sduiFormTimeText(const QDateTime& local)
{
    return local.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s) + u'Z';
}

SduiFormImageSource::~SduiFormImageSource() = default;

DocUploadOptions SduiFormUploadConfig::defaults()
{
    DocUploadOptions options;
    options.bizId = u"pelican-workflow"_s;
    options.uploadTimeoutMs = 180000;
    options.resolveTimeoutMs = 10000;
    return options;
}

// One instance for the process, handed out by mutable reference: a change reaches the uploads any
// form starts afterwards.
SduiFormUploadConfig& SduiFormUploadConfig::current()
{
    static SduiFormUploadConfig config;
    return config;
}

SduiFormState::SduiFormState(QPointer<SduiHost> host)
    : m_host(std::move(host))
{
}

SduiFormState::~SduiFormState() { unregisterSelf(); }

// The object must already be owned by a `shared_ptr`, because registration calls
// `shared_from_this`; that rules out doing this work in the constructor.
void SduiFormState::update(const Json& schema, const Json& value, const QString& mode, const QString& id)
{
    // Parsing again replaces `m_fields`, so pointers got from `field` or held in sections do not
    // survive a schema change.
    if (m_schema != schema) {
        m_schema = schema;
        m_fields = sduiParseFormSchema(schema);
    }
    m_readOnly = mode == u"read"_s;
    if (!m_attached) {
        m_attached = true;
        seed(value);
        registerSelf(id);
        return;
    }
    // Unregister first: it uses the old `m_formId`, which `registerSelf` overwrites.
    if (id != m_formId) {
        unregisterSelf();
        registerSelf(id);
    }
    // While editing, a later `value` is ignored so that it cannot wipe out what the user has
    // entered.
    if (m_readOnly)
        seed(value);
}

const SduiFormField* SduiFormState::field(const QString& name) const
{
    for (const auto& f : m_fields) {
        if (f.name == name)
            return &f;
    }
    return nullptr;
}

Json SduiFormState::value(const QString& name) const { return m_values.value(name); }

std::optional<QString> SduiFormState::error(const QString& name) const
{
    const auto it = m_errors.constFind(name);
    return it == m_errors.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

std::optional<QString> SduiFormState::displayName(const QString& key) const
{
    const auto it = m_displayNames.constFind(key);
    return it == m_displayNames.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

// A single id uses the field name alone; ids of a list add themselves, so field "owner" with id 42
// gives "owner:42".
QString SduiFormState::displayKey(const QString& name, const QString& id, bool listed)
{
    return listed ? name + u':' + id : name;
}

// Typed text is kept apart from its value, so that "1.50" in a number field still reads "1.50"
// while the value is 1.5. A first read caches the text made from the value.
QString SduiFormState::text(const QString& name)
{
    const auto it = m_texts.constFind(name);
    if (it != m_texts.constEnd())
        return *it;
    const QString made = sduiStringify(value(name));
    m_texts.insert(name, made);
    return made;
}

void SduiFormState::setText(const QString& name, const QString& text)
{
    m_texts.insert(name, text);
    const SduiFormField* f = field(name);
    if (!f)
        return;
    Json coerced = sduiCoerceFormText(*f, text);
    // Until the first validation, typing changes the value without a notification; afterwards
    // `storeValue` also updates the error and notifies.
    if (m_validated && !m_readOnly) {
        storeValue(name, std::move(coerced));
        return;
    }
    m_values.insert(name, std::move(coerced));
}

void SduiFormState::storeValue(const QString& name, Json value)
{
    m_values.insert(name, value);
    if (m_validated) {
        if (const SduiFormField* f = field(name)) {
            if (auto message = sduiValidateField(*f, value))
                m_errors.insert(name, *message);
            else
                m_errors.remove(name);
        }
    }
    notifyChanged();
}

void SduiFormState::setDisplayName(const QString& key, const QString& name)
{
    m_displayNames.insert(key, name);
    notifyChanged();
}

bool SduiFormState::validate()
{
    m_validated = true;
    QHash<QString, QString> errors;
    for (const auto& f : m_fields) {
        if (auto message = sduiValidateField(f, value(f.name)))
            errors.insert(f.name, *message);
    }
    // Replaced as a whole, so errors of fields that have left the schema go too.
    m_errors = std::move(errors);
    notifyChanged();
    return m_errors.isEmpty();
}

Json SduiFormState::values() const
{
    Json out = Json::object();
    // Goes by the schema, so seeded members without a field are not sent. False, 0 and an empty
    // list are kept.
    for (const auto& f : m_fields) {
        const Json v = value(f.name);
        if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()))
            continue;
        out[f.name.toStdString()] = v;
    }
    return out;
}

void SduiFormState::seed(const Json& value)
{
    m_values.clear();
    for (const auto& [key, member] : sduiAsMap(value).items())
        m_values.insert(QString::fromStdString(key), member);
    // A cached text would outlive the new values because `text` prefers it. Fields without one
    // need nothing; theirs is made on the next read.
    for (const auto& f : m_fields) {
        if (m_texts.contains(f.name))
            setText(f.name, sduiStringify(this->value(f.name)));
    }
    resolveDisplayNames();
}

void SduiFormState::resolveDisplayNames()
{
    const auto client = m_host ? m_host->client() : nullptr;
    for (const auto& f : m_fields) {
        if (f.widget != u"staff"_s && f.widget != u"dept"_s && f.widget != u"customer"_s)
            continue;
        const Json v = value(f.name);
        const bool listed = v.is_array();
        QStringList ids;
        if (listed) {
            for (const Json& element : v)
                ids.append(sduiStringify(element));
        } else {
            ids.append(sduiStringify(v));
        }
        for (const QString& id : ids) {
            if (id.isEmpty())
                continue;
            const QString key = displayKey(f.name, id, listed);
            if (auto known = SduiDirectoryCache::nameFor(f.widget, id)) {
                m_displayNames.insert(key, *known);
                continue;
            }
            if (!client)
                continue;
            // The lambda captures nothing and takes all it needs as parameters: those live in the
            // coroutine frame, while captures would die with the temporary lambda before the
            // coroutine resumes.
            spawn([](SduiFormState* self, LifeToken life, std::shared_ptr<SduiClient> client, QString kind,
                      QString name, QString id, QString key) -> Task<> {
                const auto found = co_await SduiDirectoryCache::resolve(std::move(client), kind, id);
                if (!life || !found)
                    co_return;
                // A later seeding may have replaced the id; its name must not show for another.
                const Json now = self->value(name);
                bool holds = false;
                if (now.is_array()) {
                    for (const Json& element : now)
                        holds = holds || sduiStringify(element) == id;
                } else {
                    holds = sduiStringify(now) == id;
                }
                if (holds)
                    self->setDisplayName(key, *found);
            }(this, m_life.token(), client, f.widget, f.name, id, key));
        }
    }
}

void SduiFormState::registerSelf(const QString& id)
{
    m_formId = id;
    if (m_host) {
        m_host->registerForm(id, shared_from_this());
        m_registered = true;
    }
}

void SduiFormState::unregisterSelf()
{
    if (!m_registered)
        return;
    // The host gets a plain `this`, as `shared_from_this` cannot be used during destruction.
    if (m_host)
        m_host->unregisterForm(m_formId, this);
    m_registered = false;
}

Task<> SduiFormState::pickAndUpload(QString name, std::shared_ptr<SduiFormImageSource> source, bool desktop)
{
    const LifeToken life = m_life.token();
    // Turns the call away while this field is marked as uploading; other fields are not held up.
    // The mark is set only once pictures are picked, so a cancelled choice has nothing to undo.
    if (m_uploading.contains(name))
        co_return;
    QString kind = u"gallery"_s;
    if (!desktop) {
        const auto chosen = co_await source->chooseSource();
        if (!chosen || !life)
            co_return;
        kind = *chosen;
    }
    QList<PendingImage> picked;
    try {
        picked = co_await source->pick(kind);
    } catch (...) {
        if (life)
            source->toast(desktop ? u"打不开文件选择器"_s : u"打不开相机 / 相册，请检查权限"_s);
        co_return;
    }
    if (picked.isEmpty() || !life)
        co_return;
    m_uploading.insert(name);
    notifyChanged();
    std::optional<QString> failure;
    QStringList addresses;
    try {
        const QString dir = temporaryDir();
        if (dir.isEmpty())
            throw std::runtime_error("no temporary folder");
        const DocUploadClient uploader(SduiFormUploadConfig::current().options);
        for (const PendingImage& image : picked) {
            const QString path = dir + u"/wf_"_s + QString::number(clock().nowMicros()) + u'.' + image.ext;
            // A camera picture is megabytes: a worker writes it, awaited before the upload.
            auto writing = QtConcurrent::run(workerPool(), [path, bytes = image.bytes] {
                QFile file(path);
                return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
                    && file.flush();
            });
            if (!co_await writing)
                throw std::runtime_error("temporary file not written");
            ImUploadRequest request;
            request.filePath = path;
            request.fileName = image.fileName;
            request.mime = u"image/"_s + (image.ext == u"jpg"_s ? u"jpeg"_s : image.ext);
            // C++ forbids `co_await` inside a catch handler, so the exception is held here until
            // the temporary file is removed, then thrown on.
            std::exception_ptr failed;
            try {
                const DocUploadResult result = co_await uploader.upload(std::move(request));
                addresses.append(result.url);
            } catch (...) {
                failed = std::current_exception();
            }
            auto removing = QtConcurrent::run(workerPool(), [path] { QFile::remove(path); });
            co_await removing;
            if (failed)
                std::rethrow_exception(failed);
        }
    } catch (const std::exception& error) {
        failure = docUploadFailureText(error);
    } catch (...) {
        failure = u"上传失败，请稍后重试"_s;
    }
    // The loop uses no member, so it runs on even if the form is gone; from here on the state is
    // touched and the token must hold.
    if (!life)
        co_return;
    m_uploading.remove(name);
    // One failure drops the whole batch: if the second of three pictures fails, the third is not
    // tried and the first address is not added.
    if (failure) {
        source->toast(*failure);
        notifyChanged();
        co_return;
    }
    // Read now and not before the uploads, so a change made meanwhile is kept. A value that is no
    // list is replaced by a new one.
    Json list = value(name);
    if (!list.is_array())
        list = Json::array();
    for (const QString& address : addresses)
        list.push_back(address.toStdString());
    storeValue(name, std::move(list));
}

} // namespace pelican
