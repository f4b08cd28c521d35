/*
 * Maps each legal document to its title and https address and opens it through a launcher, telling
 * the user in a snack bar when that fails.
 */
#include "ui/signin/legal_documents.h"

#include "build_config.h"
#include "ui/kit/overlays/snack_bar_host.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

QString legalDocumentTitle(PelicanLegalDocument document)
{
    return document == PelicanLegalDocument::ServiceAgreement ? u"用户协议"_s : u"隐私政策"_s;
}

QUrl legalDocumentUri(PelicanLegalDocument document)
{
    // The documents sit on the same document host as the update feed.
    QUrl uri;
    uri.setScheme(u"https"_s);
    // Only the host is taken over: a port or path in the feed address is dropped.
    uri.setHost(QUrl(QString::fromLatin1(PELICAN_UPDATE_FEED_URL)).host());
    uri.setPath(document == PelicanLegalDocument::ServiceAgreement
            ? u"/crm/privacy/1.1.0/pelicanServiceAgreement.html"_s
            : u"/crm/privacy/1.2.0/pelicanPrivacy.html"_s);
    return uri;
}

LegalDocumentOpenTarget legalDocumentOpenTargetFor() { return LegalDocumentOpenTarget::ExternalBrowser; }

Task<> showPelicanLegalDocument(QWidget* context, PelicanLegalDocument document, ExternalUrlLauncher launcher)
{
    // The page may be destroyed while the launcher is awaited; the pointer then turns null and no
    // message is shown.
    QPointer<QWidget> guard(context);
    bool opened = false;
    try {
        opened = co_await launcher(legalDocumentUri(document));
    } catch (...) {
        // A throwing launcher counts as a refusal.
        opened = false;
    }
    if (!opened && guard) {
        SnackBarSpec spec;
        spec.text = u"网页无法打开，请稍后重试"_s;
        spec.durationMs = 4000;
        SnackBarHost::show(guard, std::move(spec));
    }
}

} // namespace pelican
