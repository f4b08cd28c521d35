#include "protocol/common/external_open_policy.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Lower case, without the dot. What Windows, its shell, Office or a common runtime runs,
// installs, mounts or follows when the file is opened.
const QSet<QString>& blockedOpenExtensions()
{
    static const QSet<QString> kinds = {
        // pages, components and vector images that run script
        u"htm"_s, u"html"_s, u"shtm"_s, u"shtml"_s, u"xht"_s, u"xhtml"_s, u"svg"_s, u"svgz"_s,
        u"mht"_s, u"mhtml"_s, u"hta"_s, u"htc"_s, u"asx"_s,
        // programs, libraries and drivers
        u"exe"_s, u"com"_s, u"scr"_s, u"pif"_s, u"cpl"_s, u"dll"_s, u"ocx"_s, u"ax"_s,
        u"sys"_s, u"drv"_s, u"efi"_s, u"gadget"_s, u"fxp"_s, u"prg"_s, u"pcd"_s, u"mcf"_s,
        // installers and packages
        u"msi"_s, u"msp"_s, u"mst"_s, u"msu"_s, u"msix"_s, u"msixbundle"_s, u"appx"_s,
        u"appxbundle"_s, u"appinstaller"_s, u"application"_s, u"appref-ms"_s, u"xbap"_s,
        u"vsto"_s, u"vsix"_s, u"cab"_s, u"inf"_s, u"jar"_s, u"jnlp"_s,
        // shortcuts and shell files that point at, run or change other things
        u"lnk"_s, u"url"_s, u"website"_s, u"scf"_s, u"shs"_s, u"shb"_s, u"xnk"_s,
        u"desklink"_s, u"mapimail"_s, u"zfsendtotarget"_s, u"mydocs"_s, u"glk"_s,
        u"library-ms"_s, u"search-ms"_s, u"searchconnector-ms"_s, u"settingcontent-ms"_s,
        u"appcontent-ms"_s, u"theme"_s, u"themepack"_s, u"deskthemepack"_s, u"reg"_s,
        u"ins"_s, u"isp"_s, u"job"_s, u"msc"_s, u"grp"_s, u"wsb"_s, u"rdp"_s,
        u"printerexport"_s, u"webpnp"_s, u"osd"_s, u"bgi"_s, u"cer"_s, u"crt"_s, u"der"_s,
        // troubleshooting packs and help
        u"diagcab"_s, u"diagcfg"_s, u"diagpkg"_s, u"chm"_s, u"hlp"_s, u"cnt"_s, u"hpj"_s,
        u"its"_s,
        // scripts: Windows hosts, PowerShell, other interpreters, other systems' launchers
        u"bat"_s, u"cmd"_s, u"btm"_s, u"vb"_s, u"vbs"_s, u"vbe"_s, u"vbp"_s, u"js"_s,
        u"jse"_s, u"mjs"_s, u"cjs"_s, u"wsf"_s, u"wsc"_s, u"wsh"_s, u"ws"_s, u"sct"_s,
        u"ps1"_s, u"ps1xml"_s, u"ps2"_s, u"ps2xml"_s, u"psc1"_s, u"psc2"_s, u"psd1"_s,
        u"psm1"_s, u"pssc"_s, u"cdxml"_s, u"msh"_s, u"msh1"_s, u"msh2"_s, u"mshxml"_s,
        u"msh1xml"_s, u"msh2xml"_s, u"py"_s, u"pyw"_s, u"pyc"_s, u"pyo"_s, u"pyz"_s,
        u"pyzw"_s, u"pl"_s, u"rb"_s, u"rbw"_s, u"tcl"_s, u"ahk"_s, u"au3"_s, u"a3x"_s,
        u"kix"_s, u"sh"_s, u"ksh"_s, u"csh"_s, u"bash"_s, u"zsh"_s, u"command"_s,
        u"tool"_s, u"app"_s, u"desktop"_s, u"scpt"_s, u"applescript"_s,
        // Office documents with macros, add-ins, macro sheets and data queries
        u"docm"_s, u"dotm"_s, u"xlsm"_s, u"xltm"_s, u"xlsb"_s, u"xlam"_s, u"xla"_s,
        u"xll"_s, u"xlm"_s, u"pptm"_s, u"potm"_s, u"ppsm"_s, u"sldm"_s, u"ppam"_s, u"ppa"_s,
        u"wll"_s, u"wwl"_s, u"iqy"_s, u"dqy"_s, u"oqy"_s, u"rqy"_s, u"slk"_s, u"one"_s,
        u"onepkg"_s, u"xsn"_s, u"ops"_s, u"prf"_s, u"vsmacros"_s, u"vsw"_s,
        // Access databases, projects and shortcuts, which run their start-up code
        u"accda"_s, u"accdb"_s, u"accde"_s, u"accdr"_s, u"accdt"_s, u"accdu"_s, u"ade"_s,
        u"adn"_s, u"adp"_s, u"mad"_s, u"maf"_s, u"mag"_s, u"mam"_s, u"maq"_s, u"mar"_s,
        u"mas"_s, u"mat"_s, u"mau"_s, u"mav"_s, u"maw"_s, u"mda"_s, u"mdb"_s, u"mde"_s,
        u"mdn"_s, u"mdt"_s, u"mdw"_s, u"mdz"_s,
        // disk images that Windows mounts or applies, showing their files outside any mark of
        // origin
        u"iso"_s, u"img"_s, u"vhd"_s, u"vhdx"_s, u"wim"_s, u"swm"_s, u"esd"_s,
    };
    return kinds;
}

const QSet<QString>& blockedOpenMimes()
{
    static const QSet<QString> kinds = {
        u"text/html"_s, u"application/xhtml+xml"_s, u"image/svg+xml"_s,
        u"application/hta"_s, u"message/rfc822"_s, u"multipart/related"_s,
        u"application/x-msdownload"_s, u"application/x-msdos-program"_s,
        u"application/x-ms-dos-executable"_s, u"application/x-dosexec"_s,
        u"application/x-executable"_s, u"application/vnd.microsoft.portable-executable"_s,
        u"application/x-ms-installer"_s, u"application/x-msi"_s, u"application/x-ole-storage"_s,
        u"application/x-ms-shortcut"_s, u"application/x-mswinurl"_s,
        u"application/x-ms-application"_s, u"application/x-ms-xbap"_s,
        u"application/vnd.ms-cab-compressed"_s, u"application/vnd.ms-htmlhelp"_s,
        u"text/x-ms-regedit"_s, u"application/x-desktop"_s, u"application/java-archive"_s,
        u"application/x-java-jnlp-file"_s, u"application/x-bat"_s, u"application/x-sh"_s,
        u"application/x-shellscript"_s, u"text/x-shellscript"_s, u"application/x-csh"_s,
        u"application/javascript"_s, u"text/javascript"_s, u"application/x-javascript"_s,
        u"application/ecmascript"_s, u"text/ecmascript"_s, u"text/vbscript"_s,
        u"application/x-vbscript"_s, u"application/x-powershell"_s, u"text/x-python"_s,
        u"application/x-python-code"_s, u"text/x-perl"_s, u"application/x-perl"_s,
        u"application/x-ruby"_s, u"application/x-wsh"_s, u"application/x-msaccess"_s,
        u"application/vnd.ms-access"_s, u"application/x-iso9660-image"_s,
        u"application/x-cd-image"_s, u"application/x-raw-disk-image"_s,
        u"application/x-vhd"_s, u"application/x-ms-wim"_s, u"application/onenote"_s,
        u"application/vnd.ms-word.document.macroenabled.12"_s,
        u"application/vnd.ms-word.template.macroenabled.12"_s,
        u"application/vnd.ms-excel.sheet.macroenabled.12"_s,
        u"application/vnd.ms-excel.template.macroenabled.12"_s,
        u"application/vnd.ms-excel.addin.macroenabled.12"_s,
        u"application/vnd.ms-excel.sheet.binary.macroenabled.12"_s,
        u"application/vnd.ms-powerpoint.presentation.macroenabled.12"_s,
        u"application/vnd.ms-powerpoint.template.macroenabled.12"_s,
        u"application/vnd.ms-powerpoint.slideshow.macroenabled.12"_s,
        u"application/vnd.ms-powerpoint.slide.macroenabled.12"_s,
        u"application/vnd.ms-powerpoint.addin.macroenabled.12"_s,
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
    // Windows reads a name only up to a NUL, and "run.exe::$DATA" opens "run.exe": a name
    // with either is no plain file name, so it is not opened.
    if (name.contains(u'\0') || name.contains(u':'))
        return false;
    while (!name.isEmpty() && (name.back() == u'.' || name.back() == u' '))
        name.chop(1);
    const auto dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return true;
    // Both case foldings, so a letter that upper-cases to ASCII ("ı", "ſ") still matches.
    const QString extension = name.mid(dot + 1);
    return !blockedOpenExtensions().contains(extension.toLower())
        && !blockedOpenExtensions().contains(extension.toUpper().toLower());
}

} // namespace pelican
