"""The log of what a windowed till prints: the real launcher started as from its icon (no standard
handles) under Wine, in a Wine prefix of the file's own, whose user's %LOCALAPPDATA%\\TAVLAN POS\\logs
holds nothing but these cases' files; its JVM the test double, which writes through ucrtbase.dll as
a Windows runtime does, or Avian."""
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest
from conftest import EVENT_LOG_TRACE, Start, events, probe, runtime_with_its_archive, split_relay_trace

STAMP = rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} "
EVENT_WARNING, EVENT_LOG_UNWRITABLE = 2, 0x80000007
EVENT_FATAL_ERROR, EVENT_APPLICATION_FAILED = 0xC0000004, 0xC0000003
LOG_IS = "This start's log: "


@pytest.fixture(scope="module")
def prefix(flavour, tmp_path_factory):
    """A Wine prefix of the module's own, made once, traced for message boxes as the build's is."""
    if not flavour.windows:
        pytest.skip("the log of a windowed start is the Windows launcher's")
    root = tmp_path_factory.mktemp("log-wine")
    env = {"WINEPREFIX": str(root / "prefix")}
    for command in (["wineboot", "--init"], ["reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/t",
                                             "REG_SZ", "/d", "user32.MessageBoxW", "/f"]):
        subprocess.run([flavour.wine, *command], env=dict(os.environ, **env), capture_output=True,
                       check=True, timeout=300)
    local = next((root / "prefix" / "drive_c" / "users").glob("*/AppData/Local"))
    yield env, local
    subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=dict(os.environ, **env), capture_output=True)


@pytest.fixture
def logs(prefix):
    """The logs folder, empty, and the environment that starts the launcher in the prefix."""
    env, local = prefix
    product = local / "TAVLAN POS"
    if product.is_dir():
        shutil.rmtree(product)
    product.unlink(missing_ok=True)
    return env, local / "TAVLAN POS" / "logs"


def log_files(folder):
    return sorted(folder.glob("*.log"), key=lambda path: path.stat().st_mtime) if folder.is_dir() else []


UTF8_MARK = b"\xef\xbb\xbf"


def stamped_lines(path):
    """The file's lines without their stamps, after its byte-order mark; every line must have one."""
    text = path.read_bytes()
    assert text.startswith(UTF8_MARK), text[:40]
    lines = text[len(UTF8_MARK):].split(b"\r\n")
    assert lines[-1] == b"", lines[-1:]
    assert all(re.match(STAMP, line) for line in lines[:-1]), lines
    return [line[24:] for line in lines[:-1]]


def test_what_the_till_prints_is_logged_in_order_under_the_header(app, logs):
    env, folder = logs
    app.install()
    run = app.start_windowed(dict(env, FAKEJVM="main=prints"))

    assert run.status == 0, run
    [log] = log_files(folder)
    assert re.fullmatch(r"TavlanPOS \d{4}-\d\d-\d\d \d\d-\d\d-\d\d \d+\.log", log.name), log.name
    lines = stamped_lines(log)
    assert lines[:3] == [b"TAVLAN POS launcher 1.0.0.1", b"Application folder: Z:" + str(app.folder).replace(
        "/", "\\").encode(), b"Option files: TavlanPos.ini"]
    assert lines[3:7] == [b"JVM option: -Djava.class.path=./Brenmark.jar", b"JVM option: --module-path=./jfx",
                          b"JVM option: -Xms30m", b"JVM option: -Xmx60m"]
    assert re.fullmatch(rb"Started: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d", lines[7]), lines[7]
    assert lines[8:] == [b"first, on standard output", b"second, on standard error",
                         "third, in two writes: Kasa açıldı".encode(), b"calisti", b"TavlanPOS: ended: exit status 0"]


# (what, FAKEJVM's streams= (the bytes the application writes), the lines that declare the streams'
# charsets, as the log must have it)
ENCODINGS = [
    ("UTF-8 declared", "streams=UTF-8", ["-Dstdout.encoding=UTF-8", "-Dstderr.encoding=UTF-8"],
     ["Kadıköy", "bad \ufffd byte"]),
    ("the code page, by default", "streams=windows-1254", [], ["Kadıköy"]),
    ("JDK 17, its file.encoding", "streams=old:Cp1254", ["-Dfile.encoding=Cp1254"], ["Kadıköy"]),
    # A logging framework that writes in Charset.defaultCharset(), UTF-8 from JDK 18.
    ("UTF-8 on a stream declared windows-1254", "streams=UTF-8", ["-Dstdout.encoding=windows-1254"],
     ["Kadıköy", "bad ÿ byte"]),
    # -Dstdout.encoding=UTF-8 alone: System.err (stack traces, java.util.logging) keeps the code page.
    ("windows-1254 on System.err, System.out declared UTF-8", "streams=err:windows-1254",
     ["-Dstdout.encoding=UTF-8"], ["Kadıköy"]),
]


@pytest.mark.parametrize("streams, lines, written", [case[1:] for case in ENCODINGS],
                         ids=[case[0] for case in ENCODINGS])
def test_the_log_is_utf8_whatever_the_jvm_writes_in(app, logs, streams, lines, written):
    """On a Turkish Windows (code page 1254), the launcher's lines and the application's alike."""
    env, folder = logs
    app.install()
    app.ini.write_bytes("".join(line + "\r\n" for line in ["-Xmx60m", "-Dsube=Kadıköy", *lines]).encode())
    run = app.start_windowed(dict(env, FAKEJVM=f"main=turkish,{streams}", WINE_LOCALE="tr_TR.UTF-8"))

    assert run.status == 0, run
    [log] = log_files(folder)
    lines = [line.decode("utf-8") for line in stamped_lines(log)]
    assert "JVM option: -Dsube=Kadıköy" in lines
    assert lines[lines.index("calisti") - len(written):lines.index("calisti")] == written
    assert not [call for call in app.log() if call.startswith(("GetStaticFieldID", "CallObjectMethod"))]


def test_the_header_names_the_packages_version_where_the_package_wrote_one(app, logs):
    env, folder = logs
    app.install()
    (app.folder / "TavlanPOS.version").write_bytes(b"1.2.0\r\n")  # as scripts/make-msi writes it
    run = app.start_windowed(dict(env, FAKEJVM=""))

    assert run.status == 0, run
    [log] = log_files(folder)
    assert stamped_lines(log)[:2] == [b"TAVLAN POS launcher 1.0.0.1", b"Package: TAVLAN POS 1.2.0"]


# (an option line as the JVM gets it, as the log shows it)
SECRETS = [
    (b"-Ddb.password=s3cret", b"-Ddb.password=****"),
    (b"-Djdbc.url=jdbc:postgresql://kasa:s3cret@host/pos", b"-Djdbc.url=jdbc:postgresql://kasa:****@host/pos"),
    (b"-Ddb.url=jdbc:postgresql://db/kasa?user=kasa&password=s3cret",
     b"-Ddb.url=jdbc:postgresql://db/kasa?user=kasa&password=****"),
    (b"-Ddb.sql=jdbc:sqlserver://db;user=sa;password=s3cret", b"-Ddb.sql=jdbc:sqlserver://db;user=sa;password=****"),
    (b"-Ddb.ora=jdbc:oracle:thin:kasa/s3cret@db:1521/XE", b"-Ddb.ora=jdbc:oracle:thin:kasa/****@db:1521/XE"),
    (b"-javaagent:agent.jar=token=s3cret", b"-javaagent:agent.jar=token=****"),
    ("-Dveritabani.şifre=s3cret".encode(), "-Dveritabani.şifre=****".encode()),
    (b"-Dkasa.parola=s3cret", b"-Dkasa.parola=****"),
    (b"-Ddb.pass=s3cret", b"-Ddb.pass=****"),
]


def test_no_secret_of_the_options_is_in_the_log(app, logs):
    """A fatal error, so that the box, the record and the log's last lines are written too; and a
    technician's JAVA_TOOL_OPTIONS, whose line the JVM prints. A Turkish Windows, whose code page
    holds the ş of şifre."""
    env, folder = logs
    app.install()
    app.ini.write_bytes(b"".join(line + b"\r\n" for line in [b"-Xmx60m", *[line for line, _ in SECRETS]]))
    tools = "-Xss2m -Dsmtp.password=s3cret"
    run = app.start_windowed(dict(env, FAKEJVM="main=crashes,tools=told", JAVA_TOOL_OPTIONS=tools,
                                  WINE_LOCALE="tr_TR.UTF-8"),
                             trace="+relay," + EVENT_LOG_TRACE)

    assert run.status == 1, run
    [log] = log_files(folder)
    assert [line for line in log.read_bytes().splitlines() if b"s3cret" in line] == []
    assert b"s3cret" not in run.stderr
    lines = stamped_lines(log)
    assert [b"JVM option: " + shown for _, shown in SECRETS] == [line for line in lines if b"****" in line][:-1]
    assert b"Picked up JAVA_TOOL_OPTIONS: -Xss2m -Dsmtp.password=****" in lines
    assert len([line for line in app.log() if "s3cret" in line]) == len(SECRETS)


def test_a_start_without_its_runtime_logs_the_launchers_line_once_in_utf8(app, logs):
    """A Turkish Windows, whose own reason ("Modül bulunamadı") is beyond ASCII."""
    env, folder = logs
    app.install()
    (app.folder / "jre/bin/server/jvm.dll").unlink()
    run = app.start_windowed(dict(env, FAKEJVM="", WINE_LOCALE="tr_TR.UTF-8"))

    assert run.status == 1, run
    [log] = log_files(folder)
    lines = [line.decode("utf-8") for line in stamped_lines(log)]
    said = [line for line in lines if "jvm.dll" in line and not line.startswith("TavlanPOS: failed")]
    assert len(said) == 1, lines


def test_the_header_lists_the_class_data_caches_options(app, logs):
    env, folder = logs
    runtime_with_its_archive(app)
    run = app.start_windowed(dict(env, FAKEJVM=""))

    assert run.status == 0, run
    [log] = log_files(folder)
    header = [line for line in stamped_lines(log) if line.startswith(b"JVM option: ")]
    got = [line[len("option "):].replace("\\x5c", "\\") for line in app.log()
           if line.startswith("option ") and "extraInfo" not in line]
    assert header == [b"JVM option: " + option.encode() for option in got]
    assert any(b"-XX:ArchiveClassesAtExit=" in line for line in header), header


# (what, option lines, how it is started)
NO_LOG = [
    ("the console twin", [], "twin"),
    ("streams redirected to files", [], "redirected"),
    ("-Dtavlan.log=false", [b"-Dtavlan.log=false"], "windowed"),
    ("-Dtavlan.log=FALSE", [b"-Dtavlan.log=FALSE"], "windowed"),
    ("-Dtavlan.log=false and a blank", [b"-Dtavlan.log=false "], "windowed"),
]


@pytest.mark.parametrize("lines, how", [case[1:] for case in NO_LOG], ids=[case[0] for case in NO_LOG])
def test_where_the_streams_are_seen_or_the_shop_says_no_there_is_no_log(app, flavour, logs, lines, how):
    env, folder = logs
    app.install()
    app.ini.write_bytes(b"".join(line + b"\r\n" for line in [b"-Xmx60m", *lines]))
    env = dict(env, FAKEJVM="main=prints")
    if how == "windowed":
        run = app.start_windowed(env)
    else:
        run = app.run(env=env, launcher=flavour.launcher.with_name("TavlanPOSc.exe") if how == "twin" else None)

    assert run.status == 0, run
    assert log_files(folder) == []
    if how == "windowed":  # the JVM gets the line as it stands
        assert f"option {lines[-1].decode()}" in app.log()


def test_a_log_line_that_cannot_be_read_leaves_the_log_on_and_says_so(app, logs):
    env, folder = logs
    app.install()
    app.ini.write_bytes(b"-Xmx60m\r\n-Dtavlan.log=maybe\r\n")
    run = app.start_windowed(dict(env, FAKEJVM=""))

    assert run.status == 0, run
    [log] = log_files(folder)
    assert (b"TavlanPOS: TavlanPos.ini line 2: -Dtavlan.log=maybe is not understood, so this start is logged"
            in stamped_lines(log))


def test_what_the_launcher_found_before_the_capture_is_logged_and_no_child_gets_the_pipe(app, logs):
    env, folder = logs
    app.install()
    app.ini.mkdir()  # a folder where the option file should be
    run = app.start_windowed(dict(env, FAKEJVM="handles=listed"))

    assert run.status == 0, run
    [log] = log_files(folder)
    assert [line for line in stamped_lines(log) if b"TavlanPos.ini" in line] == [
        b"TavlanPOS: TavlanPos.ini exists but cannot be read (Is a directory); starting with the default "
        b"JVM options"]
    assert [line for line in app.log() if "inheritable" in line] == ["fd 1 inheritable 0", "fd 2 inheritable 0"]


def test_a_log_that_cannot_be_written_is_one_warning_and_the_till_runs_on(app, logs):
    env, folder = logs
    folder.parent.parent.mkdir(parents=True, exist_ok=True)
    folder.parent.write_bytes(b"a file where the folder should be")
    app.install()
    run = app.start_windowed(dict(env, FAKEJVM="main=prints"), trace=EVENT_LOG_TRACE + ",warn+eventlog")

    assert run.status == 0, run
    written = events(run.stderr)
    assert [event[:3] for event in written] == [("TAVLAN POS", EVENT_WARNING, EVENT_LOG_UNWRITABLE)], written
    assert written[0][3][0].startswith("TavlanPOS: this start's log cannot be written ("), written
    assert "DestroyJavaVM" in app.log()


# (what, FAKEJVM, the event, how the log ends)
FAILED = [
    ("a fatal error", "main=crashes", EVENT_FATAL_ERROR,
     rb"TavlanPOS: failed: TAVLAN POS stopped: the Java VM ended the process after a fatal error; its error report "
     rb"is hs_err_pid\d+\.log\."),
    ("an exception from main", "main=throws", EVENT_APPLICATION_FAILED, rb"TavlanPOS: failed: exit status 1"),
]


@pytest.mark.parametrize("mode, event_id, last", [case[1:] for case in FAILED], ids=[case[0] for case in FAILED])
def test_a_failed_start_names_its_log_and_the_log_ends_with_how(app, logs, mode, event_id, last):
    env, folder = logs
    app.install()
    run = app.start_windowed(dict(env, FAKEJVM=mode), trace="+relay," + EVENT_LOG_TRACE)
    boxes, _ = split_relay_trace(run.stderr, keep_log=True)

    [log] = log_files(folder)
    named = LOG_IS + "C:\\" + "\\".join(log.parts[log.parts.index("drive_c") + 1:])
    written = events(run.stderr, keep_log=True)
    assert run.status == 1 and len(boxes) == 1, run
    assert [event[2] for event in written] == [event_id], written
    # Wine's trace shows a box's and a record's first 288 characters or so: a fatal error's are
    # longer, with the JVM's words; its box is read whole on a display in the test after the next.
    if event_id != EVENT_FATAL_ERROR:
        for text in (boxes[0][0], written[0][3][0]):
            assert text.endswith(named), text
    assert re.fullmatch(last, stamped_lines(log)[-1]), stamped_lines(log)[-3:]


# (what, FAKEJVM, the lines the log ends with; None for a line not compared)
LAST_LINES = [
    ("an exception from main", "main=throws",
     [b"calisti", b"TAVLAN POS stopped because of an error.", b"java.lang.IllegalStateException: the till is closed",
      None, b"TavlanPOS: failed: exit status 1"]),
    ("refused options", "create=unrecognized",
     [b"Unrecognized VM option 'UseFooGC'", b"TavlanPOS: failed: TAVLAN POS cannot start: the Java VM could not be "
      b"created (-6, JNI_EINVAL: invalid arguments). Its options are the lines of TavlanPos.ini."]),
]


@pytest.mark.parametrize("mode, ending", [case[1:] for case in LAST_LINES], ids=[case[0] for case in LAST_LINES])
def test_a_failed_starts_log_ends_with_the_words_told_and_one_last_line(app, logs, mode, ending):
    """Each of the launcher's lines on a line of its own, and no line naming the log itself."""
    env, folder = logs
    app.install()
    run = app.start_windowed(dict(env, FAKEJVM=mode))

    assert run.status == 1, run
    [log] = log_files(folder)
    lines = stamped_lines(log)
    assert [line if expected else None for line, expected in zip(lines[-len(ending):], ending)] == ending, lines
    assert not [line for line in lines if LOG_IS.encode() in line], lines


def test_the_box_names_the_part_that_holds_the_crash(app, flavour, windows_display):
    """25 MiB, then a fatal error: the box names the last part (the stamps make it the fourth or
    so), which begins by naming its start and holds the JVM's words. On a display, where the box's
    whole text can be read."""
    app.install()
    start = Start(app, windows_display, "flood=25,main=crashes", windowed=True)
    boxed = probe(flavour, windows_display, "box", 120)
    assert start.finish()[0] == 1, start.errors()

    assert boxed, start.errors()
    name = boxed.rstrip().rsplit(LOG_IS, 1)[-1].rsplit("\\", 1)[-1]
    numbered = re.fullmatch(r"(TavlanPOS .*) part (\d+)\.log", name)
    assert numbered and int(numbered[2]) > 1, boxed
    logs = Path(windows_display["WINEPREFIX"]).glob("drive_c/users/*/AppData/Local/TAVLAN POS/logs/*.log")
    [part] = [path for path in logs if path.name == name]
    lines = stamped_lines(part)
    assert lines[0] == f"TAVLAN POS launcher 1.0.0.1: part {numbered[2]} of {numbered[1]}.log".encode(), lines[0]
    assert b"# A fatal error has been detected by the Java Runtime Environment:" in lines


def test_a_flood_keeps_the_folder_within_its_bound_and_the_newest_output(app, logs):
    """150 MiB written as fast as the double can, into parts of 10 MiB in a folder of at most
    100 MiB; against the same flood without a log, the till is not slowed past what the disk takes."""
    env, folder = logs
    app.install()
    timed = {}
    for lines, name in (([b"-Dtavlan.log=false"], "without"), ([], "with")):
        app.ini.write_bytes(b"".join(line + b"\r\n" for line in lines))
        started = time.monotonic()
        run = app.start_windowed(dict(env, FAKEJVM="flood=150"), timeout=600)
        timed[name] = time.monotonic() - started
        assert run.status == 0, run
        assert any(line.startswith("flooded in") for line in app.log()), app.log()

    files = log_files(folder)
    assert sum(path.stat().st_size for path in files) <= 100 << 20, [path.stat().st_size for path in files]
    assert all(path.stat().st_size <= 10 << 20 for path in files)
    assert b"the newest line of the flood" in files[-1].read_bytes()[-300:]
    assert timed["with"] < 4 * timed["without"] + 10, timed


def test_avian_an_exception_on_another_thread_is_in_the_log_with_its_stack(avian_app, flavour, logs):
    env, folder = logs
    app = avian_app(extra=[b"-Dtavlan.pay=true"])
    run = app.start_windowed(env)

    assert run.status == 0, run
    [log] = log_files(folder)
    text = log.read_bytes()
    assert b"NullPointerException: the Pay button's handler" in text, text
    assert re.search(rb"\n" + STAMP + rb"\s+at TavlanPOS", text), text
