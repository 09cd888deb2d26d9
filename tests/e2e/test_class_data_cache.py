"""The class-data cache with real JVMs on Linux: OpenJDK 17, and Temurin 25 where it is installed."""
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest
from conftest import TEMURIN_25, App, cache_files, run_settled, wait_until

CACHE_LINE = b"-Dtavlan.classDataCache=true\n"
LOADING = b"-Xlog:class+load=info:file=classes.txt\n"
SECRET = b"-Dkasa.password=s3cret kasa\n"
SHARED = "TavlanPOS source: shared objects file"
# What the JVM and the program that makes an AOT cache say of their work, none of which may reach
# the application's streams.
THEIR_WORDS = [b"][cds", b"][aot", b"AOTConfiguration", b"AOTCache", b"Picked up", b"s3cret"]


@pytest.fixture
def cached(real_app, runtime, tmp_path):
    """The test application with the cache's line and a secret, the environment that puts its
    cache in the test's folder, that folder, and the cache's suffix: a dynamic archive on JDK 17,
    an AOT cache on 25."""
    app = real_app(ini=b"-Xmx60m\n" + CACHE_LINE + LOADING + SECRET, runtime=runtime)
    caches = tmp_path / "caches"
    return app, {"XDG_CACHE_HOME": str(caches)}, caches / "tavlanpos", ".aot" if runtime == TEMURIN_25 else ".jsa"


def start(app, env):
    """A start, and the making of its cache after it, in the folder of the environment's caches."""
    return run_settled(app, env, Path(env["XDG_CACHE_HOME"]) / "tavlanpos")


def printed(run):
    """What the application printed, but the JVM's arguments, which name the cache's file."""
    return [line for line in run.stdout.splitlines() if not line.startswith(b"input=")]


def size(path):
    try:
        return path.stat().st_size
    except FileNotFoundError:  # renamed or removed meanwhile
        return 0


def quiet(run):
    return not any(word in line for line in printed(run) + [run.stderr] for word in THEIR_WORDS)


def from_cache(app):
    return SHARED in (app.folder / "classes.txt").read_text()


def test_the_second_start_maps_what_the_first_made(cached):
    app, env, folder, suffix = cached
    first = start(app, env)

    assert (first.status, first.stderr) == (0, b""), first
    assert quiet(first), first  # the making's words stay off the streams
    [archive] = cache_files(folder)
    assert archive.endswith(suffix) and not from_cache(app)
    assert b"s3cret" not in (folder / archive).read_bytes()  # no option's value is kept
    second = start(app, env)
    assert (second.status, printed(second), second.stderr) == (0, printed(first), b""), second
    assert from_cache(app) and cache_files(folder) == [archive]


def test_a_new_jar_makes_a_new_key_and_the_old_file_goes(cached, jars):
    app, env, folder, _ = cached
    start(app, env)
    [old] = cache_files(folder)
    time.sleep(1.1)  # a time the file system tells apart
    (app.folder / "Brenmark.jar").write_bytes(jars["app"].read_bytes())
    run = start(app, env)

    assert (run.status, run.stderr) == (0, b""), run
    assert quiet(run), run  # no word of a stale archive
    [new] = cache_files(folder)
    assert new != old and not from_cache(app)


# (what is left of the archive, as a kill, a session's end or a full disk leaves it)
CUT_SHORT = [("empty", 0), ("its first page", 4096 - 1)]


@pytest.mark.parametrize("size", [case[1] for case in CUT_SHORT], ids=[case[0] for case in CUT_SHORT])
def test_an_archive_cut_short_is_never_used_and_is_made_again(cached, size):
    app, env, folder, suffix = cached
    start(app, env)
    [archive] = cache_files(folder)
    whole = (folder / archive).read_bytes()
    (folder / archive).chmod(0o644)
    (folder / archive).write_bytes(whole[:size])
    # A start killed while its JVM wrote, minutes ago.
    leftover = folder / (archive.removesuffix(suffix) + ".4242.making")
    leftover.write_bytes(whole[:size])
    os.utime(leftover, (time.time() - 600, time.time() - 600))
    run = start(app, env)

    assert (run.status, run.stderr) == (0, b""), run
    assert not from_cache(app) and cache_files(folder) == [archive]
    assert len((folder / archive).read_bytes()) > 4096
    assert start(app, env).status == 0 and from_cache(app)


def test_a_start_killed_while_it_makes_the_cache_leaves_none_and_the_next_makes_it(cached):
    """Killed with everything it started, once the JVM writes at its end (the archive, or what
    it recorded for the AOT cache)."""
    app, env, folder, suffix = cached
    till = subprocess.Popen([app.flavour.launcher], cwd=app.folder, env=dict(os.environ, **env),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    writing = wait_until(lambda: any(size(path) > 0 for path in folder.glob("*.making")), 60, 0.002)
    os.killpg(till.pid, signal.SIGKILL)
    till.wait()
    assert writing and not list(folder.glob("*" + suffix)), cache_files(folder)

    run = start(app, env)
    assert (run.status, run.stderr) == (0, b""), run
    assert not from_cache(app) and len(list(folder.glob("*" + suffix))) == 1
    assert start(app, env).status == 0 and from_cache(app)


def test_a_cache_folder_that_cannot_be_written_costs_only_the_cache(cached, tmp_path):
    app, env, folder, _ = cached
    folder.parent.mkdir()
    folder.write_bytes(b"a file where the folder should be")
    run = start(app, env)

    assert run.status == 0, run
    assert run.stderr == f"TavlanPOS: no class-data cache: its folder {folder} cannot be written\n".encode(), run
    assert "-XX:ArchiveClassesAtExit" not in run.stdout.decode()


# (what, the option file's lines after the cache's, what the launcher says)
NOTHING_ADDED = [
    ("-Xshare:off", b"-Xshare:off\n",
     "TavlanPOS: no class-data cache: TavlanPos.ini line 3 (-Xshare:off) decides class sharing itself\n"),
    ("a line that is not understood", None,
     "TavlanPOS: TavlanPos.ini line 2: -Dtavlan.classDataCache=yes is not understood, so the class-data cache "
     "stays off\n"),
]


@pytest.mark.parametrize("lines, said", [case[1:] for case in NOTHING_ADDED], ids=[case[0] for case in NOTHING_ADDED])
def test_the_option_files_decide_and_nothing_is_added(real_app, tmp_path, lines, said):
    ini = b"-Xmx60m\n" + (CACHE_LINE + lines if lines else b"-Dtavlan.classDataCache=yes\n")
    app = real_app(ini=ini)
    run = app.run(env={"XDG_CACHE_HOME": str(tmp_path / "caches")})

    assert (run.status, run.stderr.decode()) == (0, said), run
    assert "Archive" not in run.stdout.decode() and not (tmp_path / "caches").exists()


def test_a_runtime_without_its_own_archive_gets_nothing(real_app, jdk, tmp_path):
    """The JDK's files, but the server folder without classes.jsa: as a plain jlink image."""
    runtime = tmp_path / "runtime"
    for entry in jdk.iterdir():
        if entry.name != "lib":
            (runtime / entry.name).parent.mkdir(parents=True, exist_ok=True)
            (runtime / entry.name).symlink_to(entry)
    for entry in (jdk / "lib").iterdir():
        (runtime / "lib").mkdir(exist_ok=True)
        if entry.name != "server":
            (runtime / "lib" / entry.name).symlink_to(entry)
    (runtime / "lib/server").mkdir()
    (runtime / "lib/server/libjvm.so").symlink_to(jdk / "lib/server/libjvm.so")
    app = real_app(ini=b"-Xmx60m\n" + CACHE_LINE, runtime=runtime)
    run = app.run(env={"XDG_CACHE_HOME": str(tmp_path / "caches")})

    assert (run.status, run.stderr.decode()) == (0, "TavlanPOS: no class-data cache: the runtime has no archive of "
                                                     "its own classes (jre/lib/server/classes.jsa)\n"), run
    assert not (tmp_path / "caches").exists()


def lib_jar(jdk, folder, version):
    """A jar with the class Vergi, whose VERSION is `version`, as a shared folder of the shop's holds it."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "Vergi.java").write_text(f'public class Vergi {{ public static final String VERSION = "{version}"; }}\n')
    subprocess.run([jdk / "bin/javac", "--release", "17", "-d", folder / "classes", folder / "Vergi.java"], check=True)
    subprocess.run([jdk / "bin/jar", "cf", folder / "vergi.jar", "-C", folder / "classes", "."], check=True)
    return folder / "vergi.jar"


def test_a_jar_outside_the_folder_replaced_between_starts_gives_its_new_classes(cached, jdk, tmp_path):
    app, env, folder, _ = cached
    shared = tmp_path / "Ortak"
    jar = lib_jar(jdk, shared / "v1", "v1")
    (shared / "lib").mkdir()
    (shared / "lib/vergi.jar").write_bytes(jar.read_bytes())
    app.ini.write_bytes(app.ini.read_bytes() + f"-Djava.class.path=./Brenmark.jar:{shared}/lib/vergi.jar\n"
                        "-Dtavlan.lib=Vergi\n".encode())
    start(app, env)
    second = start(app, env)
    assert b"lib=v1" in second.stdout and from_cache(app), second
    before = cache_files(folder)
    time.sleep(1.1)  # a time the file system tells apart
    (shared / "lib/vergi.jar").write_bytes(lib_jar(jdk, shared / "v2", "v2").read_bytes())
    third = start(app, env)

    assert (third.status, third.stderr) == (0, b""), third
    assert b"lib=v2" in third.stdout and quiet(third), third
    assert cache_files(folder) != before and not from_cache(app)


def test_two_folders_of_one_user_keep_a_cache_each(real_app, app, jdk, tmp_path):
    """A training till and the live one, started in turn: neither start takes the other's cache."""
    caches = tmp_path / "caches"
    env = {"XDG_CACHE_HOME": str(caches)}
    first = real_app(ini=b"-Xmx60m\n" + CACHE_LINE + LOADING)
    second_folder = tmp_path / "training"
    shutil.copytree(first.folder, second_folder, symlinks=True)
    second = App(first.flavour, second_folder)
    second.ini.write_bytes(b"-Xmx64m\n" + CACHE_LINE + LOADING)
    for _ in range(2):
        assert start(first, env).status == 0 and start(second, env).status == 0

    for till in (first, second):
        assert start(till, env).status == 0 and from_cache(till), till.folder


def test_a_start_that_asks_for_a_flight_recording_gets_it_and_makes_no_cache(cached):
    app, env, folder, _ = cached
    app.ini.write_bytes(app.ini.read_bytes() + b"-XX:StartFlightRecording=filename=till.jfr\n")
    run = start(app, env)

    assert run.status == 0, run
    assert (app.folder / "till.jfr").stat().st_size > 0
    assert run.stderr.startswith(b"TavlanPOS: no class-data cache: TavlanPos.ini line 5 (-XX:StartFlightRecording"), run
    assert cache_files(folder) == []


def test_on_java_25_the_till_ends_before_its_aot_cache_is_made(real_app, tmp_path):
    """A process of the launcher's own makes it once the till has ended: no window of the till's
    waits, frozen, for the making."""
    if not (TEMURIN_25 / "lib/server/libjvm.so").exists():
        pytest.skip(f"Temurin 25 is not installed at {TEMURIN_25} (no Debian package provides it: install it there)")
    app = real_app(ini=b"-Xmx60m\n" + CACHE_LINE + LOADING, runtime=TEMURIN_25)
    env = {"XDG_CACHE_HOME": str(tmp_path / "caches")}
    folder = tmp_path / "caches" / "tavlanpos"
    first = app.run(env=env)

    assert (first.status, first.stderr) == (0, b""), first
    assert not list(folder.glob("*.aot")), cache_files(folder)  # the till has ended; the making goes on
    assert wait_until(lambda: list(folder.glob("*.aot")), 30), cache_files(folder)
    assert start(app, env).status == 0 and from_cache(app)
