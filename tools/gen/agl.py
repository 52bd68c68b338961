"""Reads the Adobe Glyph List files (glyphlist.txt, zapfdingbats.txt): name → code points."""


def read_list(path):
    out = {}
    for line in open(path, encoding='utf-8'):
        line = line.strip()
        if line and not line.startswith('#'):
            name, cps = line.split(';')
            out[name] = [int(c, 16) for c in cps.split()]
    return out
