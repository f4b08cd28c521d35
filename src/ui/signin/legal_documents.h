#pragma once

#include "ui/im/voice_recording_notice.h"

#include <QString>
#include <QUrl>
#include <QWidget>

namespace pelican {

/// The two legal documents the sign-in and consent pages link, in this order.
enum class PelicanLegalDocument { ServiceAgreement, PrivacyPolicy };

/// "用户协议", "隐私政策".
QString legalDocumentTitle(PelicanLegalDocument document);
/// The https address of the document on the maker's document host.
QUrl legalDocumentUri(PelicanLegalDocument document);

/// Where a document opens: this desktop build always hands it to the system browser.
enum class LegalDocumentOpenTarget { InAppWebView, ExternalBrowser };
LegalDocumentOpenTarget legalDocumentOpenTargetFor();

/// Opens the document in the system browser; when the system refuses or the launch fails and
/// `context` still exists, shows "网页无法打开，请稍后重试" for 4 s. Never fails.
Task<> showPelicanLegalDocument(QWidget* context, PelicanLegalDocument document,
    ExternalUrlLauncher launcher = systemUrlLauncher());

} // namespace pelican
