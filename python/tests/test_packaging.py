"""The package as a Python host gets it: `pip install --no-build-isolation`
of the source tree into a fresh virtual environment and a wheel from the
source distribution of `python3 -m build --no-isolation`, each then used from
its own environment (the example host, mypy on the typed package, stubtest);
the source distribution's content, also repacked from an unpacked one; and
the build backend's refusals.

The pip install packs the module of this test run's build (RATING_BUILD_DIR,
which the test run sets): the module tested is the one installed. The wheel
is built from the sources alone, as a user builds it."""
import base64
import csv
import hashlib
import importlib.machinery
import io
import os
import subprocess
import sys
import tarfile
import zipfile

import pytest

from conftest import DEMO_SETTINGS, SOURCE_DIR, make_demo_database

BUILD_DIR = os.environ.get("RATING_BUILD_DIR", "")
SANITIZED = os.environ.get("RATING_SANITIZE", "0") == "1"
SYSTEM_PYTHON = "/usr/bin/python3"
HOSTS = os.path.join(SOURCE_DIR, "examples", "host")
MODULE = "__init__" + importlib.machinery.EXTENSION_SUFFIXES[0]


def tool_env(**extra):
    """The environment of the tools (pip, build, CMake, mypy): no module on
    PYTHONPATH, so that only what was installed is found, and no sanitizer
    runtime preloaded into programs that are not instrumented."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD")}
    env.update(extra)
    return env


def module_env():
    """The environment of programs that load the module: as tool_env, but
    with the sanitizer runtime of a sanitizer build preloaded."""
    env = tool_env()
    if "LD_PRELOAD" in os.environ:
        env["LD_PRELOAD"] = os.environ["LD_PRELOAD"]
    return env


def run(args, env, cwd=None):
    completed = subprocess.run(args, env=env, cwd=cwd, capture_output=True, text=True, timeout=840)
    assert completed.returncode == 0, f"{args}:\n{completed.stdout}\n{completed.stderr}"
    return completed


def new_venv(path):
    """A fresh virtual environment of Debian's interpreter, seeing Debian's
    packages (pip, mypy, pytest); its interpreter."""
    run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", "--without-pip", str(path)], tool_env())
    return str(path / "bin" / "python")


def installed_package(python):
    """The folder the interpreter imports rating from."""
    printed = run([python, "-c", "import os, rating; print(os.path.dirname(rating.__file__))"], module_env())
    return printed.stdout.strip()


def check_host_prints_raters_journal(tmp_path, python):
    calls = os.path.join(HOSTS, "calls.csv")
    expected = run([os.environ["RATER"], "run", "--db", make_demo_database(tmp_path / "rater.db"), "--settings",
                    DEMO_SETTINGS, "--format", "records", calls], tool_env()).stdout
    printed = run([python, os.path.join(HOSTS, "host.py"), make_demo_database(tmp_path / "host.db"),
                   DEMO_SETTINGS, calls], module_env()).stdout
    assert printed.count("\n") > 10
    assert printed == expected


def test_pip_installs_the_typed_package_into_a_fresh_environment(tmp_path):
    python = new_venv(tmp_path / "venv")
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps", "--no-cache-dir",
         SOURCE_DIR], tool_env(RATING_CMAKE_BUILD_DIR=BUILD_DIR))
    package = installed_package(python)
    site = run([python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"], tool_env()).stdout.strip()
    assert package == os.path.join(site, "rating")
    assert sorted(os.listdir(package)) == sorted([MODULE, "__init__.pyi", "py.typed"])
    listed = run([python, "-m", "pip", "show", "--files", "rating"], tool_env()).stdout
    assert "Version: " + run([python, "-c", "import rating; print(rating.__version__)"],
                             module_env()).stdout.strip() in listed

    check_host_prints_raters_journal(tmp_path, python)

    # mypy takes the installed stubs (py.typed) for the example hosts, and
    # stubtest finds no name of the module missing from them or the other way.
    cache = str(tmp_path / "mypy-cache")
    checked = subprocess.run([SYSTEM_PYTHON, "-m", "mypy", "--strict", "--cache-dir", cache, "--python-executable",
                              python, os.path.join(HOSTS, "host.py"), os.path.join(HOSTS, "totals.py")],
                             env=tool_env(), cwd=str(tmp_path), capture_output=True, text=True, timeout=600)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    allowlist = os.path.join(SOURCE_DIR, "python", "tests", "stubtest-allowlist.txt")
    stubtest = subprocess.run([python, "-m", "mypy.stubtest", "--allowlist", allowlist, "rating"],
                              env=dict(module_env(), MYPY_CACHE_DIR=cache), cwd=str(tmp_path),
                              capture_output=True, text=True, timeout=600)
    assert stubtest.returncode == 0, stubtest.stdout + stubtest.stderr


def test_mypy_finds_the_stubs_and_the_example_hosts_clean(tmp_path):
    # The check pyproject.toml sets up (strict), on the source tree.
    checked = subprocess.run([SYSTEM_PYTHON, "-m", "mypy", "--cache-dir", str(tmp_path)], env=tool_env(),
                             cwd=SOURCE_DIR, capture_output=True, text=True, timeout=600)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert checked.stdout == "Success: no issues found in 3 source files\n"


def test_the_cmake_install_puts_the_package_where_the_docs_say(tmp_path):
    prefix = tmp_path / "prefix"
    run(["cmake", "--install", BUILD_DIR, "--component", "python", "--prefix", str(prefix)], tool_env())
    site = prefix / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "site-packages"
    assert sorted(os.listdir(site / "rating")) == sorted([MODULE, "__init__.pyi", "py.typed"])
    env = dict(module_env(), PYTHONPATH=str(site))
    printed = run([SYSTEM_PYTHON, "-c", "import rating; print(rating.__file__)"], env).stdout
    assert printed == str(site / "rating" / MODULE) + "\n"


def backend():
    sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
    try:
        import rating_wheel
    finally:
        sys.path.pop(0)
    return rating_wheel


def archive_members(path):
    """{name: (type, mode, data)} of a tar.gz."""
    with tarfile.open(path, "r:gz") as archive:
        return {m.name: (m.type, m.mode, archive.extractfile(m).read() if m.isfile() else m.linkname)
                for m in archive.getmembers()}


def check_sdist_is_the_release_archive_with_pkg_info(sdist, tmp_path):
    version = backend().version()
    top = f"rating-{version}"
    assert os.path.basename(sdist) == f"{top}.tar.gz"
    released = run(["bash", os.path.join(SOURCE_DIR, "cmake", "dist.sh"), SOURCE_DIR, str(tmp_path / "release")],
                   tool_env()).stdout.strip()
    members = archive_members(sdist)
    pkg_info = members.pop(f"{top}/PKG-INFO")
    assert members == archive_members(released)
    assert pkg_info[0] == tarfile.REGTYPE
    text = pkg_info[2].decode("utf-8")
    assert text.startswith(f"Metadata-Version: 2.1\nName: rating\nVersion: {version}\n"
                           "Summary: Rating engine for subscription billing\n"), text
    assert "Requires-Python: >=3.9\n" in text and "License: Apache-2.0\n" in text


def read_record(wheel):
    with wheel.open(next(n for n in wheel.namelist() if n.endswith(".dist-info/RECORD"))) as f:
        return list(csv.reader(io.TextIOWrapper(f, encoding="utf-8")))


@pytest.mark.skipif(SANITIZED, reason="the wheel is built from the sources in a build of its own, without "
                                      "sanitizers: the normal build's run tests it")
def test_a_wheel_built_from_the_sources_installs_and_rates(tmp_path):
    import rating
    version = rating.__version__
    out = tmp_path / "dist"
    # The front end's default: the source distribution first, then the wheel
    # built from it, unpacked in a folder of its own.
    run([SYSTEM_PYTHON, "-m", "build", "--no-isolation", "--outdir", str(out), SOURCE_DIR],
        tool_env(RATING_CMAKE_BUILD_DIR=""))
    [sdist] = [n for n in os.listdir(out) if n.endswith(".tar.gz")]
    check_sdist_is_the_release_archive_with_pkg_info(str(out / sdist), tmp_path)
    [name] = [n for n in os.listdir(out) if n != sdist]
    tag = f"cp{sys.version_info.major}{sys.version_info.minor}"
    assert name == f"rating-{version}-{tag}-{tag}-linux_x86_64.whl"
    dist_info = f"rating-{version}.dist-info"
    with zipfile.ZipFile(out / name) as wheel:
        assert sorted(wheel.namelist()) == sorted([
            f"rating/{MODULE}", "rating/__init__.pyi", "rating/py.typed", f"{dist_info}/METADATA",
            f"{dist_info}/WHEEL", f"{dist_info}/LICENSE", f"{dist_info}/RECORD"])
        metadata = wheel.read(f"{dist_info}/METADATA").decode()
        assert f"Name: rating\nVersion: {version}\n" in metadata
        assert f"Tag: {tag}-{tag}-linux_x86_64\n" in wheel.read(f"{dist_info}/WHEEL").decode()
        # RECORD names every other file with its size and hash.
        for path, digest, size in read_record(wheel):
            if path.endswith("/RECORD"):
                assert (digest, size) == ("", "")
                continue
            data = wheel.read(path)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            assert (digest, size) == ("sha256=" + expected, str(len(data))), path
        assert len(read_record(wheel)) == len(wheel.namelist())

    python = new_venv(tmp_path / "venv")
    run([python, "-m", "pip", "install", "--no-index", "--no-deps", str(out / name)], tool_env())
    assert installed_package(python).startswith(str(tmp_path / "venv"))
    check_host_prints_raters_journal(tmp_path, python)


def test_an_unpacked_source_distribution_packs_its_own_tree_again(tmp_path):
    first = tmp_path / "first"
    first.mkdir()
    name = backend().build_sdist(str(first))
    check_sdist_is_the_release_archive_with_pkg_info(str(first / name), tmp_path)
    with tarfile.open(first / name, "r:gz") as archive:
        # Modes as they are (newer interpreters filter them by default).
        trusted = {"filter": "fully_trusted"} if hasattr(tarfile, "fully_trusted_filter") else {}
        archive.extractall(tmp_path / "unpacked", **trusted)
    [unpacked] = os.listdir(tmp_path / "unpacked")
    again = tmp_path / "again"
    run([SYSTEM_PYTHON, "-m", "build", "--no-isolation", "--sdist", "--outdir", str(again),
         str(tmp_path / "unpacked" / unpacked)], tool_env())
    assert os.listdir(again) == [name]
    assert archive_members(again / name) == archive_members(first / name)

    # Without PKG-INFO it is neither a checkout nor a source distribution.
    os.remove(tmp_path / "unpacked" / unpacked / "PKG-INFO")
    refused = subprocess.run([SYSTEM_PYTHON, "-m", "build", "--no-isolation", "--sdist", "--outdir",
                              str(tmp_path / "refused"), str(tmp_path / "unpacked" / unpacked)],
                             env=tool_env(), capture_output=True, text=True, timeout=600)
    assert refused.returncode != 0
    assert (f"{tmp_path / 'unpacked' / unpacked} is neither a git checkout nor an unpacked source distribution "
            "(no PKG-INFO)") in refused.stdout + refused.stderr
    assert not os.path.exists(tmp_path / "refused" / name)


def cache_file(folder, *lines):
    folder.mkdir()
    (folder / "CMakeCache.txt").write_text("".join(line + "\n" for line in lines))
    return str(folder)


REFUSED_BUILDS = [
    ("no build folder", lambda tmp: str(tmp), "is no CMake build folder (no CMakeCache.txt)"),
    ("shared library", lambda tmp: cache_file(tmp / "shared", "BUILD_SHARED_LIBS:BOOL=ON", "RATING_INSTALL:BOOL=ON"),
     "builds a shared librating, which the wheel would not carry: use a static build"),
    ("no install rules", lambda tmp: cache_file(tmp / "noinstall", "RATING_INSTALL:BOOL=OFF"),
     "has no install rules (RATING_INSTALL is off)"),
]


@pytest.mark.parametrize("make_folder, message", [r[1:] for r in REFUSED_BUILDS], ids=[r[0] for r in REFUSED_BUILDS])
def test_the_backend_refuses_a_build_folder_it_cannot_pack(tmp_path, make_folder, message):
    rating_wheel = backend()
    folder = make_folder(tmp_path)
    with pytest.raises(rating_wheel.BuildError) as refused:
        rating_wheel.build_wheel(str(tmp_path), {"cmake-build-dir": folder})
    assert str(refused.value) == f"{folder} {message}"
    assert not [n for n in os.listdir(tmp_path) if n.endswith(".whl")]


def test_pip_reports_the_backends_refusal(tmp_path):
    python = new_venv(tmp_path / "venv")
    completed = subprocess.run(
        [python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps", SOURCE_DIR],
        env=tool_env(RATING_CMAKE_BUILD_DIR=str(tmp_path)), capture_output=True, text=True, timeout=600)
    assert completed.returncode != 0
    assert f"{tmp_path} is no CMake build folder (no CMakeCache.txt)" in completed.stdout + completed.stderr
