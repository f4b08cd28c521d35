#include "protocol/common/external_open_policy.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;

// Every kind of file Windows runs, installs, mounts or follows when it is opened.
const QStringList kRunOnOpen = {
    // pages and components
    u"htm"_s, u"html"_s, u"shtml"_s, u"xht"_s, u"xhtml"_s, u"svg"_s, u"svgz"_s, u"mht"_s,
    u"mhtml"_s, u"hta"_s, u"htc"_s,
    // programs and libraries
    u"exe"_s, u"com"_s, u"scr"_s, u"pif"_s, u"cpl"_s, u"dll"_s, u"ocx"_s, u"sys"_s, u"drv"_s,
    u"gadget"_s,
    // installers
    u"msi"_s, u"msp"_s, u"mst"_s, u"msu"_s, u"msix"_s, u"msixbundle"_s, u"appx"_s,
    u"appxbundle"_s, u"appinstaller"_s, u"application"_s, u"appref-ms"_s, u"xbap"_s, u"vsto"_s,
    u"cab"_s, u"inf"_s, u"jar"_s, u"jnlp"_s,
    // shortcuts, shell scraps and shell settings
    u"lnk"_s, u"url"_s, u"website"_s, u"scf"_s, u"shs"_s, u"shb"_s, u"xnk"_s,
    u"library-ms"_s, u"search-ms"_s, u"searchconnector-ms"_s, u"settingcontent-ms"_s,
    u"theme"_s, u"themepack"_s, u"reg"_s, u"ins"_s, u"isp"_s, u"job"_s, u"msc"_s, u"wsb"_s,
    u"rdp"_s, u"cer"_s,
    // troubleshooters and help
    u"diagcab"_s, u"chm"_s, u"hlp"_s, u"cnt"_s,
    // scripts
    u"bat"_s, u"cmd"_s, u"vbs"_s, u"vbe"_s, u"js"_s, u"jse"_s, u"wsf"_s, u"wsc"_s, u"wsh"_s,
    u"ws"_s, u"sct"_s, u"ps1"_s, u"ps1xml"_s, u"ps2"_s, u"psc1"_s, u"psd1"_s, u"psm1"_s,
    u"msh"_s, u"mshxml"_s, u"py"_s, u"pyw"_s, u"pyz"_s, u"pl"_s, u"rb"_s, u"sh"_s,
    u"desktop"_s, u"ahk"_s, u"au3"_s,
    // Office macros, add-ins and queries
    u"docm"_s, u"dotm"_s, u"xlsm"_s, u"xltm"_s, u"xlsb"_s, u"xlam"_s, u"xla"_s, u"xll"_s,
    u"xlm"_s, u"pptm"_s, u"potm"_s, u"ppsm"_s, u"sldm"_s, u"ppam"_s, u"ppa"_s, u"wll"_s,
    u"iqy"_s, u"slk"_s, u"one"_s, u"onepkg"_s,
    // Access
    u"mdb"_s, u"mde"_s, u"accdb"_s, u"accde"_s, u"accdr"_s, u"ade"_s, u"adp"_s, u"mda"_s,
    u"maf"_s, u"mam"_s,
    // disk images that mount, and the split and compressed forms of the applied one
    u"iso"_s, u"img"_s, u"vhd"_s, u"vhdx"_s, u"wim"_s, u"swm"_s, u"esd"_s,
};

TEST(ExternalOpenPolicyTest, TypesThatRunOnOpenAreRefusedInAnySpelling)
{
    for (const QString& ext : kRunOnOpen) {
        const QString upper = ext.toUpper();
        const QString mixed = ext.left(1).toUpper() + ext.mid(1);
        // The spellings Windows opens as that type: any case, trailing dots and blanks, in a
        // folder with either separator.
        const QStringList names = { u"a."_s + ext, u"a."_s + upper, u"a."_s + mixed,
            u"a."_s + ext + u"."_s, u"a."_s + ext + u" . "_s, u"C:\\in\\a.pdf."_s + ext,
            u"/cache/k."_s + upper + u"..."_s };
        for (const QString& name : names)
            EXPECT_FALSE(canOpenFileExternally(name, u"application/octet-stream"_s))
                << name.toStdString();
    }
}

TEST(ExternalOpenPolicyTest, DocumentsAndMediaOpen)
{
    for (const auto& name : { u"a.pdf"_s, u"a.docx"_s, u"a.DOC"_s, u"a.xlsx"_s, u"a.xls"_s,
             u"a.pptx"_s, u"a.txt"_s, u"a.csv"_s, u"a.md"_s, u"a.png"_s, u"a.jpg"_s,
             u"a.webp"_s, u"a.mp4"_s, u"a.mp3"_s, u"a.zip"_s, u"a.7z"_s, u"报价单"_s,
             u"a.exe.pdf"_s, u"exe"_s, u"a.imgx"_s, u"a.wimp"_s, u"C:\\run.exe\\a.pdf"_s, u"a.json"_s })
        EXPECT_TRUE(canOpenFileExternally(name, u"application/octet-stream"_s))
            << name.toStdString();
}

TEST(ExternalOpenPolicyTest, NamesWindowsReadsAsAnotherFileAreRefused)
{
    const std::pair<QString, bool> cases[] = {
        // "::$DATA" names the file itself; any other ":" names a stream of it.
        { u"run.exe::$DATA"_s, false }, { u"a.pdf::$DATA"_s, false },
        { u"a.txt:run.exe"_s, false },
        // Windows stops at a NUL.
        { QString(u"run.exe\0.pdf"_s), false },
        // Letters that upper-case to ASCII fold like the ASCII ones.
        { u"run.m\u017Fi"_s, false }, { u"disk.\u0131so"_s, false }, { u"a.p\u0131f"_s, false },
    };
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(canOpenFileExternally(name, u"application/octet-stream"_s), ok)
            << name.toStdString();
}

TEST(ExternalOpenPolicyTest, MediaTypesThatRunAreRefusedWhateverTheName)
{
    for (const auto& mime : { u"application/x-msdownload"_s, u"application/x-ms-application"_s,
             u"application/x-iso9660-image"_s, u"application/x-ms-wim"_s, u"application/x-msaccess"_s,
             u"application/vnd.ms-excel.addin.macroEnabled.12"_s,
             u"application/vnd.ms-excel.sheet.binary.macroEnabled.12; x=1"_s,
             u"application/onenote"_s, u"TEXT/X-MS-REGEDIT"_s })
        EXPECT_FALSE(canOpenFileExternally(u"a.pdf"_s, mime)) << mime.toStdString();
    EXPECT_TRUE(canOpenFileExternally(u"a.pdf"_s, u"application/pdf"_s));
}

} // namespace
} // namespace pelican
