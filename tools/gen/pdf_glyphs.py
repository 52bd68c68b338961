#!/usr/bin/env python3
"""Writes pdf/PDFGlyphs.cpp: glyph names to Unicode (the Adobe Glyph List and the
ZapfDingbats list), the simple-font base encodings (Standard, MacRoman, WinAnsi, PDFDoc) and
the built-in encodings of Symbol and ZapfDingbats, the CFF standard strings, and the Latin and
Hebrew glyph tables of the font module.

Usage: pdf_glyphs.py AGL_DIR AFM_DIR > pdf/PDFGlyphs.cpp
  AGL_DIR: glyphlist.txt, zapfdingbats.txt, LICENSE.md (Adobe's agl-aglfn files)
  AFM_DIR: the AFM files of Debian's fonts-urw-base35 (NimbusSans-Regular.afm for the codes of
           StandardEncoding, StandardSymbolsPS.afm and D050000L.afm for the built-in encodings)
"""
import os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agl import read_list  # noqa: E402

agl_dir, afm_dir = sys.argv[1], sys.argv[2]


agl = read_list(os.path.join(agl_dir, 'glyphlist.txt'))
zapf = read_list(os.path.join(agl_dir, 'zapfdingbats.txt'))
licence = open(os.path.join(agl_dir, 'LICENSE.md'), encoding='utf-8').read().strip()

def afm_codes(name):
    codes = {}
    for line in open(os.path.join(afm_dir, name), encoding='latin-1'):
        if not line.startswith('C '):
            continue
        parts = [p.strip() for p in line.split(';')]
        c = int(parts[0].split()[1])
        n = [p for p in parts if p.startswith('N ')][0][2:].strip()
        if 0 <= c < 256:
            codes[c] = n
    return codes

def by_names(codes, table):
    enc = [0] * 256
    for c, n in codes.items():
        cps = table.get(n)
        if cps and len(cps) == 1 and cps[0] < 0x10000:
            enc[c] = cps[0]
    return enc

std_names = afm_codes('NimbusSans-Regular.afm')
standard = by_names(std_names, agl)
symbol = by_names(afm_codes('StandardSymbolsPS.afm'), agl)
dingbats = by_names(afm_codes('D050000L.afm'), zapf)

def from_codec(name, undefined=()):
    enc = [0] * 256
    for c in range(32, 256):
        if c == 127 or c in undefined:
            continue
        try:
            enc[c] = ord(bytes([c]).decode(name))
        except UnicodeDecodeError:
            pass
    return enc

winansi = from_codec('cp1252', (0x81, 0x8D, 0x8F, 0x90, 0x9D))
winansi[0xA0] = 0x20   # "space" is also encoded at 240 and "hyphen" at 255 in WinAnsiEncoding
winansi[0xAD] = 0x2D
macroman = from_codec('mac_roman')
macroman[0xDB] = 0xA4  # currency in the PDF chart (the Euro sign came later to Mac OS Roman)
macroman[0xF0] = 0     # no glyph there in the PDF chart
macroman[0xCA] = 0x20  # "space" is also encoded at 312
pdfdoc = from_codec('latin-1')
pdfdoc[0xAD] = 0
pdfdoc[0xA0] = 0x20AC
for c, u in zip(range(0x18, 0x20), [0x2D8, 0x2C7, 0x2C6, 0x2D9, 0x2DD, 0x2DB, 0x2DA, 0x2DC]):
    pdfdoc[c] = u
for c, u in zip(range(0x80, 0x9F), [0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x192, 0x2044,
                                     0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                     0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x141, 0x152, 0x160,
                                     0x178, 0x17D, 0x131, 0x142, 0x153, 0x161, 0x17E]):
    pdfdoc[c] = u

# The CFF standard strings (SIDs 0 to 390).
SIDS = """.notdef space exclam quotedbl numbersign dollar percent ampersand quoteright parenleft
parenright asterisk plus comma hyphen period slash zero one two three four five six seven eight
nine colon semicolon less equal greater question at A B C D E F G H I J K L M N O P Q R S T U V W
X Y Z bracketleft backslash bracketright asciicircum underscore quoteleft a b c d e f g h i j k l
m n o p q r s t u v w x y z braceleft bar braceright asciitilde exclamdown cent sterling fraction
yen florin section currency quotesingle quotedblleft guillemotleft guilsinglleft guilsinglright fi
fl endash dagger daggerdbl periodcentered paragraph bullet quotesinglbase quotedblbase
quotedblright guillemotright ellipsis perthousand questiondown grave acute circumflex tilde macron
breve dotaccent dieresis ring cedilla hungarumlaut ogonek caron emdash AE ordfeminine Lslash Oslash
OE ordmasculine ae dotlessi lslash oslash oe germandbls onesuperior logicalnot mu trademark Eth
onehalf plusminus Thorn onequarter divide brokenbar degree thorn threequarters twosuperior
registered minus eth multiply threesuperior copyright Aacute Acircumflex Adieresis Agrave Aring
Atilde Ccedilla Eacute Ecircumflex Edieresis Egrave Iacute Icircumflex Idieresis Igrave Ntilde
Oacute Ocircumflex Odieresis Ograve Otilde Scaron Uacute Ucircumflex Udieresis Ugrave Yacute
Ydieresis Zcaron aacute acircumflex adieresis agrave aring atilde ccedilla eacute ecircumflex
edieresis egrave iacute icircumflex idieresis igrave ntilde oacute ocircumflex odieresis ograve
otilde scaron uacute ucircumflex udieresis ugrave yacute ydieresis zcaron exclamsmall
Hungarumlautsmall dollaroldstyle dollarsuperior ampersandsmall Acutesmall parenleftsuperior
parenrightsuperior twodotenleader onedotenleader zerooldstyle oneoldstyle twooldstyle
threeoldstyle fouroldstyle fiveoldstyle sixoldstyle sevenoldstyle eightoldstyle nineoldstyle
commasuperior threequartersemdash periodsuperior questionsmall asuperior bsuperior centsuperior
dsuperior esuperior isuperior lsuperior msuperior nsuperior osuperior rsuperior ssuperior
tsuperior ff ffi ffl parenleftinferior parenrightinferior Circumflexsmall hyphensuperior Gravesmall
Asmall Bsmall Csmall Dsmall Esmall Fsmall Gsmall Hsmall Ismall Jsmall Ksmall Lsmall Msmall Nsmall
Osmall Psmall Qsmall Rsmall Ssmall Tsmall Usmall Vsmall Wsmall Xsmall Ysmall Zsmall colonmonetary
onefitted rupiah Tildesmall exclamdownsmall centoldstyle Lslashsmall Scaronsmall Zcaronsmall
Dieresissmall Brevesmall Caronsmall Dotaccentsmall Macronsmall figuredash hypheninferior
Ogoneksmall Ringsmall Cedillasmall questiondownsmall oneeighth threeeighths fiveeighths
seveneighths onethird twothirds zerosuperior foursuperior fivesuperior sixsuperior sevensuperior
eightsuperior ninesuperior zeroinferior oneinferior twoinferior threeinferior fourinferior
fiveinferior sixinferior seveninferior eightinferior nineinferior centinferior dollarinferior
periodinferior commainferior Agravesmall Aacutesmall Acircumflexsmall Atildesmall Adieresissmall
Aringsmall AEsmall Ccedillasmall Egravesmall Eacutesmall Ecircumflexsmall Edieresissmall
Igravesmall Iacutesmall Icircumflexsmall Idieresissmall Ethsmall Ntildesmall Ogravesmall
Oacutesmall Ocircumflexsmall Otildesmall Odieresissmall OEsmall Oslashsmall Ugravesmall
Uacutesmall Ucircumflexsmall Udieresissmall Yacutesmall Thornsmall Ydieresissmall 001.000 001.001
001.002 001.003 Black Bold Book Light Medium Regular Roman Semibold""".split()
assert len(SIDS) == 391, len(SIDS)
sid_of = {n: i for i, n in enumerate(SIDS)}
cff_std = [0] * 256
for c, n in std_names.items():
    cff_std[c] = sid_of.get(n, 0)

# The Latin table: the named glyphs of the base encodings, with each encoding's code written
# in octal digits (0: not in that encoding); then the printable ASCII rows.
LATIN = """AE Aacute Acircumflex Adieresis Agrave Aring Atilde Ccedilla Eacute Ecircumflex Edieresis
Egrave Eth Euro Iacute Icircumflex Idieresis Igrave Ntilde OE Oacute Ocircumflex Odieresis Ograve
Oslash Otilde Scaron Thorn Uacute Ucircumflex Udieresis Ugrave Yacute Ydieresis Zcaron aacute
acircumflex acute adieresis ae agrave aring atilde breve brokenbar bullet caron ccedilla cedilla
cent circumflex copyright dagger daggerdbl degree dieresis divide dotaccent dotlessi eacute
ecircumflex edieresis egrave ellipsis emdash endash eth exclamdown fi fl florin fraction germandbls
grave guillemotleft guillemotright guilsinglleft guilsinglright hungarumlaut iacute icircumflex
idieresis igrave logicalnot lslash macron minus mu multiply ntilde oacute ocircumflex odieresis oe
ogonek ograve onehalf onequarter onesuperior ordfeminine ordmasculine oslash otilde paragraph
periodcentered perthousand plusminus questiondown quotedblbase quotedblleft quotedblright
quoteleft quoteright quotesinglbase quotesingle registered ring scaron section sterling thorn
threequarters threesuperior tilde trademark twosuperior uacute ucircumflex udieresis ugrave yacute
ydieresis yen zcaron""".split()
ASCII_NAMED = """asciicircum asciitilde asterisk at backslash bar braceleft braceright bracketleft
bracketright colon comma hyphen hyphenminus numbersign parenleft parenright percent period plus
quotedbl slash space underscore zero one two three four five six seven eight nine ampersand dollar
equal exclam greater less question semicolon""".split()
ASCII_NAMED += [chr(c) for c in range(ord('A'), ord('Z') + 1)]
ASCII_NAMED += [chr(c) for c in range(ord('a'), ord('z') + 1)]
assert len(LATIN) == 134 and len(ASCII_NAMED) == 94, (len(LATIN), len(ASCII_NAMED))

def octal_code(enc, u):
    for c in range(256):
        if enc[c] == u:
            return int(oct(c)[2:])
    return 0

def c16(units):
    return 'u"' + ''.join('\\u%04X' % u if u >= 0x80 else '\\' + chr(u) if chr(u) in '"\\'
                          else chr(u) for u in units) + '"'

out = sys.stdout
w = out.write
w("// Generated by tools/gen/pdf_glyphs.py from the Adobe Glyph List, the ZapfDingbats list and\n"
  "// the AFM files of the URW base 35 fonts (for the codes of StandardEncoding and of the Symbol\n"
  "// and ZapfDingbats built-in encodings). Do not edit.\n//\n"
  "// The glyph lists carry this notice:\n//\n")
for line in open(os.path.join(agl_dir, 'glyphlist.txt'), encoding='utf-8'):
    if line.startswith('# Copyright'):
        w('// ' + line[2:].strip() + '\n//\n')
        break
for line in licence.splitlines():
    w(('// ' + line).rstrip() + '\n')
w('\n#include "pdf/PDFGlyphs.h"\n#include "pdf/PDFFonts.h"\n\nnamespace vextrel {\n\n'
  'namespace pdfglyphs {\n\n')

pool = []
def pool_add(cps):
    units = []
    for cp in cps:
        if cp >= 0x10000:
            cp -= 0x10000
            units += [0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)]
        else:
            units.append(cp)
    start = len(pool)
    pool.extend(units)
    return start, len(units)

def table(name, lst):
    rows = []
    for n in sorted(lst, key=lambda s: s.encode()):
        s, l = pool_add(lst[n])
        rows.append('    {"%s", %d, %d},\n' % (n, s, l))
    w('const TGlyphName %s[] = {\n' % name)
    w(''.join(rows))
    w('};\nconst size_t %sCount = %d;\n\n' % (name, len(rows)))

table('kAGL', agl)
table('kZapf', zapf)
w('const char16_t kGlyphText[] = {\n')
for i in range(0, len(pool), 12):
    w('    ' + ', '.join('0x%04X' % u for u in pool[i:i + 12]) + ',\n')
w('};\n\n')

def enc(name, e):
    w('const char16_t %s[256] = {\n' % name)
    for i in range(0, 256, 8):
        w('    ' + ', '.join('0x%04X' % u for u in e[i:i + 8]) + ',\n')
    w('};\n\n')

enc('kStandardEncoding', standard)
enc('kMacRomanEncoding', macroman)
enc('kWinAnsiEncoding', winansi)
enc('kPDFDocEncoding', pdfdoc)
enc('kSymbolEncoding', symbol)
enc('kZapfDingbatsEncoding', dingbats)
w('const char* const kCFFStandardStrings[391] = {\n')
for i in range(0, 391, 6):
    w('    ' + ', '.join('"%s"' % s for s in SIDS[i:i + 6]) + ',\n')
w('};\n\nconst uint16_t kCFFStandardEncoding[256] = {\n')
for i in range(0, 256, 12):
    w('    ' + ', '.join('%d' % s for s in cff_std[i:i + 12]) + ',\n')
w('};\n\n}  // namespace pdfglyphs\n\n')

w('const TLatinCharacterSet LatinCharacters[228] = {\n')
for n in LATIN + ASCII_NAMED:
    if len(n) == 1 or n in ASCII_NAMED:
        u = ord(n) if len(n) == 1 else (0x2D if n == 'hyphenminus' else agl[n][0])
        code = int(oct(u)[2:])
        w('    {%d, %d, %d, %d, %s, "%s"},\n' % (code, code, code, code, c16([u]), n))
        continue
    u = agl[n][0]
    w('    {%d, %d, %d, %d, %s, "%s"},\n' % (
        octal_code(standard, u), octal_code(macroman, u), octal_code(winansi, u),
        octal_code(pdfdoc, u), c16(agl[n]), n))
w('};\n\n')
HEB = [('alef', 0x5D0), ('bet', 0x5D1), ('gimel', 0x5D2), ('dalet', 0x5D3), ('he', 0x5D4),
       ('vav', 0x5D5), ('zayin', 0x5D6), ('het', 0x5D7), ('tet', 0x5D8), ('yod', 0x5D9),
       ('kaffinal', 0x5DA), ('finalkaf', 0x5DA), ('kaf', 0x5DB), ('lamed', 0x5DC),
       ('memfinal', 0x5DD), ('finalmem', 0x5DD), ('mem', 0x5DE), ('nunfinal', 0x5DF),
       ('finalnun', 0x5DF), ('nun', 0x5E0), ('samekh', 0x5E1), ('ayin', 0x5E2),
       ('pefinal', 0x5E3), ('finalpe', 0x5E3), ('pe', 0x5E4), ('tsadifinal', 0x5E5),
       ('finaltsadi', 0x5E5), ('tsadi', 0x5E6), ('qof', 0x5E7), ('resh', 0x5E8), ('shin', 0x5E9),
       ('tav', 0x5EA), ('newsheqelsign', 0x20AA)]
w('const THebrewCharacterSet HebrewCharacters[33] = {\n')
for n, u in HEB:
    w('    {%s, "%s"},\n' % (c16([u]), n))
w('};\n\n}  // namespace vextrel\n')
