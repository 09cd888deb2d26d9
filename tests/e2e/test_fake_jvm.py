"""The real launcher against the test double of the JVM library, which logs what it receives."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

import pytest
from conftest import (DEFAULT_LINES, EVENT_LOG_TRACE, INVISIBLE_MISTAKES, UTF16, as_nobody, cache_files, events, java_log,
                      pe_for, run_settled, runtime_of_java_25, runtime_with_its_archive, split_relay_trace, wait_until)

DEFAULT_OPTIONS = ["-Djava.class.path=./Brenmark.jar", "--module-path=./jfx", "-Xms30m", "-Xmx60m"]
FIND_MAIN = ["FindClass TavlanPOS", "ExceptionCheck -> 0"]
LOOK_UP_MAIN = ["GetStaticMethodID TavlanPOS main ([Ljava/lang/String;)V"]
CALL_MAIN = LOOK_UP_MAIN + [
    "FindClass java/lang/String",
    "NewObjectArray 0 java/lang/String null",
    "CallStaticVoidMethod TavlanPOS main String[0]",
]
DESCRIBE = ["ExceptionCheck -> 1", "ExceptionDescribe", "ExceptionClear"]
# Where the restart is on, the launcher adds its shutdown hook before anything of the application runs.
ADD_HOOK = ["DefineClass tavlan/launcher/Closing class file", "RegisterNatives tavlan/launcher/Closing closing ()V",
            "GetStaticMethodID tavlan/launcher/Closing install ()V", "CallStaticVoidMethod tavlan/launcher/Closing install",
            "ExceptionCheck -> 0", "DeleteLocalRef"]


def default_file(flavour):
    return b"".join(line + flavour.newline for line in DEFAULT_LINES)


def as_logged(option):
    """An option as the test double logs it: anything unprintable as \\xNN."""
    return "".join(chr(c) if 0x20 <= c < 0x7f and c != 0x5c else f"\\x{c:02x}" for c in option)


def init_record(options):
    """The record of JNI_CreateJavaVM: the class path and the file's lines, then the exit and abort hooks."""
    options = options + ["exit extraInfo", "abort extraInfo"]
    return ([f"JNI_CreateJavaVM version=0x000a0000 nOptions={len(options)} ignoreUnrecognized=0"]
            + [f"option {option}" for option in options])


def one_line(text):
    return text.count(b"\n") == 1 and text.endswith(b"\n")


@pytest.mark.parametrize("mode, stdout, calls, status, described", [
    ("", b"calisti", FIND_MAIN + CALL_MAIN + ["ExceptionCheck -> 0"], 0, None),
    ("class=missing", b"Unable to find the requested class{nl}main method not found",
     ["FindClass TavlanPOS"] + DESCRIBE, 1, b"NoClassDefFoundError: TavlanPOS"),
    ("main=missing", b"main method not found", FIND_MAIN + LOOK_UP_MAIN, 1, None),
    ("main=throws", b"calisti", FIND_MAIN + CALL_MAIN + DESCRIBE, 1,
     b"IllegalStateException: the till is closed"),
])
def test_launch_sequence(app, flavour, mode, stdout, calls, status, described):
    app.install()
    run = app.run("--ignored", "argument", env={"FAKEJVM": mode})

    assert run.stdout == stdout.replace(b"{nl}", flavour.newline), run
    assert run.status == status, run
    if described:
        assert described in run.stderr and one_line(run.stderr), run
    else:
        assert run.stderr == b"", run
    log = app.log()
    if described and flavour.windows:  # kept too, and its text read for the Application log
        calls = [call for call in calls if call != "ExceptionDescribe"]
        calls.insert(calls.index("ExceptionCheck -> 1") + 1, "ExceptionOccurred -> exception")
        calls.insert(calls.index("ExceptionClear"), "ExceptionDescribe")
        done = len(init_record(DEFAULT_OPTIONS)) + len(calls)
        assert "CallObjectMethod toString" in log[done:-1]
        assert not [line for line in log if line.startswith(("unreleased", "TRAP"))], log
        log = log[:done] + log[-1:]
    assert log == init_record(DEFAULT_OPTIONS) + calls + ["DestroyJavaVM"]
    assert app.ini.read_bytes() == default_file(flavour)


def test_the_restart_line_adds_the_launchers_shutdown_hook_first(app, flavour):
    app.install()
    app.ini.write_bytes(default_file(flavour) + b"-Dtavlan.restartAfterFatalError=2" + flavour.newline)
    run = app.run(env={"FAKEJVM": ""})

    assert (run.status, run.stdout) == (0, b"calisti"), run
    assert app.log() == (init_record(DEFAULT_OPTIONS + ["-Dtavlan.restartAfterFatalError=2"]) + ADD_HOOK + FIND_MAIN
                         + CALL_MAIN + ["ExceptionCheck -> 0", "DestroyJavaVM"])


# (the line, what the launcher does instead)
NOT_UNDERSTOOD = [
    (b"-Dtavlan.singleInstance=maybe", "one till runs in this folder"),
    (b"-Dtavlan.restartAfterFatalError=two", "the till is not started again after a fatal error"),
    (b"-Dtavlan.restartAfterFatalError=11", "the till is not started again after a fatal error"),
    (b"-Dtavlan.log=maybe", "this start is logged"),
]


@pytest.mark.parametrize("line, instead", NOT_UNDERSTOOD, ids=[case[0].decode() for case in NOT_UNDERSTOOD])
def test_a_launcher_line_that_cannot_be_read_is_named_and_the_start_goes_on(app, line, instead):
    app.install()
    app.ini.write_bytes(b"-Xmx60m\n" + line + b"\n")
    run = app.run(env={"FAKEJVM": ""})

    assert (run.status, run.stdout) == (0, b"calisti"), run
    assert run.stderr.replace(b"\r\n", b"\n").decode() == \
        f"TavlanPOS: TavlanPos.ini line 2: {line.decode()} is not understood, so {instead}\n"
    assert f"option {line.decode()}" in app.log()


@pytest.mark.parametrize("code, name", [(-6, b"JNI_EINVAL"), (-3, b"JNI_EVERSION"), (-1, b"JNI_ERR")])
def test_failed_creation_stops_before_any_jni_call(app, code, name):
    app.install()
    run = app.run(env={"FAKEJVM": f"create={code}"})

    assert (run.status, run.stdout) == (1, b""), run
    assert one_line(run.stderr) and name in run.stderr and b"TavlanPos.ini" in run.stderr, run
    assert app.log() == init_record(DEFAULT_OPTIONS)


def lay_out(app, ini, runtime):
    """The application folder with the option file `ini` where given, the double where asked."""
    if ini:
        app.ini.write_bytes(ini)
    if runtime:
        app.install()


def windows_path(flavour, path):
    return str(path).replace("/", "\\").encode() if flavour.windows else str(path).encode()


@pytest.mark.parametrize("fake, reason", [
    (None, {True: b"(error 126)", False: b"No such file or directory"}),
    ("fakejvm_noexport", {True: b"(error 127)", False: b"undefined symbol: JNI_CreateJavaVM"}),
])
def test_unusable_library_is_named_with_the_systems_reason(app, flavour, fake, reason):
    if fake:
        app.install(fake)
    run = app.run()

    assert (run.status, run.stdout) == (1, b""), run
    assert one_line(run.stderr), run
    assert windows_path(flavour, app.folder / flavour.jvm_path) in run.stderr, run
    assert reason[flavour.windows] in run.stderr, run
    assert not app.log_path.exists()


def test_option_file_lines_reach_the_jvm_verbatim(app):
    content = b"\xef\xbb\xbf-Xms30m\r\n-Xmx60m \n\n-Dx=a\x00b\r\n-Dlast"
    app.ini.write_bytes(content)
    app.install()
    run = app.run()

    assert run.status == 0, run
    assert app.log()[1:7] == ["option -Djava.class.path=./Brenmark.jar", "option \\xef\\xbb\\xbf-Xms30m",
                              "option -Xmx60m ", "option ", "option -Dx=a", "option -Dlast"]
    assert app.ini.read_bytes() == content


def test_empty_option_file_gives_only_the_class_path(app):
    app.ini.write_bytes(b"")
    app.install()
    assert app.run().status == 0
    assert app.log()[:len(init_record(["-Djava.class.path=./Brenmark.jar"]))] == init_record(["-Djava.class.path=./Brenmark.jar"])
    assert app.ini.read_bytes() == b""


def test_unreadable_option_file_is_left_alone(app):
    app.ini.mkdir()
    (app.ini / "keep").write_bytes(b"mine")
    app.install()
    run = app.run()

    assert run.status == 0, run
    assert one_line(run.stderr) and b"TavlanPos.ini exists but cannot be read" in run.stderr, run
    assert (app.ini / "keep").read_bytes() == b"mine"
    assert app.log()[:len(init_record(DEFAULT_OPTIONS))] == init_record(DEFAULT_OPTIONS)


@pytest.fixture
def folder_for_nobody(flavour, nobody_folder):
    """An application folder that the unprivileged user can read, with the double and a copy of
    the launcher."""
    from conftest import App
    app = App(flavour, nobody_folder / "app")
    app.install()
    shutil.copy(flavour.launcher, app.folder)
    return app


@pytest.mark.linux
def test_an_existing_file_that_cannot_be_read_is_named_as_existing(folder_for_nobody, flavour, tmp_path):
    """The temporary file of the defaults cannot be made in a folder the user cannot write; the
    warning names the file that has the name, not that failure."""
    app = folder_for_nobody
    app.ini.write_bytes(b"-Xmx61m\n")
    app.ini.chmod(0)
    log = Path(tempfile.mkdtemp(dir=app.folder.parent)) / "fakejvm.log"
    log.parent.chmod(0o777)
    run = app.start(as_nobody([app.folder / flavour.launcher.name]), env={"FAKEJVM_LOG": str(log)})

    assert run.status == 0, run
    assert run.stderr == (b"TavlanPOS: TavlanPos.ini exists but cannot be read (Permission denied); "
                          b"starting with the default JVM options\n"), run
    assert app.log(log)[:len(init_record(DEFAULT_OPTIONS))] == init_record(DEFAULT_OPTIONS)


@pytest.mark.linux
def test_name_taken_by_a_link_to_nothing_is_left_alone(app, flavour):
    app.ini.symlink_to("elsewhere.ini")  # nothing to read, yet the name is taken
    app.install()
    run = app.run()

    assert run.status == 0, run
    assert one_line(run.stderr) and b"TavlanPos.ini exists but cannot be read" in run.stderr, run
    assert app.log()[:len(init_record(DEFAULT_OPTIONS))] == init_record(DEFAULT_OPTIONS)
    assert app.ini.is_symlink() and not (app.folder / "elsewhere.ini").exists()
    assert sorted(path.name for path in app.folder.iterdir()) == ["TavlanPos.ini", "fakejvm.log", "jre"]


def test_folder_not_writable_still_gets_the_default_options(app, tmp_path):
    app.install()
    log = tmp_path / "fakejvm.log"
    if subprocess.run(["chattr", "+i", app.folder], capture_output=True).returncode != 0:
        pytest.skip("this file system cannot make a folder immutable")
    try:
        run = app.run(env={"FAKEJVM_LOG": str(log)})
    finally:
        subprocess.run(["chattr", "-i", app.folder], check=True)

    assert run.status == 0, run
    assert one_line(run.stderr) and b"TavlanPos.ini cannot be created" in run.stderr, run
    assert not app.ini.exists()
    assert app.log(log)[:len(init_record(DEFAULT_OPTIONS))] == init_record(DEFAULT_OPTIONS)


@pytest.fixture
def small_disk(tmp_path):
    """A 64 KiB file system of the test's own, to be filled up."""
    mount_point = tmp_path / "disk"
    mount_point.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount_point],
                             capture_output=True)
    if mounted.returncode != 0:
        pytest.skip(f"a small file system cannot be mounted here ({mounted.stderr.decode().strip()}): "
                    "run as root where mount is permitted")
    yield mount_point
    # Lazily: a process that has just ended may still hold it for a moment (LeakSanitizer's helper).
    subprocess.run(["umount", "--lazy", mount_point], check=True)


def fill(folder):
    """Takes every byte left on the folder's file system."""
    filler = folder / "filler"
    with open(filler, "wb", buffering=0) as out:
        for size in (4096, 1):
            try:
                while True:
                    out.write(b"x" * size)
            except OSError:
                pass
    return filler


def test_full_disk_leaves_no_option_file_behind(flavour, small_disk, tmp_path):
    from conftest import App
    app = App(flavour, small_disk / "app")
    app.install(at=tmp_path)  # the runtime stays off the small disk, reached through a link
    (app.folder / "jre").symlink_to(tmp_path / "jre")
    log = tmp_path / "fakejvm.log"
    filler = fill(small_disk)
    run = app.run(env={"FAKEJVM_LOG": str(log)})

    assert run.status == 0, run
    assert one_line(run.stderr) and b"TavlanPos.ini cannot be created (" in run.stderr, run
    assert (b"(error 112)" if flavour.windows else b"(No space left on device)") in run.stderr, run
    assert app.log(log)[:len(init_record(DEFAULT_OPTIONS))] == init_record(DEFAULT_OPTIONS)
    assert [path.name for path in app.folder.iterdir()] == ["jre"]

    filler.unlink()
    run = app.run(env={"FAKEJVM_LOG": str(log)})
    assert (run.status, run.stderr) == (0, b""), run
    assert app.ini.read_bytes() == default_file(flavour)
    assert app.log(log)[:len(init_record(DEFAULT_OPTIONS))] == init_record(DEFAULT_OPTIONS)
    assert sorted(path.name for path in app.folder.iterdir()) == ["TavlanPos.ini", "jre"]


# The system calls that take the defaults from memory to the disk, in their order.
WRITING_CALLS = {"write": "write,writev,pwrite64", "flush": "fsync,fdatasync", "naming": "renameat2,link"}


@pytest.mark.linux
@pytest.mark.parametrize("step", WRITING_CALLS)
def test_start_killed_while_writing_the_defaults_leaves_no_partial_file(app, flavour, step):
    if not shutil.which("strace"):
        pytest.skip("strace is not installed (scripts/install-deps installs it)")
    app.install()
    calls = WRITING_CALLS[step]
    killed = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={calls}",
                             "-e", f"inject={calls}:signal=KILL:when=1", flavour.launcher],
                            cwd=app.folder, capture_output=True, timeout=60)

    assert killed.returncode == -signal.SIGKILL, killed
    assert not app.log_path.exists()
    assert not app.ini.exists() or app.ini.read_bytes() == default_file(flavour)
    run = app.run()
    assert (run.status, run.stdout) == (0, b"calisti"), run
    assert app.ini.read_bytes() == default_file(flavour)
    assert app.log()[:len(init_record(DEFAULT_OPTIONS))] == init_record(DEFAULT_OPTIONS)


def test_runtime_is_found_in_the_current_directory_not_beside_the_executable(app, flavour, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    launcher = shutil.copy(flavour.launcher, elsewhere)
    app.install("fakejvm_noexport", at=elsewhere)  # a decoy: loading it would fail
    app.install()
    run = app.run(launcher=launcher)

    assert (run.status, run.stdout) == (0, b"calisti"), run
    assert app.ini.exists() and not (elsewhere / "TavlanPos.ini").exists()


def test_folder_name_outside_the_ansi_code_page(flavour, tmp_path):
    from conftest import App
    app = App(flavour, tmp_path / "Kasa Çalışma ı")
    app.install()
    run = app.run()
    assert (run.status, run.stdout) == (0, b"calisti"), run


# A runtime that is no 64-bit Windows library, the system's error 193 in each case: (what, the
# library's bytes, what is said after "TAVLAN POS cannot start: ").
FOREIGN_RUNTIMES = [
    ("32-bit", lambda flavour: pe_for(0x014C, flavour.fake("fakejvm")),
     "jre\\bin\\server\\jvm.dll is a 32-bit library; TAVLAN POS needs a 64-bit Java runtime"),
    ("ARM64", lambda flavour: pe_for(0xAA64, flavour.fake("fakejvm")),
     "jre\\bin\\server\\jvm.dll is an ARM64 library; TAVLAN POS needs a Java runtime for x86-64"),
    ("a Linux library", lambda flavour: b"\x7fELF\x02\x01\x01" + bytes(4096),
     "the Java runtime {path} could not be loaded: Bad EXE format for {path}. (error 193)"),
]


@pytest.mark.windows
@pytest.mark.parametrize("library, said", [case[1:] for case in FOREIGN_RUNTIMES],
                         ids=[case[0] for case in FOREIGN_RUNTIMES])
def test_a_runtime_for_another_machine_is_named_so(app, flavour, library, said):
    app.install()
    (app.folder / flavour.jvm_path).write_bytes(library(flavour))
    path = "Z:" + windows_path(flavour, app.folder / flavour.jvm_path).decode()
    line = f"TAVLAN POS cannot start: {said.format(path=path)}"
    run = app.run()
    status, boxes = app.run_windowed()

    assert (run.status, run.stdout, text_lines(run.stderr).decode()) == (1, b"", line + "\n"), run
    assert status == 1 and len(boxes) == 1 and boxes[0][1] == "TAVLAN POS", boxes
    assert boxes[0][0] == line or (len(boxes[0][0]) > 250 and line.startswith(boxes[0][0])), boxes  # Wine's cut
    assert "%1" not in line and not app.log_path.exists()


@pytest.mark.windows
def test_a_long_word_keeps_the_box_within_the_screen(app, flavour, windows_display):
    """An exception whose message is one word of 5,000 characters (a SQL statement, base64)."""
    app.install()
    env = dict(windows_display, FAKEJVM="main=rambles")
    launcher = "Z:" + str(flavour.launcher.resolve()).replace("/", "\\")
    started = subprocess.Popen([flavour.wine, flavour.nohandles, launcher], cwd=app.folder, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        probed = subprocess.run([flavour.wine, flavour.probe, "box", "60"], env=env, capture_output=True, timeout=120)
        status = started.wait(timeout=60)
    finally:
        started.kill()
    assert probed.returncode == 0, probed
    box, screen, _, *text = probed.stdout.decode().replace("\r\n", "\n").split("\n")
    left, top, right, bottom = map(int, box.split()[1:])
    width, height = map(int, screen.split()[1:])

    assert status == 1
    assert 0 <= left and right <= width and 0 <= top and bottom <= height, (box, screen)
    assert text[0] == "TAVLAN POS stopped because of an error."
    assert max(len(word) for line in text for word in line.split()) <= 100, text


@pytest.mark.windows
def test_runtime_dependencies_are_found_in_jre_bin(app, flavour):
    app.install("fakejvm_dep")
    shutil.copy(flavour.fake("fakedep"), app.folder / "jre" / "bin")
    run = app.run()
    assert (run.status, run.stdout) == (0, b"calisti"), run
    assert app.log()[0] == "dependency 42"


# Wine traces the dialog that MessageBoxW builds; without a display it cannot open and returns.
MESSAGE_BOX_TRACE = {"WINEDEBUG": "+dialog"}
MESSAGE_BOX_BUILT = b"Using message box font"


@pytest.mark.windows
@pytest.mark.parametrize("stdout, shown", [(subprocess.PIPE, False), (subprocess.DEVNULL, True)])
def test_failure_goes_to_a_message_box_only_where_the_stream_is_unseen(app, flavour, stdout, shown):
    app.install()
    run = app.run(env=dict(MESSAGE_BOX_TRACE, FAKEJVM="class=missing"), stdout=stdout)
    assert run.status == 1, run
    assert (MESSAGE_BOX_BUILT in run.stderr) == shown, run


REFUSED = "TAVLAN POS cannot start: the Java VM could not be created (-6, JNI_EINVAL: invalid arguments)."


@pytest.mark.parametrize("ini, advice", [
    (b"--module-path=./jfx\n\n-Xmx60m\n", "Its options are the lines of TavlanPos.ini: line 2 is empty."),
    (b"-Xms30m \r\n\t-Xmx60m\r\n -Dx= \n", "Its options are the lines of TavlanPos.ini: line 1 ends with a "
     "blank; line 2 starts with a tab; line 3 starts with a blank and ends with a blank."),
    (b"\xef\xbb\xbf-Xms30m\n  \n", "Its options are the lines of TavlanPos.ini: line 1 starts with a "
     "byte-order mark; line 2 holds only blanks."),
    (b"-Xms30m\r\n-Xmx60m", "Its options are the lines of TavlanPos.ini."),
    (None, "It was given the default options from memory, as TavlanPos.ini could not be used."),
])
def test_refused_options_name_the_suspicious_lines(app, ini, advice):
    if ini is None:
        app.ini.mkdir()  # unreadable, so the defaults come from memory
    else:
        app.ini.write_bytes(ini)
    app.install()
    run = app.run(env={"FAKEJVM": "create=-6"})

    assert (run.status, run.stdout) == (1, b""), run
    assert run.stderr.replace(b"\r\n", b"\n").decode().endswith(f"{REFUSED} {advice}\n"), run
    if ini is not None:  # a diagnosis only: the lines still reach the JVM byte for byte
        lines = [line[:-1] if line.endswith(b"\r") else line for line in ini.split(b"\n")]
        lines = lines[:-1] if ini.endswith(b"\n") else lines
        assert app.log() == init_record(DEFAULT_OPTIONS[:1] + [as_logged(line) for line in lines])
        assert app.ini.read_bytes() == ini


@pytest.mark.parametrize("ini, findings", [case[1:] for case in INVISIBLE_MISTAKES],
                         ids=[case[0] for case in INVISIBLE_MISTAKES])
def test_refused_options_name_the_mistakes_no_editor_shows(app, ini, findings):
    app.ini.write_bytes(ini)
    app.install()
    run = app.run(env={"FAKEJVM": "create=-6"})

    assert (run.status, run.stdout) == (1, b""), run
    *before, last = text_lines(run.stderr).decode().splitlines(keepends=True)
    assert last == f"{REFUSED} Its options are the lines of TavlanPos.ini: {findings}.\n"
    # A Windows JVM reads its options in the code page, which may lack a letter of a UTF-8 file.
    assert all(" which the Java VM cannot get in its code page " in line for line in before), before
    assert app.ini.read_bytes() == ini


ENDED_IN_CREATION = "TAVLAN POS cannot start: the Java VM ended the process while it was being created."
FATAL = "TAVLAN POS stopped: the Java VM ended the process after a fatal error; its error report is "
FATAL_ERROR = FATAL + "hs_err_pid"
OPTIONS_ARE = "Its options are the lines of TavlanPos.ini."
UNRECOGNIZED = "Unrecognized VM option 'UseFooGC'\n"
HEAP_WORDS = ("Error occurred during initialization of VM\n"
              "Initial heap size set to a larger value than the maximum heap size\n")
CRASH_WORDS = "#\n# A fatal error has been detected by the Java Runtime Environment:\n"

# The double emulates HotSpot in each case: (what, FAKEJVM, option file, exit status, what the JVM
# says and on which stream, the launcher's line on standard error, the message box of a start with
# no standard handles: all of it, or parts of it where it is too long for Wine's trace).
JVM_SIDE = [
    ("refused with its words", "create=unrecognized", None, 1, (UNRECOGNIZED, 2),
     f"{REFUSED} {OPTIONS_ARE}", f"{REFUSED}\n\n{UNRECOGNIZED}\n{OPTIONS_ARE}"),
    ("refused with its words, an empty line", "create=unrecognized", b"-Xms30m\r\n\r\n", 1,
     (UNRECOGNIZED, 2), f"{REFUSED} Its options are the lines of TavlanPos.ini: line 2 is empty.",
     f"{REFUSED}\n\n{UNRECOGNIZED}\nIts options are the lines of TavlanPos.ini: line 2 is empty."),
    ("ended during its creation", "create=ends", None, 1, (HEAP_WORDS, 1),
     f"{ENDED_IN_CREATION} {OPTIONS_ARE}", f"{ENDED_IN_CREATION}\n\n{HEAP_WORDS}\n{OPTIONS_ARE}"),
    ("fatal error in main", "main=crashes", None, 1, (CRASH_WORDS, 1), FATAL_ERROR + "{pid}.log.",
     (FATAL_ERROR, f".log.\n\n{CRASH_WORDS}#\n#  EXCEPTION_ACCESS_VIOLATION")),
    ("System.exit(3)", "main=exits", None, 3, ("exiting\n", 1), None, None),
]
JVM_SIDE_IDS = [case[0] for case in JVM_SIDE]


NOT_RUNNING = "TAVLAN POS stopped because of an error."
NOT_RUN = "TAVLAN POS cannot start: the application in Brenmark.jar could not be run."
# The launcher under test has its console twin beside it, in dist/.
RUNTIME_REPORT = ("For the Java runtime's own report, run TavlanPOSc.exe from a command prompt in the "
                  "installation folder after closing this message.")


# (what, option file, FAKEJVM, runtime installed, exit status, the box's whole text or a part of it)
WINDOWED_STARTS = [
    ("normal start", None, "", True, 0, None),
    ("option file unreadable, defaults from memory", "folder", "", True, 0, None),
    # The launcher's sentence, the status texts, the exception and how to get the JVM's words, as far
    # as Wine's trace shows them.
    ("class missing", None, "class=missing", True, 1,
     (f"{NOT_RUN}\n\nUnable to find the requested class\nmain method not found\n\n"
      "java.lang.NoClassDefFoundError: TavlanPOS\nCaused by: java.lang.ClassNotFoundException: TavlanPOS\n\n",)),
    ("main missing", None, "main=missing", True, 1, f"{NOT_RUN}\n\nmain method not found\n\n{RUNTIME_REPORT}"),
    ("main throws with a cause", None, "main=throws", True, 1,
     f"{NOT_RUNNING}\n\njava.lang.IllegalStateException: the till is closed\n"
     "Caused by: java.io.IOException: Kasa açılamadı"),
    ("the exception cannot be described", None, "main=throws,toString=throws", True, 1, NOT_RUNNING),
    ("no runtime", None, "", False, 1, ("TAVLAN POS cannot start: the Java runtime ", "(error 126)")),
    ("refused, empty line", b"--module-path=./jfx\r\n\r\n-Xmx60m\r\n", "create=-6", True, 1,
     (f"{REFUSED} Its options are the lines of TavlanPos.ini: line 2 is empty.\n\n{RUNTIME_REPORT}",)),
    ("refused, trailing blank", b"--module-path=./jfx\r\n-Xms30m\r\n-Xmx60m \r\n", "create=-6", True, 1,
     (f"{REFUSED} Its options are the lines of TavlanPos.ini: line 3 ends with a blank.\n\n",)),
    ("refused, byte-order mark", b"\xef\xbb\xbf--module-path=./jfx\r\n", "create=-6", True, 1,
     (f"{REFUSED} Its options are the lines of TavlanPos.ini: line 1 starts with a byte-order mark.\n\n",)),
    ("refused, saved as Unicode", "-Xms30m\r\n".encode("utf-16"), "create=-6", True, 1,
     (f"{REFUSED} Its options are the lines of TavlanPos.ini: {UTF16}line 1 is in UTF-16",)),
    ("refused, clean file", b"--module-path=./jfx\r\n-Xms30m\r\n-Xmx60m\r\n", "create=-6", True, 1,
     f"{REFUSED} Its options are the lines of TavlanPos.ini.\n\n{RUNTIME_REPORT}"),
    ("fatal error, the report in the temporary folder", None, "main=crashes,report=temp", True, 1,
     (f"{FATAL}C:\\", "\\Temp\\hs_err_pid", f".log.\n\n{CRASH_WORDS}")),
] + [(what, ini, mode, True, status, shown) for what, mode, ini, status, _, _, shown in JVM_SIDE]


@pytest.mark.windows
@pytest.mark.parametrize("ini, mode, runtime, status, shown", [case[1:] for case in WINDOWED_STARTS],
                         ids=[case[0] for case in WINDOWED_STARTS])
def test_windowed_start_shows_one_box_for_a_failure(app, flavour, ini, mode, runtime, status, shown):
    if ini == "folder":
        app.ini.mkdir()
    elif ini:
        app.ini.write_bytes(ini)
    if runtime:
        app.install()
    run_status, boxes = app.run_windowed(env={"FAKEJVM": mode})

    assert run_status == status, boxes
    if shown is None:
        assert boxes == []
        return
    assert len(boxes) == 1, boxes
    text, title = boxes[0]
    assert title == "TAVLAN POS"
    if isinstance(shown, tuple):  # parts of it, each in what Wine's trace shows
        assert all(part in text for part in shown), text
    else:
        assert text == shown
    report = re.search(r"its error report is (.*?hs_err_pid\d+\.log)\.", text)
    if report:  # a fatal error's report, named only where the JVM wrote it
        assert (app.folder / host_path(flavour, report[1])).exists(), text
        (app.folder / host_path(flavour, report[1])).unlink()
    if runtime:
        assert not [line for line in app.log() if line.startswith(("TRAP", "unreleased"))], app.log()


@pytest.mark.windows
def test_windowed_start_cuts_a_very_long_message(app, flavour):
    app.install()
    status, boxes = app.run_windowed(env={"FAKEJVM": "main=rambles"})

    # Wine's trace ends long before the cut; the cut itself is checked against the real JVM.
    assert status == 1 and len(boxes) == 1, boxes
    assert boxes[0][0].startswith(f"{NOT_RUNNING}\n\njava.lang.RuntimeException: xxx"), boxes
    assert not [line for line in app.log() if line.startswith(("TRAP", "unreleased"))], app.log()




# Wine's own complaint, now and then, of a thread it ends with the process: not the launcher's.
WINE_CLIENT_ERROR = re.compile(rb"^wine client error:[^\n]*\n", re.M)


def text_lines(data):
    return WINE_CLIENT_ERROR.sub(b"", data.replace(b"\r\n", b"\n"))


@pytest.mark.parametrize("mode, ini, status, said, line, shown", [case[1:] for case in JVM_SIDE], ids=JVM_SIDE_IDS)
def test_an_end_the_jvm_decides_comes_with_one_line_after_its_words(app, flavour, tmp_path, mode, ini, status,
                                                                       said, line, shown):
    if ini:
        app.ini.write_bytes(ini)
    app.install()
    with open(tmp_path / "stdout", "w+b") as stdout:
        run = app.run(env={"FAKEJVM": mode, "WINEDEBUG": "+relay"}, stdout=stdout)
        stdout.seek(0)
        written = {1: text_lines(stdout.read())}
    boxes, stderr = split_relay_trace(run.stderr) if flavour.windows else ([], run.stderr)
    written[2] = text_lines(stderr)

    assert (run.status, boxes) == (status, []), run
    words, stream = said
    assert written[stream].count(words.encode()) == 1, written  # the JVM's words, once
    if line is None:  # the application decided
        assert written[2] == b"", written
        return
    if "{pid}" in line:  # a fatal error: the report that the JVM wrote is named
        pid = re.search(rb"pid=(\d+)", written[1])[1].decode()
        assert (app.folder / f"hs_err_pid{pid}.log").exists()
        line = line.format(pid=pid)
    assert written[2] == (words.encode() if stream == 2 else b"") + line.encode() + b"\n", written


def host_path(flavour, path):
    """A path that the launcher named, on this machine: Wine's drives C and Z are folders here."""
    if not flavour.windows or re.match(r"^[^\\:]+$", path):
        return Path(path)
    drive, rest = path[0].upper(), path[3:].replace("\\", "/")
    return Path("/" + rest) if drive == "Z" else Path(os.environ["WINEPREFIX"]) / "drive_c" / rest


# Where the JVM saves its error report, in HotSpot's order: (what, option file, FAKEJVM, the file
# named, with {pid} and {temp} for the temporary folder).
ERROR_REPORTS = [
    ("-XX:ErrorFile= with %p and %%, the last one counts", b"-XX:ErrorFile=first.log\n-XX:ErrorFile=till-%p-%%.log\n",
     "main=crashes", "till-{pid}-%.log"),
    ("-XX:ErrorFile= in a folder that does not exist", b"-XX:ErrorFile=no/such/folder/till.log\n", "main=crashes",
     "hs_err_pid{pid}.log"),
    ("the working folder takes none", None, "main=crashes,report=temp", "{temp}hs_err_pid{pid}.log"),
]


@pytest.mark.parametrize("ini, mode, named", [case[1:] for case in ERROR_REPORTS], ids=[c[0] for c in ERROR_REPORTS])
def test_a_fatal_error_names_the_report_where_the_jvm_saved_it(app, flavour, tmp_path, ini, mode, named):
    if ini:
        app.ini.write_bytes(ini)
    app.install()
    with open(tmp_path / "stdout", "w+b") as stdout:
        run = app.run(env={"FAKEJVM": mode}, stdout=stdout)
        stdout.seek(0)
        said = stdout.read().decode()
    saved_as = re.search(r"saved as:\r?\n# (.*?)\r?\n", said)[1]
    pid = re.search(r"pid=(\d+)", said)[1]
    try:
        assert run.status == 1, run
        temp = saved_as[:-len(f"hs_err_pid{pid}.log")] if "{temp}" in named else ""
        assert os.path.isabs(temp) or (flavour.windows and re.match(r"[A-Z]:\\", temp)) or not temp, temp
        assert saved_as == named.format(pid=pid, temp=temp)
        assert text_lines(run.stderr).decode() == f"{FATAL}{saved_as}.\n"
    finally:
        (app.folder / host_path(flavour, saved_as)).unlink()


# A start outside the application folder: (what, a runtime in the launcher's own folder, windowed).
STARTED_ELSEWHERE = [
    ("the launcher's folder holds the runtime", True, False),
    ("the launcher's folder holds the runtime, windowed", True, True),
    ("the launcher's folder holds no runtime", False, False),
    ("the launcher's folder holds no runtime, windowed", False, True),
]


@pytest.mark.parametrize("beside, windowed", [
    pytest.param(*case[1:], id=case[0], marks=[pytest.mark.windows] if case[2] else []) for case in STARTED_ELSEWHERE])
def test_start_outside_the_folder_names_the_launchers_folder(flavour, tmp_path, beside, windowed):
    from conftest import App
    installed = App(flavour, tmp_path / "TAVLAN POS")
    launcher = Path(shutil.copy(flavour.launcher, installed.folder))
    if beside:
        installed.install()
    elsewhere = App(flavour, tmp_path / "System32")
    if windowed:
        windows_launcher = "Z:" + str(launcher).replace("/", "\\")
        run = elsewhere.start([flavour.wine, flavour.nohandles, windows_launcher], {"WINEDEBUG": "+relay"},
                              subprocess.DEVNULL)
        boxes, _ = split_relay_trace(run.stderr)
        assert len(boxes) == 1, boxes
        said = boxes[0][0]
    else:
        run = elsewhere.run(launcher=launcher)
        said = run.stderr.decode()
    folder = ("Z:" if flavour.windows else "") + windows_path(flavour, installed.folder).decode()

    assert run.status == 1, run
    assert windows_path(flavour, elsewhere.folder / flavour.jvm_path).decode() in said
    advice = (f"The launcher is in {folder}, beside its Java runtime: start it with that folder as its working "
              "folder (a shortcut's \"Start in\").")
    if beside:  # all of it on standard error; in the box, as far as Wine's trace shows it
        shown = said.rstrip("\r\n").split(". The launcher is in ", 1)
        assert len(shown) == 2 and advice.startswith("The launcher is in " + shown[1]), said
        assert windowed or said.replace("\r\n", "\n").endswith(f". {advice}\n"), said
    else:
        assert "The launcher is in" not in said, said
    assert list(elsewhere.folder.iterdir()) == []  # no option file left where no runtime is


def megabyte():
    lines = []
    size = 0
    while size < 1024 * 1024:
        lines.append(f"line {len(lines)} of what a till says\n".encode())
        size += len(lines[-1])
    return b"".join(lines)[:1024 * 1024]


def test_a_megabyte_on_each_stream_neither_hangs_nor_is_lost(app, flavour, tmp_path):
    app.install()
    with open(tmp_path / "stdout", "w+b") as stdout:
        run = app.run(env={"FAKEJVM": "main=floods"}, stdout=stdout, timeout=60)
        stdout.seek(0)
        written = text_lines(stdout.read())
    assert run.status == 0, run.status
    assert written == megabyte() + b"calisti"
    assert text_lines(run.stderr) == megabyte()
    if flavour.windows:  # where nobody sees the streams, the launcher drains them
        assert app.run_windowed(env={"FAKEJVM": "main=floods"}, timeout=60) == (0, [])


# Hindi has no ANSI code page of its own: Wine gives it UTF-8 (65001), as Windows' "Use Unicode
# UTF-8 for worldwide language support" does.
LOCALES = {"Turkish": "tr_TR.UTF-8", "English": "en_US.UTF-8", "UTF-8": "hi_IN.UTF-8"}
EMPTY_SECOND_LINE = b"--module-path=./jfx\r\n\r\n-Xmx60m\r\n"
TR_CANNOT_START = "TAVLAN POS başlatılamıyor: "
TR_NOT_RUN = f"{TR_CANNOT_START}Brenmark.jar içindeki uygulama çalıştırılamadı."
TR_REFUSED = f"{TR_CANNOT_START}Java sanal makinesi oluşturulamadı (-6, JNI_EINVAL: geçersiz bağımsız değişkenler)."

# (language, case, FAKEJVM, option file, runtime installed, the box's whole text, or parts of it
# where it is longer than Wine's trace of it).
SPOKEN = [
    ("Turkish", "main throws", "main=throws", None, True,
     "TAVLAN POS bir hata nedeniyle durdu.\n\njava.lang.IllegalStateException: the till is closed\n"
     "Caused by: java.io.IOException: Kasa açılamadı"),
    ("English", "main throws", "main=throws", None, True,
     f"{NOT_RUNNING}\n\njava.lang.IllegalStateException: the till is closed\n"
     "Caused by: java.io.IOException: Kasa açılamadı"),
    ("Turkish", "no runtime", "", None, False, (f"{TR_CANNOT_START}Java çalışma ortamı ", "(error 126)")),
    ("English", "no runtime", "", None, False, ("TAVLAN POS cannot start: the Java runtime ", "(error 126)")),
    ("Turkish", "refused, empty line", "create=-6", EMPTY_SECOND_LINE, True,
     (f"{TR_REFUSED} Seçenekleri TavlanPos.ini dosyasının satırlarıdır: 2. satır boş.\n\nJava ",)),
    ("English", "refused, empty line", "create=-6", EMPTY_SECOND_LINE, True,
     f"{REFUSED} Its options are the lines of TavlanPos.ini: line 2 is empty.\n\n{RUNTIME_REPORT}"),
    ("Turkish", "class missing", "class=missing", None, True,
     (f"{TR_NOT_RUN}\n\nİstenen sınıf bulunamadı\nmain metodu bulunamadı\n\n"
      "java.lang.NoClassDefFoundError: TavlanPOS\n",)),
    ("Turkish", "main missing", "main=missing", None, True,
     (f"{TR_NOT_RUN}\n\nmain metodu bulunamadı\n\nJava çalışma ortamının kendi raporu için",)),
    ("Turkish", "refused with its words", "create=unrecognized", None, True,
     f"{TR_REFUSED}\n\n{UNRECOGNIZED}\nSeçenekleri TavlanPos.ini dosyasının satırlarıdır."),
    ("Turkish", "ended during its creation", "create=ends", None, True,
     (f"{TR_CANNOT_START}Java sanal makinesi oluşturulurken işlemi sonlandırdı.\n\n{HEAP_WORDS}",)),
    ("Turkish", "fatal error in main", "main=crashes", None, True,
     ("TAVLAN POS durdu: Java sanal makinesi ölümcül bir hatadan sonra işlemi sonlandırdı; hata raporu hs_err_pid",
      f".log dosyasında.\n\n{CRASH_WORDS}")),
]


@pytest.mark.windows
@pytest.mark.parametrize("language, mode, ini, runtime, shown", [(case[0],) + case[2:] for case in SPOKEN],
                         ids=[f"{case[0]}, {case[1]}" for case in SPOKEN])
def test_the_box_speaks_the_users_language(app, flavour, language, mode, ini, runtime, shown):
    lay_out(app, ini, runtime)
    status, boxes = app.run_windowed(env={"FAKEJVM": mode, "WINE_LOCALE": LOCALES[language]})

    assert status == 1 and len(boxes) == 1, boxes
    text, title = boxes[0]
    assert title == "TAVLAN POS"
    if isinstance(shown, tuple):
        assert all(part in text for part in shown), text
    else:
        assert text == shown


@pytest.mark.windows
def test_standard_error_stays_english_in_a_turkish_console(app, flavour):
    app.ini.write_bytes(EMPTY_SECOND_LINE)
    app.install()
    run = app.run(env={"FAKEJVM": "create=-6", "WINE_LOCALE": LOCALES["Turkish"], "WINEDEBUG": "+relay"})
    boxes, stderr = split_relay_trace(run.stderr)

    assert (run.status, boxes) == (1, []), run
    assert text_lines(stderr) == f"{REFUSED} Its options are the lines of TavlanPos.ini: line 2 is empty.\n".encode()


SESSION_MANAGER = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager"
UPDATE_WAITS = ("TAVLAN POS cannot start: an update of TAVLAN POS waits for Windows to restart. Restart Windows, "
                "then start TAVLAN POS again.\n")


@pytest.mark.windows
# Wine gives a Unix parent the status's low byte alone.
@pytest.mark.parametrize("where, status, said", [("in the folder", 3010 % 256, UPDATE_WAITS), ("elsewhere", 0, "")])
def test_a_replacement_pending_at_restart_keeps_the_till_from_its_half_updated_folder(app, flavour, tmp_path, where,
                                                                                      status, said):
    """An installer that could not replace a file the till held has Windows replace it at the next boot."""
    app.install()
    folder = app.folder if where == "in the folder" else tmp_path / "elsewhere"
    folder.mkdir(exist_ok=True)
    (folder / "Brenmark.jar.new").touch()
    named = ["Z:" + str(folder / name).replace("/", "\\") for name in ("Brenmark.jar.new", "Brenmark.jar")]
    subprocess.run([flavour.wine, flavour.probe, "pending", *named], check=True, timeout=60)
    try:
        run = app.run(env={"FAKEJVM": ""})
    finally:
        subprocess.run([flavour.wine, "reg", "delete", SESSION_MANAGER, "/v", "PendingFileRenameOperations", "/f"],
                       capture_output=True, timeout=60)

    assert run.status == status, run
    assert run.stderr.replace(b"\r\n", b"\n").decode() == said
    assert app.log_path.exists() == (status == 0)


# (what, the option file, the user's language, the line as the double got it, standard error)
CODE_PAGE = [
    ("UTF-8, Turkish", "-Dsube=Kadıköy Şubesi\n".encode(), "Turkish", r"-Dsube=Kad\xfdk\xf6y \xdeubesi", ""),
    ("ANSI, Turkish", b"-Dsube=Kad\xfdk\xf6y \xdeubesi\n", "Turkish", r"-Dsube=Kad\xfdk\xf6y \xdeubesi", ""),
    ("UTF-8, a letter the English code page lacks", "-Xmx60m\n-Dkasa=Dağ\n".encode(), "English", r"-Dkasa=Da?",
     "TavlanPOS: TavlanPos.ini line 2 holds ğ (U+011F), which the Java VM cannot get in its code page 1252; "
     "it gets ? instead\n"),
    ("UTF-8, a Windows whose code page is UTF-8", "-Dsube=Kadıköy Şubesi\n".encode(), "UTF-8",
     r"-Dsube=Kad\xc4\xb1k\xc3\xb6y \xc5\x9eubesi", ""),
]


@pytest.mark.windows
@pytest.mark.parametrize("ini, language, got, said", [case[1:] for case in CODE_PAGE], ids=[case[0] for case in CODE_PAGE])
def test_an_option_value_reaches_the_jvm_in_its_code_page(app, ini, language, got, said):
    """HotSpot makes each system property's String in the ANSI code page, which Notepad's UTF-8 is not."""
    app.install()
    app.ini.write_bytes(ini)
    run = app.run(env={"FAKEJVM": "", "WINE_LOCALE": LOCALES[language]})

    assert (run.status, run.stdout) == (0, b"calisti"), run
    assert f"option {got}" in app.log()
    assert run.stderr.replace(b"\r\n", b"\n").decode() == said


ERROR_TYPE = 0x0001
SEVERITY_ERROR = 0xC0000000

# Every failed start writes one event in the Application log, in English whatever the box's
# language: (what, FAKEJVM, option file, runtime installed, locale, its ID, the start of its text
# as Wine's trace shows it) and no event for a start that did not fail.
EVENTS = [
    ("no runtime", "", None, False, "C.UTF-8", 1, "TAVLAN POS cannot start: the Java runtime "),
    ("refused, with the JVM's words", "create=unrecognized", EMPTY_SECOND_LINE, True, "C.UTF-8", 2, REFUSED),
    ("ended during its creation", "create=ends", None, True, "C.UTF-8", 2, ENDED_IN_CREATION),
    ("fatal error", "main=crashes", None, True, "C.UTF-8", 4, FATAL_ERROR),
    ("class missing", "class=missing", None, True, "C.UTF-8", 3,
     f"{NOT_RUN}\n\nUnable to find the requested class\nmain method not found\n\n"
     "java.lang.NoClassDefFoundError: TavlanPOS\nCaused by: java.lang.ClassNotFoundException: TavlanPOS"),
    ("main throws", "main=throws", None, True, "C.UTF-8", 3,
     f"{NOT_RUNNING}\n\njava.lang.IllegalStateException: the till is closed\n"
     "Caused by: java.io.IOException: Kasa açılamadı"),
    ("main throws, Turkish user", "main=throws", None, True, "tr_TR.UTF-8", 3, f"{NOT_RUNNING}\n\n"),
    ("normal run", "", None, True, "C.UTF-8", None, None),
    ("System.exit(3)", "main=exits", None, True, "C.UTF-8", None, None),
]


@pytest.mark.windows
@pytest.mark.parametrize("windowed", [False, True], ids=["streams seen", "windowed"])
@pytest.mark.parametrize("mode, ini, runtime, locale, event_id, text", [case[1:] for case in EVENTS],
                         ids=[case[0] for case in EVENTS])
def test_a_failed_start_writes_one_event(app, flavour, tmp_path, windowed, mode, ini, runtime, locale, event_id,
                                         text):
    lay_out(app, ini, runtime)
    env = {"FAKEJVM": mode, "WINE_LOCALE": locale}
    if windowed:
        run = app.start_windowed(env, trace=f"+relay,{EVENT_LOG_TRACE}")
    else:
        with open(tmp_path / "stdout", "w+b") as stdout:
            run = app.run(env=dict(env, WINEDEBUG=EVENT_LOG_TRACE), stdout=stdout)
    written = events(run.stderr)

    if event_id is None:
        assert written == [], run
        return
    assert len(written) == 1, run
    source, kind, full_id, strings = written[0]
    assert (source, kind, full_id) == ("TAVLAN POS", ERROR_TYPE, SEVERITY_ERROR | event_id)
    # Lines end in CR LF, as Event Viewer and wevtutil show them.
    logged = strings[0]
    assert len(strings) == 1 and logged.startswith(text.replace("\n", "\r\n")), strings
    assert "\n" not in logged.replace("\r\n", ""), strings
    if windowed and event_id in (2, 4):  # the JVM's words, captured, follow the sentence as in the box
        assert "\r\n\r\n" in logged[len(text):], strings


VENDOR = "TavlanPos.vendor.ini"

# (what, the vendor's file, the shop's file or None, the options the JVM gets after the class path)
TWO_FILES = [
    ("both: the vendor's lines, then the shop's", b"-Xmx60m\r\n-Dtavlan.v=2\r\n", b"-Xmx512m\r\n",
     ["-Xmx60m", "-Dtavlan.v=2", "-Xmx512m"]),
    ("the vendor's alone: no TavlanPos.ini is written", b"--module-path=./jfx\n-Xmx60m\n", None,
     ["--module-path=./jfx", "-Xmx60m"]),
    ("an empty vendor's file", b"", b"-Xmx512m", ["-Xmx512m"]),
]


@pytest.mark.parametrize("vendor, shop, options", [case[1:] for case in TWO_FILES], ids=[case[0] for case in TWO_FILES])
def test_the_vendors_options_come_before_the_shops(app, vendor, shop, options):
    (app.folder / VENDOR).write_bytes(vendor)
    if shop is not None:
        app.ini.write_bytes(shop)
    app.install()
    run = app.run()

    assert (run.status, run.stderr) == (0, b""), run
    assert app.log()[:len(init_record(DEFAULT_OPTIONS[:1] + options))] == init_record(DEFAULT_OPTIONS[:1] + options)
    assert (app.ini.read_bytes() if app.ini.exists() else None) == shop
    assert (app.folder / VENDOR).read_bytes() == vendor


def test_a_refused_option_names_its_file_and_line(app):
    (app.folder / VENDOR).write_bytes(b"-Xms30m\r\n-Xmx60m \r\n")
    app.ini.write_bytes(b"-Dshop=1\r\n\r\n")
    app.install()
    run = app.run(env={"FAKEJVM": "create=unrecognized"})

    assert (run.status, run.stdout) == (1, b""), run
    assert text_lines(run.stderr).decode().endswith(
        f"{REFUSED} Its options are the lines of TavlanPos.vendor.ini and TavlanPos.ini: "
        "TavlanPos.vendor.ini line 2 ends with a blank; TavlanPos.ini line 2 is empty.\n"), run


def test_a_vendors_file_that_cannot_be_read_is_a_failed_start(app):
    (app.folder / VENDOR).mkdir()
    app.install()
    run = app.run()

    assert (run.status, run.stdout) == (1, b""), run
    assert text_lines(run.stderr) == b"TAVLAN POS cannot start: TavlanPos.vendor.ini cannot be read (Is a directory)\n"
    assert not app.log_path.exists() and not app.ini.exists()


def options_given(app, name):
    return [line.replace("\\x5c", "\\") for line in app.log() if line.startswith(f"option -XX:{name}=")]


@pytest.mark.windows
def test_the_class_data_cache_under_localappdata_is_made_renamed_and_used(app, cache_folder):
    """The double writes the archive, read-only as HotSpot makes it, where the JVM is told to; the
    launcher renames it once the JVM has ended, and the next start maps it."""
    cache, windows_cache = cache_folder
    runtime_with_its_archive(app)

    first = app.run(env={"FAKEJVM": ""})
    assert (first.status, first.stderr) == (0, b""), first
    [made] = options_given(app, "ArchiveClassesAtExit")
    folder, name = made.split("=", 1)[1].rsplit("\\", 1)
    assert folder == windows_cache and name.endswith(".making"), made
    key = name.split(".")[0]
    assert cache_files(cache) == [key + ".jsa"]

    second = app.run(env={"FAKEJVM": ""})
    assert (second.status, second.stderr) == (0, b""), second
    assert options_given(app, "SharedArchiveFile") == [f"option -XX:SharedArchiveFile={folder}\\{key}.jsa"]
    assert options_given(app, "ArchiveClassesAtExit") == []


@pytest.mark.windows
def test_on_java_25_the_java_program_makes_an_aot_cache_from_what_the_jvm_recorded(app, cache_folder):
    """The java program gets the JVM's options through the environment, secrets and all, and its
    streams go nowhere; the JVM's own output is muted while it records."""
    cache, windows_cache = cache_folder
    runtime_of_java_25(app)
    env = {"FAKEJVM": "", "JAVA_TOOL_OPTIONS": "-Dfrom.environment=1", "JDK_JAVA_OPTIONS": "-Dfor.java.only=1"}

    first = run_settled(app, env, cache)
    assert (first.status, first.stderr) == (0, b""), first
    assert b"s3cret" not in first.stdout and b"AOT" not in first.stdout, first
    [configuration] = options_given(app, "AOTConfiguration")
    name = configuration.split("=", 1)[1].removeprefix(windows_cache + "\\")
    key, pid, suffix = name.split(".")
    assert suffix == "making" and "option -XX:AOTMode=record" in app.log() and "option -XX:-DisplayVMOutput" in app.log()
    [command, tool_options, java_options, *streams] = java_log(app)[:5]
    assert command == 'command "jre\\bin\\java.exe"'
    cache_options = (f'-XX:AOTMode=create "-XX:AOTConfiguration={windows_cache}\\{key}.{pid}.making" '
                     f'"-XX:AOTCache={windows_cache}\\{key}.{pid}.aot.making"')
    assert tool_options.startswith("JAVA_TOOL_OPTIONS=-Dfrom.environment=1 -Djava.class.path="), tool_options
    assert tool_options.endswith(' -Xmx60m -Dtavlan.classDataCache=true "-Ddb.password=s3cret kasa" '
                                 + cache_options), tool_options
    assert (java_options, streams) == ("JDK_JAVA_OPTIONS=(none)", ["stdout nul 1", "stderr nul 1"])
    assert cache_files(cache) == [key + ".aot"]

    second = run_settled(app, env, cache)
    assert (second.status, second.stderr) == (0, b""), second
    assert options_given(app, "AOTCache") == [f"option -XX:AOTCache={windows_cache}\\{key}.aot"]
    assert options_given(app, "AOTConfiguration") == [] and len(java_log(app)) == 6  # made once


@pytest.mark.windows
def test_on_java_25_the_till_has_ended_while_its_aot_cache_is_made(app, cache_folder):
    """A process of the launcher's own makes it: no window of the till's waits for the making."""
    cache, _ = cache_folder
    runtime_of_java_25(app)
    run = app.run(env={"FAKEJVM": "", "FAKEJAVA": "waits"})

    assert (run.status, run.stderr) == (0, b""), run
    assert wait_until(lambda: "waits" in java_log(app)), "the making never began"
    (app.folder / "release").touch()
    assert wait_until(lambda: [name for name in cache_files(cache) if name.endswith(".aot")], 30), cache_files(cache)


@pytest.mark.windows
def test_the_java_program_gets_the_options_in_the_code_page_the_jvm_got_them_in(app, cache_folder):
    """A Turkish Windows (1254) and a TavlanPos.ini that Notepad saved in UTF-8: the program that
    makes the cache reads its variable in the ANSI code page, as the JVM read its options."""
    cache, _ = cache_folder
    runtime_of_java_25(app)
    app.ini.write_bytes("-Xmx60m\r\n-Dtavlan.classDataCache=true\r\n-Dsube=Kadıköy\r\n".encode())

    run = run_settled(app, {"FAKEJVM": "", "WINE_LOCALE": "tr_TR.UTF-8"}, cache)
    assert (run.status, run.stderr) == (0, b""), run
    assert "option -Dsube=Kad\\xfdk\\xf6y" in app.log()
    [tool_options] = [line for line in (app.folder / "java.log").read_bytes().splitlines()
                      if line.startswith(b"JAVA_TOOL_OPTIONS=")]
    assert b" -Dsube=Kad\xfdk\xf6y " in tool_options, tool_options


@pytest.mark.windows
def test_an_aot_cache_that_cannot_be_made_leaves_its_key_to_a_dynamic_archive(app, cache_folder):
    cache, _ = cache_folder
    runtime_of_java_25(app)

    first = run_settled(app, {"FAKEJVM": "", "FAKEJAVA": "fails"}, cache)
    assert (first.status, first.stderr) == (0, b""), first
    [key] = [name.removesuffix(".noaot") for name in cache_files(cache)]
    second = run_settled(app, {"FAKEJVM": "", "FAKEJAVA": "fails"}, cache)
    assert (second.status, second.stderr) == (0, b""), second
    assert options_given(app, "AOTConfiguration") == [] and len(options_given(app, "ArchiveClassesAtExit")) == 1
    assert cache_files(cache) == [key + ".jsa", key + ".noaot"]


@pytest.mark.windows
def test_a_cache_folder_that_cannot_be_made_changes_nothing_but_the_cache(app, cache_folder):
    cache, windows_cache = cache_folder
    runtime_with_its_archive(app)
    cache.parent.mkdir(parents=True, exist_ok=True)
    cache.write_bytes(b"a file where the folder should be")
    run = app.run(env={"FAKEJVM": ""})

    assert run.status == 0, run
    assert run.stderr == f"TavlanPOS: no class-data cache: its folder {windows_cache} cannot be written\r\n".encode(), run
    assert options_given(app, "ArchiveClassesAtExit") == []
