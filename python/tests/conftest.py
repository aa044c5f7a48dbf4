"""Fixtures of the Python tests: a fresh demo database per test, made by rater.

The test run (tests/package/CMakeLists.txt) sets RATER to the rater binary and
RATING_SOURCE_DIR to the source tree, and puts the module on PYTHONPATH."""
import os
import subprocess
import threading

import pytest

SOURCE_DIR = os.environ.get("RATING_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DEMO_SETTINGS = os.path.join(SOURCE_DIR, "examples", "demo", "rating.ini")


def make_demo_database(path):
    """A new SQLite database at path with the demo catalogue; its URL."""
    url = "sqlite:" + str(path)
    subprocess.run([os.environ["RATER"], "init", "--db", url, "--demo", "--force"], check=True,
                   stdout=subprocess.DEVNULL)
    return url


@pytest.fixture
def demo_url(tmp_path):
    return make_demo_database(tmp_path / "demo.db")


def on_fresh_thread(scenario):
    """Runs scenario on a thread of its own (a fresh component state); returns
    its result or raises what it raised."""
    outcome = {}

    def run():
        try:
            outcome["result"] = scenario()
        except BaseException as e:  # handed to the caller's thread
            outcome["error"] = e

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"]
