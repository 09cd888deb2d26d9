"""A locked-down till: Shell Launcher's configuration that scripts/shell-launcher writes, checked
against Microsoft's schema and the reference's table, and its command run as Shell Launcher runs
it; the launcher asking Shell Launcher and the write filter where they may be there, and only then.
Wine has neither: its WMI answers nothing for their namespace, so a start goes on as without them."""
import os
import re
import shlex
import subprocess
import sys
import time
from pathlib import Path

import pytest
from conftest import App, wait_until

PROJECT = Path(__file__).resolve().parents[2]
SCHEMA = PROJECT / "tests" / "kiosk" / "shell-launcher.xsd"
NAMESPACE = "{http://schemas.microsoft.com/ShellLauncher/2018/Configuration}"
WESL_ACTIONS = {"RestartShell": 0, "RestartDevice": 1, "ShutdownDevice": 2, "DoNothing": 3}
# Wine's trace of WMI's client library: every namespace a program connects to.
CONNECT = re.compile(rb'wbem_locator_ConnectServer [0-9A-Fa-f]+, L"([^"]*)"')
EMBEDDED = b"ROOT\\\\StandardCimv2\\\\embedded"


def shell_launcher(out, account, *args):
    subprocess.run([sys.executable, PROJECT / "scripts" / "shell-launcher", "--account", account, *args, out],
                   check=True, capture_output=True)
    return (out / "TavlanPOS.shell-launcher.xml"), (out / "TavlanPOS.shell-launcher.ps1")


def reference_table():
    """The reference's table of Shell Launcher's action for each status: {status: action}, with
    None for "any other"."""
    text = (PROJECT / "docs" / "reference.md").read_text()
    section = text.split("### Under Shell Launcher", 1)[1].split("\n## ", 1)[0]
    rows = re.findall(r"^\| (\d+|any other) \| (\w+) \|", section, re.MULTILINE)
    return {None if status == "any other" else int(status): action for status, action in rows}


def configured(xml):
    from lxml import etree
    document = etree.parse(str(xml))
    schema = etree.XMLSchema(etree.parse(str(SCHEMA)))
    assert schema.validate(document), schema.error_log
    shell = document.find(f"{NAMESPACE}Profiles/{NAMESPACE}Profile/{NAMESPACE}Shell")
    actions = {int(code.get("ReturnCode")): code.get("Action") for code in shell.iter(f"{NAMESPACE}ReturnCodeAction")}
    actions[None] = shell.find(f"{NAMESPACE}DefaultAction").get("Action")
    account = document.find(f"{NAMESPACE}Configs/{NAMESPACE}Config/{NAMESPACE}Account").get("Name")
    return shell.get("Shell"), actions, account


def powershell_literal(script, name):
    """The text of `$name = '...'` in the script, its doubled quotes undone."""
    match = re.search(rf"^\${name} = '((?:[^']|'')*)'\r$", script, re.MULTILINE)
    return match[1].replace("''", "'")


@pytest.mark.parametrize("account", ["kasa", "MAĞAZA\\Kasiyer'ler & <Şef>"], ids=["plain", "quotes and markup"])
def test_the_configuration_is_microsofts_schema_with_the_references_table(tmp_path, account):
    xml, ps1 = shell_launcher(tmp_path, account)

    shell, actions, named = configured(xml)
    assert actions == reference_table()
    assert named == account
    script = ps1.read_bytes().decode("utf-8-sig")
    assert powershell_literal(script, "account") == account
    assert powershell_literal(script, "shell") == shell
    codes = re.search(r"^\$codes = \[int\[\]\]@\(([^)]*)\)", script, re.MULTILINE)[1]
    numbers = re.search(r"^\$actions = \[int\[\]\]@\(([^)]*)\)", script, re.MULTILINE)[1]
    default = re.search(r"SetCustomShell\(\$sid, \$shell, \$codes, \$actions, (\d)\)", script)[1]
    wesl = dict(zip(map(int, codes.split(", ")), map(int, numbers.split(", "))))
    assert wesl == {status: WESL_ACTIONS[action] for status, action in actions.items() if status is not None}
    assert int(default) == WESL_ACTIONS[actions[None]]


def test_an_installation_folder_that_is_no_full_windows_path_is_refused(tmp_path):
    for folder in ["TAVLAN POS", 'C:\\TAVLAN" & calc & "']:
        refused = subprocess.run([sys.executable, PROJECT / "scripts" / "shell-launcher", "--account", "kasa",
                                  "--install-dir", folder, tmp_path], capture_output=True, text=True)
        assert refused.returncode != 0 and "full Windows path" in refused.stderr, refused
    assert not list(tmp_path.iterdir())


def windows_arguments(command):
    """A command line as a Windows program's arguments, each without the quotes that group it."""
    return [word if word == '""' else word.strip('"') for word in shlex.split(command, posix=False)]


@pytest.mark.windows
def test_shell_launchers_command_starts_the_till_in_its_folder_and_ends_with_its_status(flavour, tmp_path):
    till = App(flavour, tmp_path / "TAVLAN POS")
    till.install()
    (tmp_path / "elsewhere").mkdir()
    folder = "Z:" + str(till.folder).replace("/", "\\")
    xml, _ = shell_launcher(tmp_path / "config", "kasa", "--install-dir", folder)
    shell, _, _ = configured(xml)
    program, *arguments = windows_arguments(shell)
    (till.folder / "TavlanPOS.exe").write_bytes(flavour.launcher.read_bytes())

    # Shell Launcher's own folder is not the till's: cmd's start gives the till its own.
    started = time.time()
    run = App(flavour, tmp_path / "elsewhere").start([flavour.wine, program, *arguments], env={"FAKEJVM": "main=exits"})

    assert run.status == 3, run
    assert "CallStaticVoidMethod TavlanPOS main" in (till.folder / "fakejvm.log").read_text()
    assert (till.folder / "TavlanPos.ini").exists() and not (tmp_path / "elsewhere" / "TavlanPos.ini").exists()
    # cmd's console is not the till's: its streams are unseen, and so in its log.
    [local] = (Path(os.environ["WINEPREFIX"]) / "drive_c" / "users").glob("*/AppData/Local")
    logs = [path.read_bytes().decode("utf-8-sig") for path in (local / "TAVLAN POS" / "logs").glob("*.log")
            if path.stat().st_mtime >= started - 1]
    [log] = [text for text in logs if f"Application folder: {folder}\r\n" in text]
    assert "exiting" in log and "System.exit(3), exit status 3" in log, log


@pytest.fixture
def write_filter_tool():
    """uwfmgr.exe in the system folder of Wine's prefix, as the filter's installation puts it."""
    tool = Path(os.environ["WINEPREFIX"]) / "drive_c" / "windows" / "system32" / "uwfmgr.exe"
    tool.write_bytes(b"MZ")
    yield tool
    tool.unlink()


def waiting_start(app, stderr, lines=()):
    """A start whose main waits, its option lines `lines`, its standard error traced into the file
    `stderr`."""
    app.install()
    app.ini.write_bytes(b"".join(line + b"\n" for line in lines))
    process = subprocess.Popen([app.flavour.wine, app.flavour.launcher], cwd=app.folder,
                               env=dict(os.environ, FAKEJVM="main=waits", WINEDEBUG="+wbemprox"),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr.open("wb"))
    assert wait_until(lambda: app.log_path.exists() and "main waits" in app.log_path.read_text())
    return process


def released(app, process, stderr):
    (app.folder / "release").touch()
    process.wait(timeout=60)
    return process.returncode, stderr.read_bytes()


# Wine's first use of COM in a fresh prefix starts its RPC service, which takes seconds: the
# question comes on a thread of its own while the till runs, and is waited for.
@pytest.mark.windows
@pytest.mark.parametrize("lines", [[b"-Dtavlan.restartAfterFatalError=2"], []], ids=["with the restart line", "without it"])
def test_shell_launcher_is_asked_only_with_the_restart_line_and_no_answer_changes_nothing(app, tmp_path, lines):
    stderr = tmp_path / "stderr"
    process = waiting_start(app, stderr, lines)
    if lines:
        assert wait_until(lambda: EMBEDDED in stderr.read_bytes(), seconds=60)
    else:
        time.sleep(2)  # longer than the question takes, once the RPC service runs
    status, traced = released(app, process, stderr)

    assert status == 0
    assert CONNECT.findall(traced) == ([EMBEDDED] if lines else [])
    assert b"Shell Launcher" not in traced  # a restart after a fatal error stays as test_restart.py shows it


@pytest.mark.windows
def test_the_write_filter_is_asked_where_its_tool_is_installed_and_no_answer_says_nothing(app, write_filter_tool,
                                                                                          tmp_path):
    stderr = tmp_path / "stderr"
    process = waiting_start(app, stderr)
    asked = wait_until(lambda: EMBEDDED in stderr.read_bytes(), seconds=60)
    status, traced = released(app, process, stderr)

    assert asked and status == 0
    assert CONNECT.findall(traced) == [EMBEDDED]
    assert b"Unified Write Filter" not in traced


@pytest.mark.windows
def test_without_the_write_filters_tool_nothing_of_wmi_is_loaded(app, tmp_path):
    stderr = tmp_path / "stderr"
    process = waiting_start(app, stderr)
    time.sleep(2)  # longer than its question takes where the tool is there
    status, traced = released(app, process, stderr)

    assert status == 0
    assert b"wbemprox" not in traced
