"""Text and properties of documents: Word (binary and XML), OpenDocument, e-books, PalmDoc,
WordPerfect, Write, PDF and the rest of the format table, read in-process.

    >>> import vextrel
    >>> doc = vextrel.extract("report.docx")
    >>> doc.type, doc.text[:40], doc.properties.get("Title")

``extract`` reads one document (a path, or the bytes of one) with the GIL released, so
threads read documents side by side. ``extract_many`` reads many files in worker processes of
the library's batch engine, so that a file that crashes a reader, hangs or needs too much
memory fails alone.
"""

import builtins as _builtins
import collections as _collections
import errno as _errno
import io as _io
import os as _os
import stat as _stat

from . import _core

__all__ = [
    "Document", "DocumentWarning", "Error", "UnknownFormatError", "UnsupportedFormatError", "PasswordError",
    "DamagedFileError", "FileNotFoundError", "UnreadableFileError", "LimitError", "OutOfMemoryError",
    "CancelledError", "WorkerError", "CrashedError", "TimedOutError", "MemoryLimitError",
    "extract", "extract_many", "formats", "Format",
]

__version__ = "1.48.0"


class Error(Exception):
    """A document could not be read; ``str(error)`` is the library's message.

    ``path`` is the file (None for bytes) and ``type`` the detected format, when known.
    ``kind`` is the kind of failure, as the command line's ``--json`` names it ("not-found",
    "unreadable", "unknown-format", "not-built-in", "password", "damaged", "limit",
    "cancelled"); each kind has its subclass.
    """

    kind = None
    _error_number = None  # errno of the OSError kinds

    def __init__(self, message, path=None, type=None):
        super().__init__(message)
        self.message = message
        self.path = path
        self.type = type
        if isinstance(self, OSError):
            # As the built-in ones: errno, strerror and filename; str() stays the message.
            self.errno = self._error_number
            self.strerror = message
            self.filename = path

    def __str__(self):
        return self.message

    def __reduce__(self):
        # Through pickle (worker processes, Dask) with its path and type.
        return (self.__class__, (self.message, self.path, self.type))


class UnknownFormatError(Error):
    """No reader of the format table recognises the content (nor the name's extension)."""

    kind = "unknown-format"


class UnsupportedFormatError(Error):
    """The format is recognised, but its reader is not built into this version."""

    kind = "not-built-in"


class PasswordError(Error):
    """The document is encrypted: a password is needed, or the one given is wrong."""

    kind = "password"


class DamagedFileError(Error):
    """The reader gave up on the content: the file is broken or not what it claims to be."""

    kind = "damaged"


class FileNotFoundError(Error, FileNotFoundError):  # noqa: A001 - also the built-in one
    """The path names no file (``errno`` is ENOENT, ``filename`` the path)."""

    kind = "not-found"
    _error_number = _errno.ENOENT


class UnreadableFileError(Error, OSError):
    """The file is there but could not be read: a folder, no permission, an input error
    (``filename`` is the path)."""

    kind = "unreadable"


class LimitError(Error):
    """A limit was reached: the decompression ceiling of a document, the memory or the time
    a file may take."""

    kind = "limit"


class OutOfMemoryError(LimitError, MemoryError):
    """The file needed more memory than could be had."""


class CancelledError(Error):
    """The work on the document was stopped by the caller."""

    kind = "cancelled"


class WorkerError(Error):
    """extract_many: the worker process reading the file did not finish it."""


class CrashedError(WorkerError, DamagedFileError):
    """extract_many: the worker reading the file crashed (kind "damaged")."""


class TimedOutError(WorkerError, LimitError, TimeoutError):
    """extract_many: the file took longer than the timeout (kind "limit")."""


class MemoryLimitError(WorkerError, OutOfMemoryError):
    """extract_many: the file needed more memory than max_memory allows (kind "limit")."""


# The native error numbers, in order.
_ERRORS = {
    1: Error, 2: UnknownFormatError, 3: UnsupportedFormatError, 4: PasswordError,
    5: DamagedFileError, 6: FileNotFoundError, 7: OutOfMemoryError, 8: CrashedError,
    9: TimedOutError, 10: MemoryLimitError, 11: ValueError, 12: UnreadableFileError,
    13: LimitError, 14: CancelledError,
}

# What a language name of ocr_languages is made of.
_NAME_CHARACTERS = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-")
_FORMATS = {"text": 0, "txt": 0, "plain": 0, "rtf": 1, "html": 2}
_DEFAULT_CODE_PAGE = 1252


_UNSET = object()  # a detail of a Document not made yet


def _detail(name, make):
    """An attribute of Document made by make(document) on first access, then kept (in the
    slot "_" + name); it can be set like any other."""
    slot = "_" + name

    def get(self):
        value = getattr(self, slot)
        if value is _UNSET:
            value = make(self)
            setattr(self, slot, value)
        return value

    def put(self, value):
        setattr(self, slot, value)

    return property(get, put)


class DocumentWarning(_collections.namedtuple("DocumentWarning", "kind message")):
    """A part of a document its reader could not follow: kind ("incomplete", "skipped",
    "limit") and message."""

    __slots__ = ()


class Document:
    """A document read by ``extract``.

    Attributes:
        type: the format's type name in the format table ("doc", "docx", "odt", "pdf", ...).
        text: the text, as the command line writes it (lines end with "\\n" in plain text;
            RTF or HTML markup with ``format="rtf"`` or ``"html"``).
        pages: one string per page for paged formats (PDF), else None.
        lists: the reader's extra lists (Word: "footnotes", "headers", "footers",
            "annotations", "endnotes", "headerTextBoxes", "macros"), each list's text joined
            as the command line's ``--json`` gives it; None for formats without lists.
        properties: the document properties that are set (the property names of the
            library's record): strings as str, dates as datetime.datetime (the time as the
            document gives it: aware where the document names a zone, with
            ``datetime.timezone.utc`` for UTC and ``datetime.timezone(timedelta(minutes=...))``
            for an offset; naive where it names none), counts as int. ``to_dict()`` gives them
            JSON-ready.
        cover: the cover image's bytes (e-books), else None.
        truncated: the text stopped at ``max_length``.
        warnings: what the reader could not follow, as ``DocumentWarning(kind, message)``
            tuples in the order found (kind "incomplete": reading stopped early and text is
            missing; "skipped": a part was passed over; "limit": a ceiling cut a part short);
            empty when the whole document was read.
        embedded: the documents inside this one (archive members, embedded objects), in
            the order they were read: a ``Document`` each, or the ``Error`` it failed with;
            each has ``path``, its path from the top-level file ("reports.zip/q1/a.docx").
        path: for a document inside another one, its path from the top-level file; else None.

    A document read by ``extract`` or ``extract_many`` makes ``pages``, ``lists``,
    ``properties``, ``cover``, ``warnings`` and ``embedded`` when first asked for, then keeps
    them; every attribute can be set.
    """

    # What every result has is set at once; the rest (pages, lists, properties, cover,
    # warnings, embedded) is made from the native result on first access, and kept.
    __slots__ = ("type", "text", "truncated", "path", "_pages", "_lists", "_properties", "_cover", "_warnings",
                 "_embedded", "_details")
    _FIELDS = ("type", "text", "pages", "lists", "properties", "cover", "truncated", "warnings", "embedded",
               "path")

    def __init__(self, type, text, pages=None, lists=None, properties=None, cover=None, truncated=False,
                 warnings=(), embedded=None, path=None):
        self.type = type
        self.text = text
        self.pages = pages
        self.lists = lists
        self.properties = properties if properties is not None else {}
        self.cover = cover
        self.truncated = truncated
        self.warnings = [DocumentWarning(*w) for w in warnings]
        self.embedded = embedded if embedded is not None else []
        self.path = path
        self._details = None

    @classmethod
    def _of(cls, type, text, truncated, path, details):
        """A document of a native result: the details made when asked for."""
        self = cls.__new__(cls)
        self.type = type
        self.text = text
        self.truncated = truncated
        self.path = path
        self._details = details
        self._pages = self._lists = self._properties = self._cover = self._warnings = self._embedded = _UNSET
        return self

    pages = _detail("pages", lambda self: self._details.pages(self.text))
    lists = _detail("lists", lambda self: self._details.lists())
    properties = _detail("properties", lambda self: self._details.properties())
    cover = _detail("cover", lambda self: self._details.cover())
    warnings = _detail("warnings", lambda self: [DocumentWarning(*w) for w in self._details.warnings()])
    embedded = _detail("embedded", lambda self: [_result(c, c[5]) for c in self._details.embedded()])

    def __reduce__(self):
        return (Document, tuple(getattr(self, k) for k in Document._FIELDS))

    def __repr__(self):
        head = self.text[:40]
        more = "..." if len(self.text) > 40 else ""
        return f"<vextrel.Document type={self.type!r} text={head!r}{more} ({len(self.text)} characters)>"

    def __eq__(self, other):
        if not isinstance(other, Document):
            return NotImplemented
        return all(getattr(self, k) == getattr(other, k) for k in Document._FIELDS)

    __hash__ = None

    def to_dict(self):
        """The document as a dict of JSON types: the attributes by name, dates as ISO 8601
        strings (``datetime.isoformat()``), the cover as base64 text, warnings as
        ``{"kind": ..., "message": ...}``, embedded documents as their own dicts (one that
        failed as ``{"path", "type", "error", "kind"}``)."""
        import base64  # here: most programs never ask, and the import costs every start

        import datetime

        properties = {k: v.isoformat() if isinstance(v, (datetime.datetime, datetime.date)) else v
                      for k, v in self.properties.items()}
        return {
            "type": self.type,
            "text": self.text,
            "pages": list(self.pages) if self.pages is not None else None,
            "lists": dict(self.lists) if self.lists is not None else None,
            "properties": properties,
            "cover": base64.b64encode(self.cover).decode("ascii") if self.cover is not None else None,
            "truncated": self.truncated,
            "warnings": [{"kind": w.kind, "message": w.message} for w in self.warnings],
            "embedded": [c.to_dict() if isinstance(c, Document) else
                         {"path": c.path, "type": c.type, "error": str(c), "kind": c.kind} for c in self.embedded],
            "path": self.path,
        }

    def to_json(self, **kwargs):
        """``to_dict()`` as JSON text; keyword arguments go to ``json.dumps`` (default
        ``ensure_ascii=False``)."""
        kwargs.setdefault("ensure_ascii", False)
        import json

        return json.dumps(self.to_dict(), **kwargs)


class Format:
    """A row of the format table (see ``formats()``)."""

    __slots__ = ("type", "description", "extensions", "built_in", "paged")

    def __init__(self, type, description, extensions, built_in, paged):
        self.type = type
        self.description = description
        self.extensions = extensions
        self.built_in = built_in
        self.paged = paged

    def __repr__(self):
        state = "" if self.built_in else ", not built in"
        return f"<vextrel.Format {self.type!r} ({self.description}{state})>"


def formats():
    """The format table: one ``Format`` per format (type, description, extensions,
    built_in, paged), in detection order. Types whose ``built_in`` is False are recognised
    but not read by this version."""
    return [Format(*row) for row in _core.formats()]


def _page_number(name, value):
    if value is None:
        return 0
    value = int(value)
    if value < 1:
        raise ValueError(f"{name} must be a page number from 1, or None")
    return min(value, 2**31 - 1)


def _settings(type, format, password, max_length, hidden, macros, ansi_codepage, first_page=None,
              last_page=None, ligatures=True, join_hyphens=True, layout=False, ocr="auto", ocr_languages="eng"):
    if type is None:
        type = "auto"
    if not isinstance(type, str):
        raise TypeError("type must be a str or None")
    if type != "auto" and type not in {row[0] for row in _core.formats()}:
        raise ValueError(f"unknown document type {type!r}; one of: auto, "
                         + ", ".join(row[0] for row in _core.formats()))
    try:
        fmt = _FORMATS[format]
    except (KeyError, TypeError):
        raise ValueError(f"format must be 'text', 'rtf' or 'html', not {format!r}") from None
    # One password or several, tried in turn (then the empty one).
    if password is None:
        passwords = []
    elif isinstance(password, (str, bytes, bytearray)):
        passwords = [password]
    elif isinstance(password, (list, tuple)):
        passwords = list(password)
    else:
        raise TypeError("password must be a str, bytes, a list of them or None")
    for i, pw in enumerate(passwords):
        if isinstance(pw, (bytes, bytearray)):
            passwords[i] = bytes(pw).decode("latin-1")
        elif not isinstance(pw, str):
            raise TypeError("password must be a str, bytes, a list of them or None")
    password = passwords
    if max_length is None:
        max_length = 0
    else:
        max_length = int(max_length)
        if max_length <= 0:
            raise ValueError("max_length must be a positive number of characters, or None")
        max_length = min(max_length, 2**31 - 1)
    if ansi_codepage is None:
        ansi_codepage = _DEFAULT_CODE_PAGE
    else:
        ansi_codepage = int(ansi_codepage)
        if not _core.code_page_supported(ansi_codepage):
            raise ValueError(f"unsupported code page {ansi_codepage}")
    if ocr not in ("auto", "always", "never"):
        raise ValueError(f"ocr must be 'auto', 'always' or 'never', not {ocr!r}")
    if not isinstance(ocr_languages, str) or not all(n and set(n) <= _NAME_CHARACTERS for n in ocr_languages.split("+")):
        raise ValueError(f"ocr_languages must be language names joined by '+' (eng, deu+fra), not {ocr_languages!r}")
    pdf = (bool(ligatures), bool(join_hyphens), bool(layout), _page_number("first_page", first_page),
           _page_number("last_page", last_page), ocr, ocr_languages)
    return (type, fmt, password, max_length, bool(hidden), bool(macros), ansi_codepage, pdf)


def _path_of(source):
    """The path of a str / os.PathLike source as bytes of the file system, else None."""
    if isinstance(source, (str, _os.PathLike)):
        return _os.fsencode(source)
    return None


def _result(r, path):
    """A Document or Error of a native result (code, message, type, text, truncated, path
    inside the parent or None, details); path: the file's, for an error's ``path`` (str, or
    bytes of the file system)."""
    code, message, type, text, truncated, inner, details = r
    if code:
        cls = _ERRORS.get(code, Error)
        if issubclass(cls, Error):
            return cls(message, _os.fsdecode(path) if path is not None else None, type)
        return cls(message)
    document = Document._of(type, text, truncated, inner, details)
    if not text and details is not None:
        # No text of its own (an archive, a mailbox): the text of the documents inside it, in
        # order, as the command line's --json record gives it.
        held = []
        for child in document.embedded:
            if isinstance(child, Document) and child.text:
                if held and not held[-1].endswith("\n"):
                    held.append("\n")
                held.append(child.text)
        document.text = "".join(held)
    return document


def _members(document, folder):
    """The documents inside an archive, depth-first, as (path, Document or Error); archives
    inside it give their members in their place."""
    for child in document.embedded:
        shown = _os.path.join(folder, child.path)
        if isinstance(child, Document) and child.type == "archive":
            yield from _members(child, folder)
        elif not isinstance(child, UnknownFormatError):
            yield shown, child


def extract(source, *, type=None, format="text", password=None, max_length=None, hidden=False,
            macros=False, ansi_codepage=None, first_page=None, last_page=None, ligatures=True,
            join_hyphens=True, layout=False, ocr="auto", ocr_languages="eng", threads=None):
    """Reads one document and returns a ``Document``.

    Args:
        source: a path (str or os.PathLike), the document's bytes (bytes, bytearray,
            memoryview or any object with the buffer protocol), or a binary file object
            (``open(path, "rb")``, ``io.BytesIO``, a socket's file...) read from its current
            position: mapped into memory when it has a file number of a regular file, else
            read in chunks. A text stream is a TypeError, a closed file a ValueError; what
            the object raises while read is raised as it is.
        type: a type of the format table ("doc", "docx", "pdf", ...); None or "auto" detects
            the format by content, then by the path's extension.
        format: "text" (default), "rtf" or "html".
        password: password of an encrypted document, or a list of them tried in turn (then the
            empty password); never kept in messages.
        max_length: text limit in characters; the reader stops once it is reached.
        hidden: include hidden text (Word binary and XML documents, RTF; the other formats
            have no hidden text to include).
        macros: include VBA macro source (Word binary and XML documents).
        ansi_codepage: code page of 8-bit text that names none (default 1252). It belongs
            to this document: documents read at the same time with different pages run
            side by side.
        first_page, last_page: read only these pages (PDF; numbered from 1; None: from the
            first, to the last).
        ligatures: give ligature characters (PDF) as their letters ("fi" for U+FB01).
        join_hyphens: join a word (PDF) hyphenated at a line end (a lower-case letter after
            the hyphen).
        layout: keep each page's physical layout (PDF; columns and table cells in place, with
            spaces, as ``pdftotext -layout``).
        ocr: recognize text in pictures: "auto" (image files, and PDF pages without text that
            are pictures), "always" (also pictures on pages with text; fails when recognition
            is not available), "never".
        ocr_languages: Tesseract language names joined by "+" ("eng", "deu+fra").
        threads: threads the reader may use for one document (PDF pages, PalmDoc records,
            text recognition); None: as the command line reads one file, a thread per core
            up to 8. The other readers read on the calling thread. With more than one, a
            large text (from 4 MB) has its memory made ready ahead of the writing on a
            thread of its own; 1 keeps everything on the calling thread.

    Raises:
        UnknownFormatError, UnsupportedFormatError, PasswordError, DamagedFileError,
        FileNotFoundError, UnreadableFileError, LimitError (OutOfMemoryError, also a
        MemoryError), CancelledError: one subclass of vextrel.Error per kind of failure,
        carrying the library's message; ValueError or TypeError for a wrong argument.

    The GIL is released while the document is read.
    """
    settings = _settings(type, format, password, max_length, hidden, macros, ansi_codepage, first_page,
                         last_page, ligatures, join_hyphens, layout, ocr, ocr_languages)
    if threads is None:
        threads = 0
    else:
        threads = int(threads)
        if threads < 1:
            raise ValueError("threads must be a positive number, or None")
        threads = min(threads, 256)
    settings += (threads,)
    path = _path_of(source)
    if path is not None:
        r = _core.extract_path(path, *settings)
        shown = _os.fsdecode(path)
    elif hasattr(source, "read") and not _is_buffer(source):
        r = _extract_file(source, settings)
        shown = None
    else:
        if not _is_buffer(source):
            raise TypeError("source must be a path (str or os.PathLike), bytes-like or a binary "
                            "file object, not " + _builtins.type(source).__name__)
        r = _core.extract_buffer(source, *settings)
        shown = None
    result = _result(r, shown)
    if isinstance(result, BaseException):
        raise result
    return result


def _is_buffer(source):
    try:
        memoryview(source)
    except TypeError:
        return False
    return True


_CHUNK = 1 << 20


def _extract_file(f, settings):
    """Reads a binary file object from its position: mapped when it is a regular file with a
    file number, else read in chunks."""
    if getattr(f, "closed", False):
        raise ValueError("I/O operation on closed file")
    if isinstance(f, _io.TextIOBase):
        raise TypeError("extract needs a binary file object (open the file with 'rb'), not a text stream")
    if isinstance(f, _io.BytesIO):  # its own buffer, not a copy
        with f.getbuffer() as view:
            return _core.extract_buffer(view[f.tell():], *settings)
    mapped = _map(f)
    if mapped is not None:
        m, offset = mapped
        try:
            with memoryview(m) as view:
                return _core.extract_buffer(view[offset:], *settings)
        finally:
            m.close()
    data = bytearray()
    while True:
        chunk = f.read(_CHUNK)
        if not chunk:
            if chunk is None:  # a non-blocking stream with nothing ready
                raise ValueError("the file object gave no data (a non-blocking stream)")
            break
        if isinstance(chunk, str):
            raise TypeError("extract needs a binary file object (open the file with 'rb'), not a text stream")
        data += chunk
    return _core.extract_buffer(data, *settings)


def _map(f):
    """(mmap, position) of a regular file behind a file object, else None."""
    try:
        fd = f.fileno()
        st = _os.fstat(fd)
        if not _stat.S_ISREG(st.st_mode) or st.st_size == 0:
            return None
        position = f.tell()
    except (AttributeError, OSError, ValueError):
        return None
    if position > st.st_size:
        return None
    try:
        import mmap

        return mmap.mmap(fd, 0, access=mmap.ACCESS_READ), position
    except (OSError, ValueError):
        return None


# Set by the tests: a path whose worker aborts, to show that a crash fails alone.
_crash_path = None


def extract_many(paths, *, recursive=True, jobs=None, timeout=120, max_memory=4096, **options):
    """Reads many files in worker processes; yields ``(path, Document or Error)`` in the order
    of ``paths``. An archive yields its members in its place (depth-first, the path of each
    is the archive's with the member's path inside it; members no reader recognises are
    passed over); other documents keep theirs in ``Document.embedded``.

    Each file is read in a long-lived worker process of the library's batch engine: a file
    that crashes its worker, takes longer than ``timeout`` seconds or needs more than
    ``max_memory`` MB fails alone (CrashedError, TimedOutError, MemoryLimitError), the worker
    is replaced and the rest go on. Errors of the files are yielded, not raised.

    Args:
        paths: a path (str or os.PathLike) or an iterable of paths; it is read as work is
            handed out. A folder is walked as the command line's ``-r`` walks it: names
            sorted within each folder, links followed, devices and pipes passed over, a link
            loop or a folder that cannot be read yielded as its error in its place, and
            files no reader recognises left out (a folder's files are yielded with str
            paths). An exception raised by the iterable itself is raised again once the
            results of the paths before it have been yielded.
        recursive: walk the folders below a folder too; False reads only the files directly
            in it.
        jobs: worker processes (default: the number of cores).
        timeout: seconds per file.
        max_memory: address space of a worker, in MB (a worker is a fork of this process, so
            it counts what this process has mapped too).
        **options: the keyword options of ``extract`` (type, format, password, max_length,
            hidden, macros, ansi_codepage, first_page, last_page, ligatures, join_hyphens,
            layout, ocr, ocr_languages).
    """
    pools = options.pop("_pools", None)  # vextrel.dask: pools kept between partitions
    unknown = set(options) - {"type", "format", "password", "max_length", "hidden", "macros",
                              "ansi_codepage", "first_page", "last_page", "ligatures", "join_hyphens",
                              "layout", "ocr", "ocr_languages"}
    if unknown:
        raise TypeError("unexpected option(s): " + ", ".join(sorted(unknown)))
    settings = _settings(options.get("type"), options.get("format", "text"), options.get("password"),
                         options.get("max_length"), options.get("hidden", False),
                         options.get("macros", False), options.get("ansi_codepage"),
                         options.get("first_page"), options.get("last_page"), options.get("ligatures", True),
                         options.get("join_hyphens", True), options.get("layout", False),
                         options.get("ocr", "auto"), options.get("ocr_languages", "eng"))
    jobs = 0 if jobs is None else int(jobs)
    if jobs < 0:
        raise ValueError("jobs must be positive")
    timeout = float(timeout)
    if not timeout > 0:
        raise ValueError("timeout must be positive")
    max_memory = int(max_memory)
    if max_memory <= 0:
        raise ValueError("max_memory must be positive")
    if isinstance(paths, (str, bytes, _os.PathLike)):
        paths = (paths,)
    return _many(_inputs(iter(paths), bool(recursive)), settings, jobs, timeout, max_memory, pools)


def _inputs(paths, recursive):
    """(path as shown, path of the file system or None, error or None, found in a walk) for
    each input: a folder is expanded in place."""
    for p in paths:
        if not isinstance(p, (str, bytes, _os.PathLike)):
            raise TypeError("extract_many takes paths (str or os.PathLike), not "
                            + _builtins.type(p).__name__)
        fs = _os.fsencode(p)
        if not _os.path.isdir(fs):
            yield p, fs, None, False
            continue
        as_str = not isinstance(_os.fspath(p), bytes)
        for shown, path, error, found in _walk(fs, as_str) if recursive else _folder(fs, as_str):
            if error is None:
                yield shown, path, None, found
            else:
                message, code = error
                yield shown, None, _ERRORS.get(code, Error)(message, _os.fsdecode(path)), found


def _walk(folder, as_str):
    """The files of a folder and its subfolders, as Walker.take gives them."""
    walker = _core.Walker(folder, True)
    while True:
        items = walker.take(256, as_str)
        if not items:
            return
        yield from items


def _folder(folder, as_str):
    """The files directly in a folder, in name order, as _walk gives them."""
    try:
        names = sorted(_os.listdir(folder))
    except OSError as e:
        yield _os.fsdecode(folder) if as_str else folder, folder, (f"Cannot open folder: {e.strerror}", 12), False
        return
    for name in names:
        path = _os.path.join(folder, name)
        try:
            st = _os.stat(path)
        except OSError as e:
            if _os.path.lexists(path):
                error = (f"Cannot follow the link: {e.strerror}", 6 if e.errno == _errno.ENOENT else 12)
                yield _os.fsdecode(path) if as_str else path, path, error, True
            continue
        if _stat.S_ISREG(st.st_mode):
            yield _os.fsdecode(path) if as_str else path, path, None, True


def _many(inputs, settings, jobs, timeout, max_memory, pools=None):
    """The results of the inputs, read by a pool of worker processes. ``pools`` (a dict)
    keeps a pool that finished its work cleanly for the next call with the same settings,
    so a caller that reads many small batches (a Dask worker's partitions) forks its workers
    once."""
    crash = _os.fsencode(_crash_path) if _crash_path is not None else b""
    key = repr((settings, jobs, timeout, max_memory, crash))
    batch = pools.pop(key, None) if pools is not None else None
    if batch is None or batch.outstanding:
        if batch is not None:
            batch.close()
        batch = _core.Batch(*settings, jobs, timeout, max_memory, crash)
    kept = False
    # Work handed out ahead of the oldest unfinished file is bounded, so one slow file
    # holds back a bounded number of results.
    window = max(64, 8 * batch.capacity)
    capacity = batch.capacity
    # The pool is topped up once a quarter of what it holds is done: fewer, larger hand-outs,
    # and each worker still has files queued.
    low = capacity - max(1, capacity // 4)
    shown = {}     # id -> (the path as given, found in a walk)
    ready = {}     # id -> result tuple, or an Error known before reading
    next_id = 0    # the next id to hand out
    next_out = 0   # the next id to yield
    failure = None  # what the paths' iterable raised, after the last id
    exhausted = False
    try:
        while True:
            # Handed out together, as far as the pool keeps its workers busy.
            outstanding = batch.outstanding
            room = capacity - outstanding if outstanding <= low else 0
            work = []
            while not exhausted and len(work) < room and next_id - next_out < window:
                try:
                    p, fs, error, found = next(inputs)
                except StopIteration:
                    exhausted = True
                    break
                except Exception as e:  # the caller's iterable: raised in its place
                    failure = e
                    exhausted = True
                    break
                shown[next_id] = (p, found)
                if error is not None:
                    ready[next_id] = error
                else:
                    work.append((next_id, fs))
                next_id += 1
            if work:
                batch.submit_many(work)
            while next_out in ready:
                p, found = shown.pop(next_out)
                r = ready.pop(next_out)
                next_out += 1
                result = r if isinstance(r, BaseException) else _result(r, p)
                if found and isinstance(result, UnknownFormatError):
                    continue  # a walk's file that is no document, as the command line skips it
                if isinstance(result, Document) and result.type == "archive":
                    yield from _members(result, _os.path.dirname(_os.fsdecode(p)))
                else:
                    yield p, result
            if exhausted and next_out == next_id:
                if failure is not None:
                    raise failure
                # Every result handed out was taken: the pool is idle and can serve again.
                kept = pools is not None and pools.setdefault(key, batch) is batch
                return
            for i, r in batch.poll(100):
                ready[i] = r
    finally:
        if not kept:
            batch.close()
