"""The build backend of the Python package `rating` (PEP 517), named in
pyproject.toml. It builds the module with the project's own CMake build and
packs what `cmake --install --component python` installs (the package folder
rating/: the extension module, its stubs and py.typed) into a wheel:

    pip install --no-build-isolation .
    python3 -m build --no-isolation --wheel

and writes the source distribution rating-VERSION.tar.gz, from which the
default `python3 -m build --no-isolation` then builds the wheel: the release
archive of `make dist` (cmake/dist.sh: the committed tree of HEAD below
rating-VERSION/) with a PKG-INFO added. Outside a git checkout, in an unpacked
source distribution (a PKG-INFO at the top), it packs that folder's own tree
again, every file as it is; anywhere else it refuses.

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
import gzip
import hashlib
import importlib.machinery
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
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


def _is_git_checkout():
    """Whether SOURCE_DIR is the top of a git checkout (not a folder inside
    another project's)."""
    if shutil.which("git") is None:
        return False
    found = subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "--show-toplevel"], capture_output=True,
                           text=True)
    return found.returncode == 0 and os.path.realpath(found.stdout.strip()) == os.path.realpath(SOURCE_DIR)


def _release_archive(work):
    """The tar members of `make dist`'s archive, written by cmake/dist.sh in
    work, as [(TarInfo, bytes or None)]."""
    # dist.sh prints the archive's path on standard output, which a PEP 517
    # front end may read: it is captured; its warnings go to standard error.
    written = subprocess.run(["bash", os.path.join(SOURCE_DIR, "cmake", "dist.sh"), SOURCE_DIR, work],
                             stdout=subprocess.PIPE, text=True)
    if written.returncode != 0:
        raise BuildError(f"cmake/dist.sh failed with exit code {written.returncode}")
    members = []
    with tarfile.open(written.stdout.strip(), "r:gz") as archive:
        for info in archive.getmembers():
            data = archive.extractfile(info).read() if info.isfile() else None
            members.append((info, data))
    return members


def _own_tree(top):
    """The files and folders of SOURCE_DIR (an unpacked source distribution)
    as tar members below top/, PKG-INFO left out, in the order of git archive
    (by path, a folder's path ending in /)."""
    members = []
    for folder, folders, files in os.walk(SOURCE_DIR):
        for name in folders + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, SOURCE_DIR)
            if relative != "PKG-INFO":
                members.append(_tar_member(path, f"{top}/{relative}"))
    members.sort(key=lambda m: m[0].name + ("/" if m[0].isdir() else ""))
    return [_tar_member(SOURCE_DIR, top)] + members


def _tar_member(path, name):
    """The file, folder or link at path as a tar member named name, with its
    data (None but for a file)."""
    info = tarfile.TarInfo(name)
    stat = os.lstat(path)
    info.mtime, info.mode = int(stat.st_mtime), stat.st_mode & 0o7777
    info.uname = info.gname = "root"  # as git archive writes them
    data = None
    if os.path.islink(path):
        info.type, info.linkname = tarfile.SYMTYPE, os.readlink(path)
    elif os.path.isdir(path):
        info.type = tarfile.DIRTYPE
    else:
        with open(path, "rb") as f:
            data = f.read()
        info.size = len(data)
    return info, data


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

def get_requires_for_build_sdist(config_settings=None):
    return []


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    name = re.sub(r"[-_.]+", "_", project["name"])
    top = f"{name}-{version()}"
    with tempfile.TemporaryDirectory(prefix="rating-sdist-") as work:
        if _is_git_checkout():
            members = _release_archive(work)
        elif os.path.isfile(os.path.join(SOURCE_DIR, "PKG-INFO")):
            members = _own_tree(top)
        else:
            raise BuildError(f"{SOURCE_DIR} is neither a git checkout nor an unpacked source distribution "
                             "(no PKG-INFO): there is no definition of the files of a source distribution")
        if not members or members[0][0].name.rstrip("/") != top:
            raise BuildError(f"the release archive is not below {top}/")
        pkg_info = _metadata(project).encode("utf-8")
        info = tarfile.TarInfo(f"{top}/PKG-INFO")
        info.size, info.mode = len(pkg_info), 0o644
        top_info = members[0][0]
        info.mtime, info.uid, info.gid, info.uname, info.gname = (top_info.mtime, top_info.uid, top_info.gid,
                                                                 top_info.uname, top_info.gname)
        members.insert(1, (info, pkg_info))
        sdist_name = f"{top}.tar.gz"
        path = os.path.join(sdist_directory, sdist_name)
        # gzip without a time stamp: the same tree gives the same archive.
        # Written aside and renamed, so that no partial archive is left.
        try:
            with open(path + ".tmp", "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=0) as packed, \
                    tarfile.open(fileobj=packed, mode="w", format=tarfile.PAX_FORMAT) as sdist:
                for member, data in members:
                    sdist.addfile(member, io.BytesIO(data) if data is not None else None)
            os.replace(path + ".tmp", path)
        except BaseException:
            if os.path.exists(path + ".tmp"):
                os.remove(path + ".tmp")
            raise
    return sdist_name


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
