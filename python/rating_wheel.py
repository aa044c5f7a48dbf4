"""The build backend of the Python package `rating` (PEP 517), named in
pyproject.toml. It builds the module with the project's own CMake build and
packs what `cmake --install --component python` installs (the package folder
rating/: the extension module, its stubs and py.typed) into a wheel:

    pip install --no-build-isolation .
    python3 -m build --no-isolation --wheel

It needs nothing beyond the standard library, CMake and what the CMake build
needs (a C++ compiler, SQLite, fmt, pybind11, the Python headers). By default it
configures a static Release build of the library and the module alone in a
temporary folder. RATING_CMAKE_BUILD_DIR (or the config setting
"cmake-build-dir") names an existing CMake build of the source tree to use
instead: the module target is brought up to date there and packed; the build
must link librating statically, as the wheel carries no librating.so.

Nothing is written into the source tree."""
import base64
import csv
import hashlib
import importlib.machinery
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import tomllib
import zipfile

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PACKAGE = "rating"


class BuildError(RuntimeError):
    """A wheel that cannot be built: the reason is the message."""


def _project():
    with open(os.path.join(SOURCE_DIR, "pyproject.toml"), "rb") as f:
        project = tomllib.load(f)["project"]
    if project.get("dynamic") != ["version"]:
        raise BuildError("pyproject.toml: the version comes from CMakeLists.txt (dynamic = [\"version\"])")
    return project


def version():
    """The project's version, as CMakeLists.txt's project() gives it."""
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"^project\(rating\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)\b", f.read(), re.MULTILINE)
    if not found:
        raise BuildError("CMakeLists.txt: no project(rating VERSION x.y.z)")
    return found.group(1)


def wheel_tag():
    """cpXY-cpXY-PLATFORM of the interpreter that runs the build."""
    soabi = sysconfig.get_config_var("SOABI") or ""
    if sys.implementation.name != "cpython" or not soabi.startswith("cpython-"):
        raise BuildError(f"the module is built for CPython; this is {sys.implementation.name} ({soabi!r})")
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{python}-{python}-{platform}"


def _jobs():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _run(args):
    if shutil.which(args[0]) is None:
        raise BuildError(f"{args[0]} is not on the PATH: the module is built with CMake")
    print("rating_wheel:", " ".join(args), file=sys.stderr, flush=True)
    # The build's own output goes to standard error: a PEP 517 front end may
    # read standard output.
    completed = subprocess.run(args, stdout=sys.stderr)
    if completed.returncode != 0:
        raise BuildError(f"{args[0]} {args[1]} failed with exit code {completed.returncode}")


def _cache(build_dir):
    """The CMake cache of build_dir as {name: value}."""
    path = os.path.join(build_dir, "CMakeCache.txt")
    if not os.path.isfile(path):
        raise BuildError(f"{build_dir} is no CMake build folder (no CMakeCache.txt)")
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            found = re.match(r"^([A-Za-z_0-9]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if found:
                values[found.group(1)] = found.group(2)
    return values


def _configure(build_dir):
    args = ["cmake", "-S", SOURCE_DIR, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_SHARED_LIBS=OFF", "-DRATING_BUILD_TESTS=OFF", "-DRATING_BUILD_CLI=OFF",
            "-DRATING_BUILD_PYTHON=ON", "-DRATING_INSTALL=ON", f"-DPython_EXECUTABLE={sys.executable}"]
    if shutil.which("ninja"):
        args += ["-G", "Ninja"]
    _run(args)


def _staged_package(build_dir, stage_dir):
    """Builds the module in build_dir and installs its component into
    stage_dir; the installed package folder."""
    cache = _cache(build_dir)
    if cache.get("BUILD_SHARED_LIBS", "OFF").upper() in ("ON", "TRUE", "1", "YES"):
        raise BuildError(f"{build_dir} builds a shared librating, which the wheel would not carry: "
                         "use a static build")
    if cache.get("RATING_INSTALL", "OFF").upper() not in ("ON", "TRUE", "1", "YES"):
        raise BuildError(f"{build_dir} has no install rules (RATING_INSTALL is off)")
    _run(["cmake", "--build", build_dir, "--target", "rating_python", "-j", str(_jobs())])
    _run(["cmake", "--install", build_dir, "--component", "python", "--prefix", stage_dir])
    package_dir = os.path.join(stage_dir, _cache(build_dir)["RATING_INSTALL_PYTHONDIR"], PACKAGE)
    if not os.path.isdir(package_dir):
        raise BuildError(f"the install of {build_dir} wrote no {PACKAGE}/ folder")
    modules = [n for n in os.listdir(package_dir) if n.startswith("__init__.") and n.endswith(".so")]
    suffixes = importlib.machinery.EXTENSION_SUFFIXES
    if not any(n == "__init__" + s for n in modules for s in suffixes):
        raise BuildError(f"{build_dir} built {modules or 'no module'}, not a module for this interpreter "
                         f"({sys.executable}, {suffixes[0]})")
    return package_dir


def _metadata(project):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {version()}"]
    if "description" in project:
        lines.append(f"Summary: {project['description']}")
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    if "license" in project:
        lines.append(f"License: {project['license']['text']}")
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    return "\n".join(lines) + "\n"


def _record_hash(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"sha256={digest}"


def _write_wheel(path, package_dir, dist_info, files_of_dist_info):
    records = []
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as wheel:
        def add(name, data, mode=0o644):
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (mode | 0o100000) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
            records.append((name, _record_hash(data), str(len(data))))

        for name in sorted(os.listdir(package_dir)):
            with open(os.path.join(package_dir, name), "rb") as f:
                add(f"{PACKAGE}/{name}", f.read(), 0o755 if name.endswith(".so") else 0o644)
        for name, text in files_of_dist_info.items():
            add(f"{dist_info}/{name}", text.encode("utf-8"))
        record = io.StringIO()
        writer = csv.writer(record, lineterminator="\n")
        writer.writerows(records)
        writer.writerow((f"{dist_info}/RECORD", "", ""))
        add(f"{dist_info}/RECORD", record.getvalue().encode("utf-8"))


# The PEP 517 hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    tag = wheel_tag()
    build_dir = (config_settings or {}).get("cmake-build-dir") or os.environ.get("RATING_CMAKE_BUILD_DIR")
    with tempfile.TemporaryDirectory(prefix="rating-wheel-") as work:
        if build_dir:
            build_dir = os.path.abspath(build_dir)
        else:
            build_dir = os.path.join(work, "build")
            _configure(build_dir)
        package_dir = _staged_package(build_dir, os.path.join(work, "stage"))
        name = re.sub(r"[-_.]+", "_", project["name"])
        dist_info = f"{name}-{version()}.dist-info"
        wheel_name = f"{name}-{version()}-{tag}.whl"
        with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as f:
            license_text = f.read()
        _write_wheel(os.path.join(wheel_directory, wheel_name), package_dir, dist_info, {
            "METADATA": _metadata(project),
            "WHEEL": f"Wheel-Version: 1.0\nGenerator: rating_wheel {version()}\nRoot-Is-Purelib: false\n"
                     f"Tag: {tag}\n",
            "LICENSE": license_text,
        })
    return wheel_name
