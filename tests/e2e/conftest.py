"""Runs the real launcher in fresh application folders (the Windows one under Wine)."""
import io
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import zipfile
from pathlib import Path

import pytest

DEFAULT_LINES = [b"--module-path=./jfx", b"-Xms30m", b"-Xmx60m"]
CLASS_PATH = b"-Djava.class.path=./Brenmark.jar"
JAVA_SOURCES = Path(__file__).resolve().parent.parent / "java"


def pytest_addoption(parser):
    parser.addoption("--launcher", required=True, help="the launcher executable to run")
    parser.addoption("--fakes", help="the folder holding the test doubles of the JVM library")
    parser.addoption("--wine", help="the command that runs a Windows program")
    parser.addoption("--nohandles", help="the Windows helper that starts a program without standard handles")
    parser.addoption("--jdk", help="the JDK whose JVM the Linux launcher is tried with")
    parser.addoption("--artefacts", help="where tests leave what a person may want to look at")
    parser.addoption("--avian", help="the folder of Avian's jvm.dll and classpath.jar for Windows")
    parser.addoption("--probe", help="the Windows helper that finds the launcher's message box on a display")
    parser.addoption("--skip-report", help="where to write, as JSON, how many cases ran and why others did not")


# Where every case of a run is skipped, the run ends with this status, which ctest shows as
# "Skipped" (the entries' SKIP_RETURN_CODE).
ALL_SKIPPED = 77


def pytest_configure(config):
    config.addinivalue_line("markers", "windows: a case of the Windows launcher only, not collected for Linux")
    config.addinivalue_line("markers", "linux: a case of the Linux launcher only, not collected for Windows")


def pytest_collection_modifyitems(config, items):
    """Cases that cannot apply to the flavour under test are not collected for it."""
    other = "linux" if config.getoption("--launcher").endswith(".exe") else "windows"
    deselected = [item for item in items if item.get_closest_marker(other)]
    if deselected:
        config.hook.pytest_deselected(items=deselected)
        items[:] = [item for item in items if not item.get_closest_marker(other)]


def skip_reason(report):
    reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
    return reason.removeprefix("Skipped: ")


def pytest_sessionfinish(session, exitstatus):
    """Says what ran and what did not, and why, where --skip-report asks; a run that ran nothing
    but skipped cases ends with ALL_SKIPPED."""
    stats = session.config.pluginmanager.get_plugin("terminalreporter").stats
    skipped = [report for report in stats.get("skipped", []) if report.when in ("setup", "call")]
    ran = len([report for report in stats.get("passed", []) + stats.get("failed", []) if report.when == "call"])
    reasons = {}
    for report in skipped:
        reasons[skip_reason(report)] = reasons.get(skip_reason(report), 0) + 1
    path = session.config.getoption("--skip-report")
    if path:
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        Path(path).write_text(json.dumps({"ran": ran, "skipped": len(skipped), "reasons": reasons}))
    if exitstatus == 0 and skipped and ran == 0:
        session.exitstatus = ALL_SKIPPED


class Flavour:
    def __init__(self, config, streams):
        self.launcher = Path(config.getoption("--launcher"))
        self.streams = streams  # where the runs' standard error is kept
        fakes = config.getoption("--fakes")
        self.fakes = Path(fakes) if fakes else None
        self.wine = config.getoption("--wine")
        nohandles = config.getoption("--nohandles")
        self.nohandles = Path(nohandles) if nohandles else None
        probe = config.getoption("--probe")
        self.probe = Path(probe) if probe else None
        self.windows = self.launcher.suffix == ".exe"
        self.newline = b"\r\n" if self.windows else b"\n"
        self.jvm_path = Path("jre/bin/server/jvm.dll" if self.windows else "jre/lib/server/libjvm.so")

    def fake(self, name):
        return self.fakes / (name + (".dll" if self.windows else ".so"))

    def command(self, launcher, args):
        return ([self.wine] if self.windows else []) + [str(launcher)] + list(args)


class Run:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr

    def __repr__(self):
        return f"status={self.status} stdout={self.stdout!r} stderr={self.stderr!r}"


class WineLostTheStatus(Exception):
    """Wine's server ended the Unix process of a Windows program with a signal, after the program
    itself had ended: the server waits about half a second for that process to go and then sends
    SIGKILL, and on a loaded machine its exit now and then takes longer (seen with the fake JVM
    and with the launcher of earlier commits alike, about one start in a hundred with four at
    once on two cores). The program's Windows status is then lost; a Windows program never ends
    by a Unix signal of its own. A case that meets this runs again (tests/CMakeLists.txt)."""


class WineDidNotStart(Exception):
    """A start in the background that wrote nothing at all in a minute: no option file, no word on
    standard error, no call to the JVM. Seen once under a full test run, the launcher's first step
    never reached; a case that meets this runs again (tests/CMakeLists.txt)."""


class App:
    """A fresh application folder; the launcher runs with it as the current directory."""

    def __init__(self, flavour, folder):
        self.flavour = flavour
        self.folder = folder
        self.folder.mkdir(parents=True, exist_ok=True)

    @property
    def ini(self):
        return self.folder / "TavlanPos.ini"

    @property
    def log_path(self):
        return self.folder / "fakejvm.log"

    def install(self, fake="fakejvm", at=None):
        target = (at or self.folder) / self.flavour.jvm_path
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(self.flavour.fake(fake), target)
        if self.flavour.windows:  # the double's C library, in jre\bin, where a runtime keeps its own
            shutil.copy(self.flavour.fake("ucrt_io"), target.parent.parent)

    def start(self, command, env=None, stdout=subprocess.PIPE, timeout=120):
        """Runs `command` in the folder without a display; gives its status, stdout and stderr."""
        environment = dict(os.environ, **(env or {}))
        # A message box on a real display would wait for someone to close it; without one it
        # returns at once.
        environment.pop("DISPLAY", None)
        environment.pop("WAYLAND_DISPLAY", None)
        # Standard error to a file, not a pipe: Wine's desktop process, started for a message box,
        # inherits it and keeps it open for half a minute after the launcher has ended. A file of
        # its own that stays, not one deleted at once: Linux gives the next such file the same
        # inode number, and Wine's server knows open files by that number, the likely reason why
        # now and then a start's standard error came back empty.
        with tempfile.NamedTemporaryFile(dir=self.flavour.streams, delete=False) as stderr:
            completed = subprocess.run(command, cwd=self.folder, env=environment, stdin=subprocess.DEVNULL,
                                       stdout=stdout, stderr=stderr, timeout=timeout)
            stderr.seek(0)
            run = Run(completed.returncode, completed.stdout, stderr.read())
            if self.flavour.windows and run.status < 0:
                raise WineLostTheStatus(f"{command[1:]} ended by signal {-run.status}: {run}")
            run.stderr_file = Path(stderr.name)  # where a process it started may still write
            return run

    def run(self, *args, launcher=None, env=None, stdout=subprocess.PIPE, timeout=120):
        return self.start(self.flavour.command(launcher or self.flavour.launcher, args), env, stdout, timeout)

    def start_windowed(self, env=None, timeout=120, trace="+relay", launcher=None):
        """Starts the Windows launcher as a file manager does, with no standard handles at all,
        with Wine's debug channels `trace`."""
        launcher = "Z:" + str((launcher or self.flavour.launcher).resolve()).replace("/", "\\")
        return self.start([self.flavour.wine, self.flavour.nohandles, launcher],
                          dict(env or {}, WINEDEBUG=trace), subprocess.DEVNULL, timeout)

    def run_windowed(self, env=None, timeout=120, launcher=None):
        """Gives the exit status of a windowed start and the (text, title) of every message box it
        showed, read from Wine's relay trace of MessageBoxW."""
        run = self.start_windowed(env, timeout, launcher=launcher)
        # The test run's prefix traces MessageBoxW alone; where it does not, this keeps those
        # lines of half a million.
        boxes, _ = split_relay_trace(run.stderr)
        return run.status, boxes

    def log(self, path=None):
        return (path or self.log_path).read_bytes().decode("ascii").splitlines()


# 0024:Call user32.MessageBoxW(00000000,00ca7eb0 L"text",1400284f0 L"title",00000010) ret=...
# Wine writes \n, \t, \r, \", \\ and every other character outside printable ASCII as \XXXX,
# and cuts a long string after about 288 characters with "..." after its quote.
RELAY_MESSAGE_BOX = re.compile(rb'MessageBoxW\([0-9a-f]+,[0-9a-f]+ L"((?:[^"\\]|\\.)*)"(?:\.\.\.)?,'
                               rb'[0-9a-f]+ L"((?:[^"\\]|\\.)*)"')
RELAY_ESCAPE = re.compile(r'\\([nrt"\\]|[0-9a-f]{4})')
ESCAPED = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}


# 0024:Call ..., 0024:Ret ..., 0024:trace:relay:...: a line of Wine's, by the thread it is of.
WINE_TRACE_LINE = re.compile(rb"[0-9a-f]{4}:")


def split_relay_trace(stderr, keep_log=False):
    """Standard error of a run traced with WINEDEBUG=+relay: the message boxes, and the rest."""
    boxes, rest = [], []
    for line in stderr.splitlines(keepends=True):
        if b":Call user32.MessageBoxW(" in line:
            boxes.append(parse_message_box(line, keep_log))
        elif not WINE_TRACE_LINE.match(line):
            rest.append(line)
    return boxes, b"".join(rest)


def unescape(traced):
    return RELAY_ESCAPE.sub(lambda m: ESCAPED.get(m[1]) or chr(int(m[1], 16)), traced.decode("ascii"))


# The launcher breaks a run of more than 100 characters without a blank where it stands, so that
# a box stays within the screen; a long path in the test's folders is such a run.
BOX_BREAK = re.compile(r"(?<=\S{100})\n(?=\S)")


# A windowed start's box and record end by naming its log (tests/e2e/test_log.py); Wine's trace may
# cut that sentence anywhere.
LOG_NAMED = ("This start's log: ", "Bu başlatmanın günlüğü: ")


def without_log_named(text, separator="\n\n"):
    """`text` without the sentence that names the log, or what Wine's trace (cut after about 288
    characters) left of it."""
    for named in LOG_NAMED:
        whole = separator + named
        if whole in text:
            return text[:text.rfind(whole)]
        for cut in range(len(whole) - 1, 0, -1):
            # A bare line end at the cut is taken only from a text long enough to have been cut.
            if text.endswith(whole[:cut]) and (cut > len(separator) or len(text) >= 150):
                return text[:-cut]
    return text


def parse_message_box(line, keep_log=False):
    """The (text, title) of a box as the launcher gave them, its breaks of long runs taken out, and
    the log's name unless `keep_log`."""
    found = RELAY_MESSAGE_BOX.search(line)
    assert found, line
    text = BOX_BREAK.sub("", unescape(found[1]))
    return (text if keep_log else without_log_named(text)), unescape(found[2])


# Wine's stubs of the event log print what they receive: the source and the event on the advapi
# channel, each string on the eventlog channel (cut after about 300 characters, like a relay).
EVENT_LOG_TRACE = "err+eventlog,fixme+advapi"
EVENT_SOURCE = re.compile(rb':fixme:advapi:RegisterEventSourceW \(\(null\),L"((?:[^"\\]|\\.)*)"\)')
EVENT = re.compile(rb":fixme:advapi:ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]{4}),0x[0-9a-f]{4},0x([0-9a-f]{8}),"
                   rb"[0-9A-Fa-f]+,0x([0-9a-f]{4}),")
# Wine traces an error's strings on err, a warning's on warn.
EVENT_STRING = re.compile(rb':(?:err|warn):eventlog:ReportEventW L"((?:[^"\\]|\\.)*)"')


def events(stderr, keep_log=False):
    """The events that a run traced with EVENT_LOG_TRACE wrote: (source, type, ID, strings), the
    log's name taken out unless `keep_log`."""
    found, source = [], None
    for line in stderr.splitlines():
        if EVENT_SOURCE.search(line):
            source = unescape(EVENT_SOURCE.search(line)[1])
        elif EVENT.search(line):
            kind, event_id, _ = EVENT.search(line).groups()
            found.append((source, int(kind, 16), int(event_id, 16), []))
        elif EVENT_STRING.search(line) and found:
            text = unescape(EVENT_STRING.search(line)[1])
            found[-1][3].append(text if keep_log else without_log_named(text, "\r\n\r\n"))
    return found


def build_jars(jdk, out, application, javac_options=()):
    """Brenmark.jar variants in `out`: "app" built from the test application in the folder
    `application` of tests/java, "nomain" with a class that has no runnable main, "noclass"
    without the class."""
    built = {}
    for variant, source in (("app", application), ("nomain", "nomain")):
        classes = out / variant
        subprocess.run([jdk / "bin/javac", *javac_options, "-d", classes, JAVA_SOURCES / source / "TavlanPOS.java"],
                       check=True)
        built[variant] = out / f"{variant}.jar"
        subprocess.run([jdk / "bin/jar", "cf", built[variant], "-C", classes, "."], check=True)
    built["noclass"] = out / "noclass.jar"
    with zipfile.ZipFile(built["noclass"], "w") as jar:
        jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")
    return built


@pytest.fixture(scope="session")
def flavour(request, tmp_path_factory):
    return Flavour(request.config, tmp_path_factory.mktemp("streams"))


@pytest.fixture
def app(flavour, tmp_path):
    return App(flavour, tmp_path / "app")


NOBODY = 65534


def as_nobody(command):
    """`command` run as the unprivileged user nobody."""
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--", *map(str, command)]


@pytest.fixture
def nobody_folder(monkeypatch):
    """A root-owned folder, 0755, made for the test in the system's temporary folder and removed
    after it: the unprivileged user reaches it wherever the clone is (a home folder is 0700). The
    sanitizer build's leak suppressions, in the clone, are read from a copy there."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        pytest.skip("starting the launcher as an unprivileged user needs root and setpriv")
    folder = Path(tempfile.mkdtemp(prefix="tavlan-nobody-"))
    folder.chmod(0o755)
    leak_options = os.environ.get("LSAN_OPTIONS", "")
    suppressions = re.search(r"suppressions=([^:]+)", leak_options)
    if suppressions:
        copy = Path(shutil.copy(suppressions[1], folder / "lsan.supp"))
        copy.chmod(0o644)
        monkeypatch.setenv("LSAN_OPTIONS", leak_options.replace(suppressions[1], str(copy)))
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def wait_until(found, seconds=60, every=0.05):
    """The first truthy value of `found()`, polled, or None after `seconds`: the tests wait for what
    a process writes, never for a fixed time."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = found()
        if value:
            return value
        time.sleep(every)
    return None


def pe_for(machine, library):
    """The bytes of the Windows image `library` with its file header's Machine set to `machine`."""
    image = bytearray(library.read_bytes())
    header = int.from_bytes(image[0x3C:0x40], "little")
    image[header + 4:header + 6] = machine.to_bytes(2, "little")
    return bytes(image)


def xvfb(width, height):
    """An Xvfb server of the caller's own, as a generator for a fixture: its display, then its end."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
                               "-nolisten", "tcp"], pass_fds=[write], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as announced:
        yield ":" + announced.readline().strip()
    server.terminate()
    server.wait(timeout=10)


@pytest.fixture(scope="session")
def windows_display(flavour, tmp_path_factory):
    """The environment of a Wine prefix of its own with a display, an Xvfb server 1024 x 768 as a
    small till's screen: the build tree's prefix serves starts without a display, whose Wine
    desktop process lingers, and another test's box there would wait for a click."""
    if not flavour.windows:
        pytest.skip("Windows windows, under Wine")
    if not shutil.which("Xvfb"):
        pytest.skip("Xvfb is not installed")
    server = xvfb(1024, 768)
    display = next(server)
    root = tmp_path_factory.mktemp("display-wine")
    env = dict(os.environ, WINEPREFIX=str(root / "prefix"), HOME=str(root), DISPLAY=display,
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    subprocess.run([flavour.wine, "wineboot", "--init"], env=env, capture_output=True, check=True, timeout=300)
    yield env
    subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=env, capture_output=True)
    next(server, None)


# Where Avian finds its class library and its own natives.
AVIAN_LINES = [b"-Xbootclasspath:./classpath.jar", b"-Davian.bootstrap=jvm.dll"]

@pytest.fixture(scope="session")
def avian(request, flavour):
    if not flavour.windows:
        pytest.skip("Avian is a runtime for the Windows launcher")
    folder = Path(request.config.getoption("--avian") or "")
    if not (folder / "jvm.dll").is_file() or not (folder / "classpath.jar").is_file():
        pytest.skip(f"Avian's jvm.dll and classpath.jar are not in {folder} (Avian is no Debian package: "
                    "put its windows-x86_64 folder there, beside the project in ../shared/avian, or "
                    "configure with -DAVIAN_DIR=)")
    return folder


@pytest.fixture(scope="session")
def avian_jars(request, avian, tmp_path_factory):
    """The jars, compiled for Avian's class library."""
    return build_jars(Path(request.config.getoption("--jdk")), tmp_path_factory.mktemp("avian-jars"), "avian",
                      ["-source", "8", "-target", "8", "-Xlint:-options", "-encoding", "UTF-8",
                       "-bootclasspath", avian / "classpath.jar"])


def lay_out_avian_app(flavour, avian, jar, folder, extra=()):
    """An application folder with Avian as its runtime, `jar` as Brenmark.jar and the option
    file's default lines, Avian's own and `extra` ones."""
    app = App(flavour, folder)
    runtime = app.folder / flavour.jvm_path
    runtime.parent.mkdir(parents=True)
    runtime.write_bytes((avian / "jvm.dll").read_bytes())
    (app.folder / "classpath.jar").write_bytes((avian / "classpath.jar").read_bytes())
    (app.folder / "Brenmark.jar").write_bytes(jar.read_bytes())
    app.ini.write_bytes(b"".join(line + b"\r\n" for line in DEFAULT_LINES + AVIAN_LINES + list(extra)))
    return app


@pytest.fixture
def avian_app(flavour, avian, avian_jars, tmp_path):
    """A fresh application folder with Avian as its runtime (see lay_out_avian_app)."""
    def lay_out(jar="app", extra=(), folder="app"):
        return lay_out_avian_app(flavour, avian, avian_jars[jar], tmp_path / folder, extra)
    return lay_out


# Mistakes in the option file that no editor shows, each as the JVM refuses it, with what the
# launcher then names after "Its options are the lines of TavlanPos.ini: ". The lines still reach
# the JVM as they stand. (what, the file, the findings)
UTF16 = "it is saved as UTF-16 (\"Unicode\") and is to be saved as ANSI or UTF-8; "
INVISIBLE_MISTAKES = [
    ("saved as Unicode", "-Xms30m\r\n-Xmx60m\r\n".encode("utf-16"),
     UTF16 + "line 1 is in UTF-16; line 2 is in UTF-16; line 3 is in UTF-16"),
    ("one line appended as Unicode", b"-Xms30m\r\n-Xmx60m\r\n" + "-Xmx512m\r\n".encode("utf-16-le"),
     UTF16 + "line 3 is in UTF-16; line 4 is in UTF-16"),
    ("CR LF converted twice", b"-Xms30m\r\r\n-Xmx60m\r\r\n",
     "line 1 ends with a carriage return; line 2 ends with a carriage return"),
    ("CR line ends", b"-Xms30m\r-Xmx60m\r", "line 1 holds a carriage return and ends with a carriage return"),
    ("copied from a document", "\u2013Xmx60m\r\n-Xss1m\u00a0\r\n".encode(),
     "line 1: its name holds U+2013 (an en dash, not a hyphen); line 2: its name holds U+00A0 (a non-breaking space)"),
    ("typed on a Turkish keyboard", "--enable-prev\u0131ew\r\n-Dsube=Kad\u0131k\u00f6y\r\n".encode(),
     "line 1: its name holds U+0131 (a dotless \u0131)"),
    ("100,000 empty lines", b"-Xmx60m\n" + b"\n" * 100000,
     "; ".join(f"line {n} is empty" for n in range(2, 12)) + "; and 99990 more lines"),
    # What a power cut leaves of a file being saved, and a stray NUL: neither is UTF-16.
    ("a file of zeros", b"\0" * 36, "line 1 holds only NUL bytes: the file may be damaged"),
    ("a NUL inside a line", b"-Xmx60m\0garbage\n\n", "line 1 holds a NUL byte; the option ends there; line 2 is empty"),
]


OUTER, INNER = (200, 30, 40), (20, 160, 60)


def png(width, height, inner=True, outer=OUTER):
    """A PNG of `width` x `height`, `outer` with an INNER rectangle in its middle half: a splash."""
    from PIL import Image, ImageDraw
    picture = Image.new("RGBA", (width, height), outer + (255,))
    if inner:
        ImageDraw.Draw(picture).rectangle([width // 4, height // 4, width * 3 // 4, height * 3 // 4],
                                          fill=INNER + (255,))
    data = io.BytesIO()
    picture.save(data, "PNG")
    return data.getvalue()


CREATING = re.compile(r"create waits pid=(\d+)")


class Start:
    """A start of the launcher in `app` that goes on in the background, on the display of `env`."""

    def __init__(self, app, env, mode, windowed=False):
        self.app = app
        app.log_path.unlink(missing_ok=True)  # what an earlier start logged is not this one's
        self.stderr = tempfile.NamedTemporaryFile(dir=app.flavour.streams, delete=False)
        flavour = app.flavour
        launcher = ["Z:" + str(flavour.launcher.resolve()).replace("/", "\\")] if windowed else [flavour.launcher]
        command = [flavour.wine, *([flavour.nohandles] if windowed else []), *launcher]
        self.process = subprocess.Popen(command, cwd=app.folder, env=dict(env, FAKEJVM=mode),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.stderr)

    def pid(self):
        """Its process id, once JNI_CreateJavaVM waits."""
        creating = wait_until(lambda: self.app.log_path.exists() and CREATING.search(self.app.log_path.read_text()))
        if not creating and not self.errors() and not self.app.log_path.exists() and not self.app.ini.exists():
            raise WineDidNotStart(f"nothing from the launcher in {self.app.folder}")
        assert creating, "JNI_CreateJavaVM was not called"
        return int(creating[1])

    def errors(self):
        return open(self.stderr.name, "rb").read().replace(b"\r\n", b"\n").decode()

    def finish(self, *files):
        """Lets the double go on past `files`; its status and standard output, once it ended."""
        for name in files:
            (self.app.folder / name).touch()
        stdout, _ = self.process.communicate(timeout=60)
        return self.process.returncode, stdout


def probe(flavour, env, *args):
    """What tests/probe says, or None where it found nothing."""
    probed = subprocess.run([flavour.wine, flavour.probe, *map(str, args)], env=env, capture_output=True, timeout=120)
    return probed.stdout.decode().replace("\r\n", "\n") if probed.returncode == 0 else None


# The launcher against a real JVM on Linux.
@pytest.fixture(scope="session")
def jdk(request, flavour):
    if flavour.windows:
        pytest.skip("runs the Linux launcher only")
    return Path(request.config.getoption("--jdk"))


@pytest.fixture(scope="session")
def jars(jdk, tmp_path_factory):
    return build_jars(jdk, tmp_path_factory.mktemp("jars"), "app")


TEMURIN_25 = Path("/usr/lib/jvm/temurin-25-jdk-amd64")


@pytest.fixture
def real_app(app, jdk, jars):
    def use(jar="app", ini=None, runtime=jdk):
        (app.folder / "jre").symlink_to(runtime)
        (app.folder / "Brenmark.jar").write_bytes(jars[jar].read_bytes())
        if ini is not None:
            app.ini.write_bytes(ini)
        return app
    return use


@pytest.fixture(params=["openjdk-17", "temurin-25"])
def runtime(request, jdk):
    """Each HotSpot runtime at hand: the JDK the build uses, and Temurin 25 where it is installed."""
    if request.param == "openjdk-17":
        return jdk
    if not (TEMURIN_25 / "lib/server/libjvm.so").exists():
        pytest.skip(f"Temurin 25 is not installed at {TEMURIN_25} (no Debian package provides it: "
                    "install it there)")
    return TEMURIN_25


def cache_files(folder):
    """The class-data cache's files, but each application folder's record of its path."""
    return sorted(path.name for path in folder.iterdir() if path.suffix != ".folder") if folder.is_dir() else []


def run_settled(app, env, folder):
    """A start, and the making of its AOT cache in `folder` that a process of the launcher's own
    does once the till has ended: done, where one began, before the next start or a look at it."""
    before = set(folder.glob("*.making"))  # a killed start's, which stay
    run = app.run(env=env)
    assert wait_until(lambda: set(folder.glob("*.making")) <= before, 30), cache_files(folder)
    return run


# The class-data cache under Wine.
def remove(path):
    if path.is_dir():
        shutil.rmtree(path)
    path.unlink(missing_ok=True)


@pytest.fixture
def cache_folder():
    """The Wine prefix's %LOCALAPPDATA%\\TAVLAN POS\\cache, emptied, as Unix and Windows name it:
    Wine gives every process its profile's folder, whatever the environment says. Only the cache:
    the other entries' windowed starts keep their logs beside it, meanwhile too."""
    [local] = (Path(os.environ["WINEPREFIX"]) / "drive_c" / "users").glob("*/AppData/Local")
    cache = local / "TAVLAN POS" / "cache"
    remove(cache)
    yield cache, "C:\\" + "\\".join(cache.parts[cache.parts.index("drive_c") + 1:])
    remove(cache)


def runtime_with_its_archive(app):
    app.install()
    (app.folder / "jre/release").write_bytes(b'JAVA_VERSION="17.0.15"\n')
    (app.folder / "jre/bin/server/classes.jsa").write_bytes(b"a runtime's own archive")
    app.ini.write_bytes(b"-Xmx60m\r\n-Dtavlan.classDataCache=true\r\n")


def runtime_of_java_25(app):
    """A runtime whose JVM records for an AOT cache, and whose java.exe makes it."""
    runtime_with_its_archive(app)
    (app.folder / "jre/release").write_bytes(b'JAVA_VERSION="25.0.1"\n')
    shutil.copy(app.flavour.fakes / "fakejava.exe", app.folder / "jre/bin/java.exe")
    app.ini.write_bytes(b"-Xmx60m\r\n-Dtavlan.classDataCache=true\r\n-Ddb.password=s3cret kasa\r\n")


def java_log(app):
    path = app.folder / "java.log"
    return path.read_text().splitlines() if path.exists() else []
