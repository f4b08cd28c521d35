#pragma once

#include "core/change_notifier.h"
#include "core/json.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "media/files/pending_image.h"
#include "media/upload/doc_upload_client.h"
#include "state/workbench/sdui_form_handle.h"
#include "state/workbench/sdui_form_schema.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

class SduiHost;

/// The message of the first rule `value` breaks (the field's title followed by the rule's
/// words), or none. The server's pattern runs under a match limit; one that reaches it counts
/// as one that does not compile, which is skipped.
std::optional<QString> sduiValidateField(const SduiFormField& field, const Json& value);
/// What a typed text stands for: none when blank; an integer (or the trimmed text) for
/// "integer"; a number (or the trimmed text) for "number" and money; else the text as typed.
Json sduiCoerceFormText(const SduiFormField& field, const QString& text);
/// A UTC ISO 8601 text with milliseconds and "Z" of a local date and time.
QString sduiFormTimeText(const QDateTime& local);

/// What the image fields of a form use of the app: the source sheet, the pickers and notices.
class SduiFormImageSource {
public:
    virtual ~SduiFormImageSource();
    /// "camera" or "gallery"; none when dismissed. Not asked on the desktop layout.
    virtual Task<std::optional<QString>> chooseSource() = 0;
    /// The picked images (empty when cancelled); throws when the picker cannot open.
    virtual Task<QList<PendingImage>> pick(QString source) = 0;
    /// A failure notice (tone "danger").
    virtual void toast(const QString& text) = 0;
};

/// Where image fields upload to: the document service of every document upload, the
/// workflow's business id, and the folder for the files being sent. Tests replace it.
struct SduiFormUploadConfig {
    DocUploadOptions options = defaults();
    /// Empty: the system's temporary folder.
    QString tempDir;

    static DocUploadOptions defaults();
    static SduiFormUploadConfig& current();
};

/// The state of one form node while it stays at its place on the page: the values, the texts
/// typed into its inputs, the messages on show, the display names of directory ids and the
/// fields uploading images. It is the `SduiFormHandle` the page's submit actions reach, held
/// by the host under the form's id while it lives. `changed()` asks the views to show it again.
class SduiFormState : public ChangeNotifier,
                      public SduiFormHandle,
                      public std::enable_shared_from_this<SduiFormState> {
    Q_OBJECT
public:
    /// Made with `std::make_shared`: the host holds it weakly while views own it.
    explicit SduiFormState(QPointer<SduiHost> host);
    ~SduiFormState() override;

    /// The node's evaluated attributes at a build. The first one seeds and registers; later
    /// ones move the registration when the id changed and seed again in read mode only.
    void update(const Json& schema, const Json& value, const QString& mode, const QString& id);

    const std::vector<SduiFormField>& fields() const { return m_fields; }
    const SduiFormField* field(const QString& name) const;
    bool readOnly() const { return m_readOnly; }

    /// The field's value; null when it has none.
    Json value(const QString& name) const;
    std::optional<QString> error(const QString& name) const;
    std::optional<QString> displayName(const QString& key) const;
    bool isUploading(const QString& name) const { return m_uploading.contains(name); }
    /// The display key of a directory id: the name, or name ":" id when `listed`.
    static QString displayKey(const QString& name, const QString& id, bool listed);

    /// The text of the field's input, made from the value on first use.
    QString text(const QString& name);
    /// The user typed: the text is kept and its coerced value stored (re-validated once
    /// `validate` ran, in edit mode).
    void setText(const QString& name, const QString& text);
    /// The one write path of the controls.
    void storeValue(const QString& name, Json value);
    void setDisplayName(const QString& key, const QString& name);

    bool validate() override;
    Json values() const override;

    /// Picks images for an attachment field and uploads them one after another; the
    /// addresses are appended to the value when all succeeded. Reports failures itself.
    Task<> pickAndUpload(QString name, std::shared_ptr<SduiFormImageSource> source, bool desktop);

private:
    void seed(const Json& value);
    void resolveDisplayNames();
    void registerSelf(const QString& id);
    void unregisterSelf();

    QPointer<SduiHost> m_host;
    Json m_schema;
    std::vector<SduiFormField> m_fields;
    bool m_readOnly = false;
    bool m_attached = false;
    QHash<QString, Json> m_values;
    QHash<QString, QString> m_errors;
    QHash<QString, QString> m_texts;
    QHash<QString, QString> m_displayNames;
    QSet<QString> m_uploading;
    QString m_formId = QStringLiteral("main");
    bool m_registered = false;
    bool m_validated = false;
    LifeGuard m_life;
};

} // namespace pelican
