"""The build backend of the Python module: the project's own CMake builds the ostrel_python
target in a folder of its own, and the wheel is packed here.

Debian 12 has no scikit-build-core, and setuptools makes wheels only through the separate
wheel package, which a fresh venv lacks; this backend needs neither, so
`python3 -m venv v && v/bin/pip install --no-build-isolation .` works offline in a bare venv
(and in any other Python with pybind11's CMake files, Qt 6 and the build tools at hand).
CMake's presets are not used: they put their build folders into the source tree.

Config settings: build-dir=PATH keeps the CMake build there (so a second build only builds
what changed); without it the build goes into a temporary folder that is removed afterwards.
"""

import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
NAME = "ostrel"


def _version():
    # The project's one version, the one ostrel --version and the Debian package carry.
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt names no project(... VERSION ...)")
    return found.group(1)


def _project_table():
    try:
        import tomllib
    except ImportError:  # before Python 3.11
        import tomli as tomllib
    with open(ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _metadata():
    project = _project_table()
    lines = ["Metadata-Version: 2.1", "Name: " + NAME, "Version: " + _version(),
             "Summary: " + project["description"]]
    if "requires-python" in project:
        lines.append("Requires-Python: " + project["requires-python"])
    if "license" in project:
        lines.append("License: " + project["license"]["text"])
    return "\n".join(lines) + "\n"


def _tag():
    # The module is built for exactly this interpreter.
    impl = {"cpython": "cp", "pypy": "pp"}.get(sys.implementation.name, "py")
    version = "%s%d%d" % (impl, sys.version_info[0], sys.version_info[1])
    abi = version
    if sysconfig.get_config_var("Py_GIL_DISABLED"):
        abi += "t"
    if sysconfig.get_config_var("Py_DEBUG"):
        abi += "d"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return "%s-%s-%s" % (version, abi, platform)


def _build_module(build_dir):
    configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir),
                 "-DCMAKE_BUILD_TYPE=Release", "-DOSTREL_TESTS=OFF", "-DOSTREL_BENCH=OFF",
                 "-DPython3_EXECUTABLE=" + sys.executable]
    if shutil.which("ninja") and not (Path(build_dir) / "CMakeCache.txt").exists():
        configure += ["-G", "Ninja"]
    # Build output goes to standard error: pip and build show it there, and a frontend that
    # reads standard output for its own purposes is not disturbed.
    for command in (configure,
                    ["cmake", "--build", str(build_dir), "--target", "ostrel_python",
                     "--parallel", str(os.cpu_count() or 1)]):
        subprocess.run(command, check=True, stdout=sys.stderr)
    module = Path(build_dir) / "python" / (NAME + sysconfig.get_config_var("EXT_SUFFIX"))
    if not module.is_file():
        raise RuntimeError("the build made no " + str(module))
    return module


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    settings = config_settings or {}
    kept = settings.get("build-dir")
    with tempfile.TemporaryDirectory(prefix="ostrel-build-") as temporary:
        build_dir = Path(kept).resolve() if kept else Path(temporary)
        module = _build_module(build_dir)
        stubs = (ROOT / "python" / "ostrel.pyi").read_bytes()
        # The stubs beside the module (where editors look) and as the stub package type
        # checkers take for a module of one file.
        files = [(module.name, module.read_bytes()), ("ostrel.pyi", stubs),
                 ("ostrel-stubs/__init__.pyi", stubs), ("ostrel-stubs/py.typed", b"")]
        dist_info = "%s-%s.dist-info" % (NAME, _version())
        tag = _tag()
        files += [(dist_info + "/METADATA", _metadata().encode()),
                  (dist_info + "/WHEEL",
                   ("Wheel-Version: 1.0\nGenerator: ostrel_backend\nRoot-Is-Purelib: false\n"
                    "Tag: %s\n" % tag).encode()),
                  (dist_info + "/top_level.txt", b"ostrel\n")]
        record = [_record_line(name, data) for name, data in files]
        record.append(dist_info + "/RECORD,,")
        files.append((dist_info + "/RECORD", ("\n".join(record) + "\n").encode()))
        wheel_name = "%s-%s-%s.whl" % (NAME, _version(), tag)
        # Written under another name first: a failed write leaves no half wheel behind.
        target = Path(wheel_directory) / wheel_name
        partial = target.with_name(wheel_name + ".part")
        with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as wheel:
            for name, data in files:
                info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
                info.external_attr = (0o755 if name == module.name else 0o644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                wheel.writestr(info, data)
        os.replace(partial, target)
    return wheel_name


def _source_files():
    # The files git knows of; in an unpacked source archive, every file but build folders.
    try:
        listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], check=True,
                                capture_output=True).stdout.split(b"\0")
        return sorted(os.fsdecode(name) for name in listed if name)
    except (OSError, subprocess.CalledProcessError):
        found = []
        for folder, dirs, names in os.walk(ROOT):
            dirs[:] = [d for d in dirs if not d.startswith(("build", ".git", "__pycache__"))]
            found += [os.path.relpath(os.path.join(folder, n), ROOT) for n in names]
        return sorted(found)


def build_sdist(sdist_directory, config_settings=None):
    base = "%s-%s" % (NAME, _version())
    target = Path(sdist_directory) / (base + ".tar.gz")
    partial = target.with_name(target.name + ".part")
    with tarfile.open(partial, "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for name in _source_files():
            if (ROOT / name).is_file():
                sdist.add(ROOT / name, arcname=base + "/" + name, recursive=False)
        info = tarfile.TarInfo(base + "/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    os.replace(partial, target)
    return target.name


def get_requires_for_build_wheel(config_settings=None):
    # CMake, a compiler, pybind11's CMake files and Qt come from the system, not from PyPI.
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []
