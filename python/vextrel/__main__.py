"""python -m vextrel: the command line.

When the vextrel program is at hand (VEXTREL_CLI names it, else it is found on PATH) this
process becomes it, so every option, output and exit status is the program's own. A package
installed without the program reads the common options itself, through extract_many:

    FILE... ('-' reads standard input), -f/--format, -t/--type, -m/--meta, --json,
    -p/--password, --max-length, --hidden, --macros, --ansi-codepage, -r/--recursive,
    -j/--jobs, --timeout, --max-memory, --version

and refuses the others (exit status 2, naming the program they need). A document's own text
is written (the program's ``--no-embedded``; an archive gives its members, as extract_many
does). Exit status: 0 when every file was read, 1 when some failed, 2 for wrong usage.
"""

import argparse
import json
import os
import shutil
import sys

import vextrel


def _program():
    named = os.environ.get("VEXTREL_CLI")
    if named is not None:
        return named or None  # set but empty: the package's own reading
    return shutil.which("vextrel")


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        sys.stderr.write(f"vextrel: {message}\n")
        sys.exit(2)


# The program's options this reading does not have.
_PROGRAM_ONLY = ("--cover", "--no-embedded", "--max-depth", "-o", "--output", "--skip-existing",
                 "--report-skipped", "--worker-files", "--worker-memory", "--max-pending")


def _parse(argv):
    p = _Parser(prog="python -m vextrel", description="Writes the text of each FILE to standard output.")
    p.add_argument("files", nargs="*", metavar="FILE")
    p.add_argument("-f", "--format", default="text", choices=["text", "rtf", "html"])
    p.add_argument("-t", "--type", default="auto")
    p.add_argument("-m", "--meta", action="store_true")
    p.add_argument("--json", action="store_true")
    p.add_argument("-p", "--password")
    p.add_argument("--max-length", type=int)
    p.add_argument("--hidden", action="store_true")
    p.add_argument("--macros", action="store_true")
    p.add_argument("--ansi-codepage", type=int)
    p.add_argument("-r", "--recursive", action="store_true")
    p.add_argument("-j", "--jobs", type=int)
    p.add_argument("--timeout", type=float, default=120)
    p.add_argument("--max-memory", type=int, default=4096)
    p.add_argument("--version", action="version", version=f"vextrel {vextrel.__version__}")
    for a in argv:
        if a.split("=", 1)[0] in _PROGRAM_ONLY:
            p.error(f"{a.split('=', 1)[0]} needs the vextrel program (set VEXTREL_CLI or put it on PATH)")
    args = p.parse_args(argv)
    if not args.files:
        p.error("no FILE given")
    return args


def _json_line(path, result, meta):
    if isinstance(result, vextrel.Error):
        return {"file": path, "type": result.type, "error": str(result), "kind": result.kind}
    d = result.to_dict()
    line = {"file": path, "type": result.type, "error": None}
    if meta:
        line["properties"] = d["properties"]
    else:
        line["text"] = d["text"]
        for name in ("pages", "lists"):
            if d[name] is not None:
                line[name] = d[name]
    if d["warnings"]:
        line["warnings"] = d["warnings"]
    return line


def _meta_text(doc):
    return "".join(f"{k}: {v.isoformat() if hasattr(v, 'isoformat') else v}\n"
                   for k, v in doc.properties.items())


def _own(argv):
    args = _parse(argv)
    options = dict(type=args.type, format=args.format, password=args.password, max_length=args.max_length,
                   hidden=args.hidden, macros=args.macros, ansi_codepage=args.ansi_codepage)
    try:
        vextrel.extract(b"", **options)  # a wrong option is wrong usage, before any file
    except (ValueError, TypeError) as e:
        sys.stderr.write(f"vextrel: {e}\n")
        return 2
    except vextrel.Error:
        pass

    def read(run):
        return vextrel.extract_many(run, recursive=True, jobs=args.jobs, timeout=args.timeout,
                                    max_memory=args.max_memory, **options)

    def results():
        # Named files and walked folders through the workers, a run at a time between the
        # inputs read here: standard input, a folder named without -r.
        run = []
        for f in args.files:
            folder = os.path.isdir(f)
            if f != "-" and (args.recursive or not folder):
                run.append(f)
                continue
            if run:
                yield from read(run)
                run = []
            if f == "-":
                try:
                    yield "-", vextrel.extract(sys.stdin.buffer, **options)
                except vextrel.Error as e:
                    yield "-", e
            else:
                yield f, vextrel.UnreadableFileError("Is a folder (use -r to read the documents in it)", f)
        if run:
            yield from read(run)

    out = sys.stdout
    failed = 0
    for path, result in results():
        path = os.fsdecode(path)
        if args.json:
            out.write(json.dumps(_json_line(path, result, args.meta), ensure_ascii=False) + "\n")
        elif isinstance(result, vextrel.Document):
            out.write(_meta_text(result) if args.meta else result.text)
        if isinstance(result, vextrel.Error):
            failed += 1
            sys.stderr.write(f"vextrel: {path}: {result}\n")
    out.flush()
    return 1 if failed else 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    program = _program()
    if program:
        try:
            os.execv(program, [program, *argv])
        except OSError as e:
            sys.stderr.write(f"vextrel: cannot run {program}: {e.strerror}\n")
            return 2
    try:
        return _own(argv)
    except BrokenPipeError:
        return 1


if __name__ == "__main__":
    sys.exit(main())
