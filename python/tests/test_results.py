"""How results are made: the text in the narrowest string width that holds it, also when a
wider character comes late in a large text, the same through extract_many's workers, and a
document's details (properties, lists, pages, ...) made on first access.
"""

import pickle

import pytest

import vextrel
from test_vextrel import small_pdf


def html(*paragraphs):
    body = "".join(f"<p>{p}</p>" for p in paragraphs)
    return f'<html><head><meta charset="utf-8"></head><body>{body}</body></html>'.encode("utf-8")


# (document, options, text): each width, and a width reached only after narrower text.
WIDTHS = [
    (html("plain"), {}, "plain\n"),
    (html("abc", "café"), {}, "abc\ncafé\n"),
    (html("abc", "café", "中文"), {}, "abc\ncafé\n中文\n"),
    (html("a", "é", "中", "\U0001F600 end"), {}, "a\né\n中\n\U0001F600 end\n"),
    (html("\U0001F600", "a"), {}, "\U0001F600\na\n"),
    # An unpaired surrogate is U+FFFD, a pair its character.
    (rb"{\rtf1\ansi ab\u-10179?cd\par \u55357?\u56832?\par}", {}, "ab\ufffdcd\n\U0001F600\n"),
    # CR LF is LF in plain text only.
    (html("x", "y"), {"format": "html"}, None),
]


@pytest.mark.parametrize("data, options, text", WIDTHS)
def test_text_in_every_width(tmp_path, data, options, text):
    doc = vextrel.extract(data, **options)
    if text is None:
        assert "\r\n" in doc.text and "\n" not in doc.text.replace("\r\n", "")
    else:
        # A str of a wider kind than its characters need compares unequal to the literal.
        assert doc.text == text
    path = tmp_path / "doc.bin"
    path.write_bytes(data)
    [(_, many)] = vextrel.extract_many([path], jobs=1, **options)
    assert many == doc


def test_large_text_widened_late(tmp_path):
    # Megabytes of ASCII before the first wider character: the text has left its own buffer
    # for the Python string by then, and is widened there (with its pages touched ahead on a
    # thread of their own, and without); its record reaches extract_many in several pieces.
    lines = [f"line {i} of the long document" for i in range(200_000)]
    wide = ["é here", "中 here", "\U0001F600 here"]
    data = html(*lines, *wide, "tail")
    doc = vextrel.extract(data)
    assert doc.text == "\n".join(lines + wide + ["tail"]) + "\n"
    assert vextrel.extract(data, threads=1) == doc
    path = tmp_path / "long.html"
    path.write_bytes(data)
    [(_, many)] = vextrel.extract_many([path], jobs=1)
    assert many.text == doc.text


def test_details_made_once_kept_and_pickled(tmp_path):
    data = html("kiwi")
    doc = vextrel.extract(data)
    assert doc.properties is doc.properties and doc.warnings is doc.warnings
    assert doc.pages is None and doc.cover is None and doc.embedded == []
    doc.properties = {"Title": "set"}  # still plain attributes
    assert doc.properties == {"Title": "set"}
    again = pickle.loads(pickle.dumps(doc))
    assert again == doc and again.properties == {"Title": "set"}
    path = tmp_path / "a.html"
    path.write_bytes(data)
    [(_, many)] = vextrel.extract_many([path], jobs=1)
    assert pickle.loads(pickle.dumps(many)) == vextrel.extract(data)


def test_reader_threads():
    if "pdf" not in [f.type for f in vextrel.formats() if f.built_in]:
        pytest.skip("the PDF reader is not built in")
    data = small_pdf([[f"page {i}", "text"] for i in range(40)])
    one = vextrel.extract(data, threads=1)
    assert one.pages[39] == "page 39\ntext"
    assert vextrel.extract(data, threads=4) == one == vextrel.extract(data)
    for bad in (0, -1):
        with pytest.raises(ValueError):
            vextrel.extract(data, threads=bad)


def test_large_texts_made_on_threads_side_by_side():
    # Each reading thread takes the GIL while its text grows in its string; the main thread
    # runs Python meanwhile.
    import threading
    lines = [f"row {i} ü" for i in range(300_000)]
    data = html(*lines, "中 end")
    want = "\n".join(lines + ["中 end"]) + "\n"
    got = [None] * 4

    def read(k):
        got[k] = vextrel.extract(data).text

    threads = [threading.Thread(target=read, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        sum(range(1000))
    assert got == [want] * 4
