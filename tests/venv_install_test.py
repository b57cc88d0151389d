"""The module as a user installs it: a fresh venv in a temporary folder, pip install of the
source tree with nothing from any index, then the module's own tests against that installed
copy, a type checker against its stubs, and a wheel made by python -m build. The source tree is left as it was.

Usage: venv_install_test.py SOURCE_DIR MODULE_BUILD_DIR OSTREL OSTREL_SIM
"""

import os
import site
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

source, build_dir, ostrel_cli, ostrel_sim = sys.argv[1:5]


def tree(root):
    """Every file and folder of the source tree but the build folders and git's own."""
    found = set()
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(("build", ".git"))]
        found |= {os.path.relpath(os.path.join(folder, n), root) for n in dirs + names}
    return found


def run(*command, **kwargs):
    print("+", " ".join(map(str, command)), flush=True)
    subprocess.run(command, check=True, timeout=900, **kwargs)


before = tree(source)
env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
env.update(PYTHONDONTWRITEBYTECODE="1", PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
           OSTREL_CLI=ostrel_cli, OSTREL_SIM=ostrel_sim)
with tempfile.TemporaryDirectory(prefix="ostrel-venv-") as temporary:
    venv = Path(temporary) / "v"
    run(sys.executable, "-m", "venv", venv, env=env)
    python = venv / "bin" / "python"
    run(python, "-m", "pip", "install", "--no-index", "--no-build-isolation",
        "--config-settings", "build-dir=" + build_dir, source, env=env, cwd=temporary)

    # The tests' own tools (pytest, PIL) from this interpreter's packages, after the venv's
    # own: the venv's ostrel is found first, as it would be with --system-site-packages.
    packages = Path(subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_path("
                                    "'purelib'))"], capture_output=True, check=True,
                                   text=True).stdout.strip())
    for stub in ["ostrel.pyi", "ostrel-stubs/__init__.pyi", "ostrel-stubs/py.typed"]:
        assert (packages / stub).is_file(), stub
    (packages / "test_tools.pth").write_text("\n".join(site.getsitepackages()) + "\n")
    found = subprocess.run([python, "-c", "import ostrel; print(ostrel.__file__)"], env=env,
                           cwd=temporary, capture_output=True, check=True, text=True).stdout
    assert Path(found.strip()).parent == packages, found

    # A type checker finds the stubs in the venv: a wrong type is told, not a missing module.
    checked = Path(temporary) / "typed.py"
    # The rest must check clean: a reading by name, a gap, a run with retry.
    checked.write_text(
        "import ostrel\nfrom typing import Optional, Union\n"
        "version: int = ostrel.__version__\n"
        "def x(item: Union[ostrel.Reading, ostrel.Gap]) -> Optional[float]:\n"
        "    if isinstance(item, ostrel.Gap):\n"
        "        return item.length\n"
        "    unit: Optional[str] = item.unit('X')\n"
        "    return item['X'] if unit is None else item.values[0]\n"
        "def run(inst: ostrel.Instrument) -> list[Optional[float]]:\n"
        "    return [x(i) for i in inst.readings(0.5, 10, retry=60.0)]\n")
    told = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", os.devnull, "--python-executable", python, checked],
                          env=env, cwd=temporary, capture_output=True, text=True, timeout=300)
    assert told.returncode == 1 and 'expression has type "str", variable has type "int"' in \
        told.stdout and "Found 1 error" in told.stdout, told.stdout + told.stderr

    run(python, "-m", "pytest", "-q", "-p", "no:cacheprovider",
        Path(source) / "tests" / "python", env=env, cwd=temporary)

    dist = Path(temporary) / "dist"
    run(sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir", dist,
        "--config-setting=build-dir=" + build_dir, source, env=env, cwd=temporary)
    [wheel] = dist.glob("ostrel-*.whl")
    with zipfile.ZipFile(wheel) as made:
        names = made.namelist()
        assert made.testzip() is None
    assert any(n.startswith("ostrel.") and n.endswith(".so") for n in names), names
    assert "ostrel.pyi" in names, names

after = tree(source)
assert after == before, "left in the source tree: %s, gone: %s" % (
    sorted(after - before), sorted(before - after))
print("installed, tested and packed from", source)
