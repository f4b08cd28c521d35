#include "protocol/common/external_open_policy.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QSet<QString>& blockedOpenExtensions()
{
    static const QSet<QString> kinds = {
        // pages and vector images that run script
        u"htm"_s, u"html"_s, u"xhtml"_s, u"svg"_s, u"mht"_s, u"mhtml"_s, u"hta"_s,
        // programs, libraries and installers
        u"exe"_s, u"com"_s, u"scr"_s, u"pif"_s, u"cpl"_s, u"dll"_s, u"sys"_s, u"drv"_s,
        u"ocx"_s, u"msi"_s, u"msp"_s, u"mst"_s, u"msc"_s, u"msix"_s, u"msixbundle"_s,
        u"appx"_s, u"appxbundle"_s, u"appinstaller"_s, u"application"_s, u"appref-ms"_s,
        u"gadget"_s, u"jar"_s, u"jnlp"_s, u"xbap"_s,
        // shortcuts and shell files that point at or run other things
        u"lnk"_s, u"url"_s, u"website"_s, u"scf"_s, u"inf"_s, u"reg"_s, u"library-ms"_s,
        u"search-ms"_s, u"searchconnector-ms"_s, u"settingcontent-ms"_s, u"theme"_s,
        u"themepack"_s, u"diagcab"_s, u"chm"_s, u"hlp"_s, u"cab"_s,
        // scripts
        u"bat"_s, u"cmd"_s, u"ps1"_s, u"psm1"_s, u"psd1"_s, u"ps1xml"_s, u"psc1"_s,
        u"vbs"_s, u"vbe"_s, u"js"_s, u"jse"_s, u"mjs"_s, u"wsf"_s, u"wsc"_s, u"wsh"_s,
        u"ws"_s, u"sct"_s, u"py"_s, u"pyw"_s, u"pyc"_s, u"pl"_s, u"rb"_s, u"sh"_s,
        u"ksh"_s, u"csh"_s, u"bash"_s, u"command"_s, u"tool"_s, u"app"_s, u"desktop"_s,
        u"scpt"_s, u"applescript"_s,
        // documents with macros that run on open
        u"docm"_s, u"dotm"_s, u"xlsm"_s, u"xltm"_s, u"xlam"_s, u"pptm"_s, u"potm"_s,
        u"ppam"_s, u"ppsm"_s, u"sldm"_s,
    };
    return kinds;
}

const QSet<QString>& blockedOpenMimes()
{
    static const QSet<QString> kinds = {
        u"text/html"_s, u"application/xhtml+xml"_s, u"image/svg+xml"_s,
        u"application/hta"_s, u"message/rfc822"_s, u"multipart/related"_s,
        u"application/x-msdownload"_s, u"application/x-msdos-program"_s,
        u"application/x-dosexec"_s, u"application/x-executable"_s,
        u"application/vnd.microsoft.portable-executable"_s, u"application/x-ms-installer"_s,
        u"application/x-msi"_s, u"application/x-ole-storage"_s, u"application/x-ms-shortcut"_s,
        u"application/x-mswinurl"_s, u"application/java-archive"_s,
        u"application/x-java-jnlp-file"_s, u"application/x-bat"_s, u"application/x-sh"_s,
        u"application/x-shellscript"_s, u"text/x-shellscript"_s, u"application/x-csh"_s,
        u"application/javascript"_s, u"text/javascript"_s, u"application/x-javascript"_s,
        u"application/ecmascript"_s, u"text/ecmascript"_s, u"text/vbscript"_s,
        u"application/x-vbscript"_s, u"application/x-powershell"_s, u"text/x-python"_s,
        u"application/x-python-code"_s, u"text/x-perl"_s, u"application/x-perl"_s,
        u"application/x-ruby"_s, u"application/x-wsh"_s,
        u"application/vnd.ms-word.document.macroenabled.12"_s,
        u"application/vnd.ms-excel.sheet.macroenabled.12"_s,
        u"application/vnd.ms-powerpoint.presentation.macroenabled.12"_s,
    };
    return kinds;
}

} // namespace

bool canOpenFileExternally(const QString& fileName, const QString& mime)
{
    const QString type = mime.section(u';', 0, 0).trimmed().toLower();
    if (blockedOpenMimes().contains(type))
        return false;
    // Windows ignores trailing dots and blanks, so "run.exe. " opens as "run.exe".
    QString name = fileName;
    name.replace(u'\\', u'/');
    name = name.section(u'/', -1);
    while (!name.isEmpty() && (name.back() == u'.' || name.back() == u' '))
        name.chop(1);
    const auto dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return true;
    return !blockedOpenExtensions().contains(name.mid(dot + 1).toLower());
}

} // namespace pelican
