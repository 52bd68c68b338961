"""An in-tree build backend (PEP 517) for ``pip install .``: it builds the native module with
the project's CMake (VEXTREL_PYTHON=ON, pybind11 from its CMake package) and packs the
wheel itself, so it needs nothing from the network and no build requirements: only CMake,
a C++ compiler, the Python headers and pybind11 (Debian: pybind11-dev)."""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAME = "vextrel"


def _version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(vextrel VERSION ([0-9.]+)", f.read())
    return m.group(1) if m else "0"


def _tag():
    impl = "cp" if sys.implementation.name == "cpython" else sys.implementation.name[:2]
    py = f"{impl}{sys.version_info.major}{sys.version_info.minor}"
    plat = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return py, py, plat


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def _metadata():
    readme = os.path.join(ROOT, "README.md")
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {NAME}",
        f"Version: {_version()}",
        "Summary: Text and properties of Word, OpenDocument, e-book, PalmDoc, WordPerfect, "
        "Write and PDF documents, read in-process",
        "Requires-Python: >=3.8",
    ]
    if os.path.exists(readme):
        lines.append("Description-Content-Type: text/markdown")
        with open(readme, encoding="utf-8") as f:
            return "\n".join(lines) + "\n\n" + f.read()
    return "\n".join(lines) + "\n"


def _dist_info():
    return f"{NAME}-{_version()}.dist-info"


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    d = os.path.join(metadata_directory, _dist_info())
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    return _dist_info()


def _build():
    """Builds the module; returns the folder that holds the package (vextrel/)."""
    py, _, plat = _tag()
    build = os.environ.get("VEXTREL_PY_BUILD_DIR") or os.path.join(ROOT, "build-pip", f"{py}-{plat}")
    configure = ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DVEXTREL_PYTHON=ON",
                 "-DVEXTREL_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"]
    if shutil.which("ninja") and not os.path.exists(os.path.join(build, "Makefile")):
        configure += ["-G", "Ninja"]
    subprocess.check_call(configure, stdout=sys.stderr)
    subprocess.check_call(["cmake", "--build", build, "--target", "vextrel_python", "--parallel",
                           str(os.cpu_count() or 2)], stdout=sys.stderr)
    return os.path.join(build, "python")


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{arcname},sha256={digest},{len(data)}"


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    py, abi, plat = _tag()
    top = _build()
    pkg = os.path.join(top, NAME)
    name = f"{NAME}-{_version()}-{py}-{abi}-{plat}.whl"
    dist = _dist_info()
    files = []
    for f in sorted(os.listdir(pkg)):
        full = os.path.join(pkg, f)
        if os.path.isfile(full) and not f.endswith(".pyc"):
            with open(full, "rb") as fh:
                files.append((f"{NAME}/{f}", fh.read()))
    wheel = (f"Wheel-Version: 1.0\nGenerator: vextrel_build\nRoot-Is-Purelib: false\n"
             f"Tag: {py}-{abi}-{plat}\n").encode()
    files.append((f"{dist}/METADATA", _metadata().encode("utf-8")))
    files.append((f"{dist}/WHEEL", wheel))
    files.append((f"{dist}/top_level.txt", f"{NAME}\n".encode()))
    record = [_record_line(a, d) for a, d in files] + [f"{dist}/RECORD,,"]
    files.append((f"{dist}/RECORD", ("\n".join(record) + "\n").encode()))
    os.makedirs(wheel_directory, exist_ok=True)
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as z:
        for arcname, data in files:
            info = zipfile.ZipInfo(arcname, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if arcname.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return name
