"""The Windows Installer package that scripts/make-msi makes of an application folder with the test
double as its runtime: its tables read with msiinfo; installed, upgraded, refused and removed by
Wine's msiexec in a prefix of this test's own, its shortcuts read with lnkinfo and started; and
signed with a PKCS#12 file and with a SoftHSM2 token, timestamped by a TSA on the loopback. Where
Avian is at hand, a package of a folder with a real JVM is installed and started too."""
import hashlib
import http.server
import os
import re
import shutil
import subprocess
import threading
from pathlib import Path
from xml.etree import ElementTree

import pytest
from conftest import DEFAULT_LINES, App, lay_out_avian_app, pe_for, png, wait_until

MAKE_MSI = Path(__file__).resolve().parents[2] / "scripts" / "make-msi"
UPGRADE_CODE = "{428F5BF4-2B48-4E71-BB68-DE8EE64727CB}"
INSTALLED = r"C:\Program Files\TAVLAN POS"
EVENT_SOURCE_KEY = r"SYSTEM\CurrentControlSet\Services\EventLog\Application\TAVLAN POS"
# Avian's test application writes the folder it runs in to this file there.
WHERE = "where.txt"
# The test double writes what it received to this file in the folder it runs in.
FAKE_LOG = "fakejvm.log"


@pytest.fixture(scope="module", autouse=True)
def close_action(flavour):
    """The build's custom action, beside its launcher, which every package of these tests holds."""
    global CLOSE_ACTION
    CLOSE_ACTION = flavour.launcher.with_name("TavlanHandover.dll")


def make_msi(*args, env=None, cwd=None):
    return subprocess.run([MAKE_MSI, "--close-action", CLOSE_ACTION, *map(str, args)], capture_output=True,
                          text=True, env=env, cwd=cwd, timeout=300)


def snapshot(folder):
    """Every path under `folder` with a digest of its bytes."""
    return {str(path.relative_to(folder)): hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None
            for path in sorted(folder.rglob("*"))}


@pytest.fixture(scope="module")
def till(flavour, tmp_path_factory):
    """An application folder as a vendor packs it: the launcher and its console twin, the test
    double as its runtime, a jar, the default option file, a splash and an empty jfx folder."""
    if not flavour.windows:
        pytest.skip("the Windows launcher's package")
    app = App(flavour, tmp_path_factory.mktemp("till") / "TAVLAN POS")
    app.install()
    (app.folder / "Brenmark.jar").write_bytes(b"PK\x05\x06" + bytes(18))  # an empty jar: the double reads none
    app.ini.write_bytes(b"".join(line + b"\r\n" for line in DEFAULT_LINES))
    shutil.copy(flavour.launcher, app.folder / "TavlanPOS.exe")
    shutil.copy(flavour.launcher.with_name("TavlanPOSc.exe"), app.folder / "TavlanPOSc.exe")
    (app.folder / "jfx").mkdir()
    (app.folder / "splash.png").write_bytes(png(120, 60))
    return app.folder


@pytest.fixture(scope="module")
def packages(till, tmp_path_factory):
    """Packages of the folder in three versions, made once."""
    out = tmp_path_factory.mktemp("packages")
    before = snapshot(till)
    made = {}
    for version in ("1.0.0", "1.1.0", "0.9.0"):
        made[version] = out / f"TavlanPOS-{version}.msi"
        run = make_msi("--version", version, till, made[version], cwd=out)
        assert run.returncode == 0, run
        assert run.stdout == f"{made[version]}: TAVLAN POS {version}, unsigned\n", run
    assert snapshot(till) == before  # the folder given is never changed
    # Nothing left where it ran (msibuild writes the tables it reads back into its folder).
    assert sorted(path.name for path in out.iterdir()) == sorted(path.name for path in made.values())
    return made


def table(package, name):
    """The rows of one table, each a dict of its columns."""
    lines = subprocess.run(["msiinfo", "export", package, name], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def test_package_tables(packages):
    package = packages["1.0.0"]
    properties = {row["Property"]: row["Value"] for row in table(package, "Property")}
    assert {key: properties.get(key) for key in ("ProductName", "Manufacturer", "ProductVersion", "UpgradeCode",
                                                 "ALLUSERS", "ARPPRODUCTICON")} == {
        "ProductName": "TAVLAN POS", "Manufacturer": "TAVLAN RADE Zuridid", "ProductVersion": "1.0.0",
        "UpgradeCode": UPGRADE_CODE, "ALLUSERS": "1", "ARPPRODUCTICON": "TavlanPOS.ico"}
    assert [row["Name"] for row in table(package, "Icon")] == ["TavlanPOS.ico"]
    upgrade_codes = {pkg: {row["Property"]: row["Value"] for row in table(pkg, "Property")}["UpgradeCode"]
                     for pkg in packages.values()}
    assert set(upgrade_codes.values()) == {UPGRADE_CODE}

    directories = {row["Directory"]: row for row in table(package, "Directory")}
    assert (directories["INSTALLDIR"]["Directory_Parent"], directories["INSTALLDIR"]["DefaultDir"]) == (
        "ProgramFiles64Folder", "TAVLAN POS")
    shortcuts = {row["Directory_"]: row for row in table(package, "Shortcut")}
    assert sorted(shortcuts) == ["DesktopFolder", "ProgramMenuFolder"]
    for shortcut in shortcuts.values():
        assert (shortcut["Name"], shortcut["Target"], shortcut["WkDir"], shortcut["Icon_"]) == (
            "TAVLAN POS", "[#TavlanPOS.exe]", "INSTALLDIR", "TavlanPOS.ico")

    components = {row["Component"]: row for row in table(package, "Component")}
    files = {row["FileName"]: row for row in table(package, "File")}
    assert sorted(files) == ["Brenmark.jar", "TavlanPOS.exe", "TavlanPOS.version", "TavlanPOSc.exe", "TavlanPos.ini",
                             "jvm.dll", "splash.png", "ucrt_io.dll"]
    option_file = components[files["TavlanPos.ini"]["Component_"]]
    never_overwrite, permanent, win64 = 0x80, 0x10, 0x100
    assert int(option_file["Attributes"]) == never_overwrite | permanent | win64
    file_components = [components[row["Component_"]] for row in files.values()]
    assert all(int(row["Attributes"]) == win64 for row in file_components if row is not option_file)
    # The installation folder is remembered for an upgrade or a removal, which are given none; the
    # launcher is the source of its events in the Application log, with its message table.
    registry = sorted((row["Key"], row["Name"], row["Value"], components[row["Component_"]]["KeyPath"])
                      for row in table(package, "Registry"))
    assert registry == [
        (EVENT_SOURCE_KEY, "EventMessageFile", "[#TavlanPOS.exe]", "TavlanPOS.exe"),
        (EVENT_SOURCE_KEY, "TypesSupported", "#7", "TavlanPOS.exe"),
        (r"Software\TAVLAN RADE Zuridid\TAVLAN POS", "InstallDir", "[INSTALLDIR]", registry[2][3])]
    assert [row["Property"] for row in table(package, "AppSearch")] == ["INSTALLDIR"]
    conditions = table(package, "LaunchCondition")
    assert [row["Description"] for row in conditions] == [
        "A newer version of TAVLAN POS is already installed. Uninstall it first to install this one."]

    # The tills are closed before InstallValidate, whose check of the files in use is then
    # clear, and RemoveExistingProducts stays right after it; they are brought back after
    # InstallFinalize. By immediate actions (type 1) whose return is ignored (64), of the build's
    # DLL; the closing skipped in an upgrade's removal of the old package and where TAVLANCLOSE=0,
    # the bringing back where it closed none.
    sequence = {row["Action"]: row for row in table(package, "InstallExecuteSequence")}
    assert [(action, sequence[action]["Sequence"], sequence[action]["Condition"]) for action in (
        "CloseTills", "InstallValidate", "RemoveExistingProducts", "InstallFinalize", "BringBackTills")] == [
        ("CloseTills", "1399", 'NOT UPGRADINGPRODUCTCODE AND TAVLANCLOSE<>"0"'), ("InstallValidate", "1400", ""),
        ("RemoveExistingProducts", "1401", ""), ("InstallFinalize", "6600", ""),
        ("BringBackTills", "6601", 'TAVLANBRINGBACK AND NOT REMOVE~="ALL"')]
    assert sorted(table(package, "CustomAction"), key=lambda row: row["Action"]) == [
        {"Action": action, "Type": "65", "Source": "TavlanHandover", "Target": action, "ExtendedType": ""}
        for action in ("BringBackTills", "CloseTills")]
    assert [row["Name"] for row in table(package, "Binary")] == ["TavlanHandover"]
    stored = subprocess.run(["msiinfo", "extract", package, "Binary.TavlanHandover"], capture_output=True,
                            check=True).stdout
    assert stored == CLOSE_ACTION.read_bytes()


@pytest.mark.parametrize("optional", ["TavlanPos.ini", "TavlanPOSc.exe"])
def test_folder_without_an_optional_file_gives_a_package_without_it(till, tmp_path, optional):
    folder = tmp_path / "without"
    shutil.copytree(till, folder)
    (folder / optional).unlink()
    run = make_msi(folder, tmp_path / "without.msi")
    assert run.returncode == 0, run
    files = [row["FileName"] for row in table(tmp_path / "without.msi", "File")]
    assert optional not in files and "TavlanPOS.exe" in files


@pytest.mark.parametrize("missing", ["TavlanPOS.exe", "jre/bin/server/jvm.dll", "Brenmark.jar"])
def test_folder_without_a_required_file_is_refused(till, tmp_path, missing):
    folder = tmp_path / "incomplete"
    shutil.copytree(till, folder)
    (folder / missing).unlink()
    before = snapshot(folder)
    run = make_msi(folder, tmp_path / "out.msi")

    assert run.returncode != 0 and run.stdout == "", run
    assert run.stderr.count("\n") == 1 and missing.replace("/", "\\") in run.stderr, run
    assert not (tmp_path / "out.msi").exists() and not list(tmp_path.glob("out.msi*"))
    assert snapshot(folder) == before


# Folders that would fail on every till: (what, the file, its bytes, what make-msi says it is).
CANNOT_RUN = [
    ("a Linux launcher", "TavlanPOS.exe", lambda flavour: b"\x7fELF\x02\x01\x01" + bytes(64),
     "a Linux ELF file, not a Windows program"),
    ("a console launcher", "TavlanPOS.exe", lambda flavour: flavour.nohandles.read_bytes(),
     "a console program; the launcher is a windowed one"),
    ("a windowed console twin", "TavlanPOSc.exe", lambda flavour: flavour.launcher.read_bytes(),
     "not a console program; the launcher's console twin is one"),
    ("a 32-bit runtime", "jre/bin/server/jvm.dll", lambda flavour: pe_for(0x014C, flavour.fake("fakejvm")),
     "a 32-bit (x86) Windows image; a 64-bit x86-64 library is needed"),
    ("a library that is no runtime", "jre/bin/server/jvm.dll", lambda flavour: flavour.fake("fakejvm_noexport").read_bytes(),
     "a Windows library without the export JNI_CreateJavaVM: not a Java runtime"),
]


@pytest.mark.parametrize("name, content, kind", [case[1:] for case in CANNOT_RUN], ids=[case[0] for case in CANNOT_RUN])
def test_folder_that_cannot_run_is_refused(flavour, till, tmp_path, name, content, kind):
    folder = tmp_path / "broken"
    shutil.copytree(till, folder)
    (folder / name).write_bytes(content(flavour))
    before = snapshot(folder)
    run = make_msi(folder, tmp_path / "out.msi")

    assert run.returncode != 0 and run.stdout == "", run
    assert run.stderr == f"make-msi: {name.replace('/', chr(92))} in {folder} is {kind}; no package written\n", run
    assert not list(tmp_path.glob("out.msi*")) and snapshot(folder) == before


@pytest.mark.parametrize("name", ["TavlanPOS.exe", "TavlanPOSc.exe", "jre/bin/server/jvm.dll", "TavlanPos.vendor.ini"])
def test_a_folder_in_the_place_of_a_file_is_refused(till, tmp_path, name):
    folder = tmp_path / "odd"
    shutil.copytree(till, folder)
    (folder / name).unlink(missing_ok=True)
    (folder / name).mkdir()
    run = make_msi(folder, tmp_path / "out.msi")

    assert run.returncode != 0 and run.stdout == "", run
    assert run.stderr == f"make-msi: {name.replace('/', chr(92))} in {folder} is a folder, not a file; no package written\n"
    assert not list(tmp_path.glob("out.msi*"))


@pytest.mark.parametrize("version", ["1.2", "1.2.3.4", "256.0.0", "1.0.65536"])
def test_version_that_windows_installer_cannot_compare_is_refused(till, tmp_path, version):
    run = make_msi("--version", version, till, tmp_path / "out.msi")
    assert run.returncode != 0 and f"--version {version}: three numbers are needed" in run.stderr, run
    assert run.stderr.count("\n") == 1, run  # one line, as the other refusals
    assert not list(tmp_path.glob("out.msi*"))


def test_a_package_without_its_custom_actions_is_refused(till, tmp_path):
    missing = tmp_path / "TavlanHandover.dll"
    run = make_msi("--close-action", missing, till, tmp_path / "out.msi")
    assert (run.returncode, run.stderr) == (1, f"make-msi: the custom action {missing} is missing: "
                                               "scripts/build-flavours windows builds it; no package written\n"), run
    assert not list(tmp_path.glob("out.msi*"))


class Wine:
    """A Wine prefix of the test's own, with a home of its own: Wine links the user's desktop to
    the home folder, and its menu builder, here turned off, writes into it."""

    def __init__(self, root):
        self.prefix = root / "prefix"
        self.home = root / "home"
        self.home.mkdir(parents=True)
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), HOME=str(self.home), WINEARCH="win64",
                        WINEDEBUG="-all", LC_ALL="C.UTF-8",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def run(self, *args, cwd=None, timeout=300):
        return subprocess.run(["/usr/lib/wine/wine64", *map(str, args)], env=self.env, cwd=cwd,
                              capture_output=True, timeout=timeout)

    def msiexec(self, *args):
        return self.run("msiexec", *args, "/qn").returncode

    def path(self, windows_path):
        """The Unix path of a path on drive C."""
        assert windows_path[:3].upper() == "C:\\", windows_path
        return self.prefix / "drive_c" / windows_path[3:].replace("\\", "/")

    def uninstall_entries(self):
        """The Add/Remove Programs entries of TAVLAN POS: {product code: version}."""
        listed = self.run("reg", "query", r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall", "/s")
        entries, key, values = {}, None, {}
        for line in listed.stdout.decode(errors="replace").splitlines() + [""]:
            if line.startswith("HKEY_") or not line.strip():
                if key and values.get("DisplayName") == "TAVLAN POS":
                    entries[key.rsplit("\\", 1)[1]] = values.get("DisplayVersion")
                key, values = (line.strip(), {}) if line.startswith("HKEY_") else (None, {})
            elif key:
                found = re.match(r"\s+(\S+)\s+REG_\w+\s+(.*)", line)
                if found:
                    values[found[1]] = found[2].strip()
        return entries

    def registry_values(self, key):
        """{name: (type, data)} of HKLM\\`key`, or None where it does not exist."""
        listed = self.run("reg", "query", "HKLM\\" + key)
        if listed.returncode != 0:
            return None
        return {found[1]: (found[2], found[3]) for found in
                re.finditer(r"^\s+(\S+)\s+(REG_\w+)\s+(.*?)\s*$", listed.stdout.decode(errors="replace"), re.M)}

    def shortcuts(self):
        """The shortcuts named TAVLAN POS, by where they are. An all-users package puts them in the
        common Start menu and desktop on Windows; Wine's msiexec puts them in the installing user's."""
        drive_c = self.prefix / "drive_c"
        found = {}
        for where, patterns in (("Start menu", ["ProgramData/Microsoft/Windows/Start Menu/Programs",
                                                "users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"]),
                                ("desktop", ["users/Public/Desktop", "users/*/Desktop"])):
            found[where] = [path for pattern in patterns for path in drive_c.glob(f"{pattern}/TAVLAN POS.lnk")]
        return found

    def windows_path(self, path):
        return "C:\\" + str(path.relative_to(self.prefix / "drive_c")).replace("/", "\\")

    def stop(self):
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=self.env, capture_output=True)


@pytest.fixture(scope="module")
def wine(flavour, tmp_path_factory):
    if not shutil.which("lnkinfo"):
        pytest.skip("lnkinfo (liblnk-utils) is not installed")
    wine = Wine(tmp_path_factory.mktemp("wine"))
    assert wine.run("wineboot", "--init").returncode == 0
    yield wine
    wine.stop()


def link_information(path):
    shown = subprocess.run(["lnkinfo", path], capture_output=True, text=True, check=True).stdout
    return {key: value.strip() for key, value in re.findall(r"^\s*(Local path|Working directory)\s*: (.*)$",
                                                             shown, re.MULTILINE)}


# Wine's start does not wait for a program started through a shortcut: these wait for what it writes.
def wait_for(path):
    return wait_until(lambda: path.exists() and path.read_text(encoding="utf-8"))


def wait_for_line(path, line):
    return wait_until(lambda: path.exists() and line in path.read_text(encoding="ascii").splitlines())


def test_install_start_upgrade_downgrade_and_remove(wine, packages):
    folder = wine.path(INSTALLED)

    # Installed: the folder's files, and a shortcut in the Start menu and on the desktop that
    # start the launcher in the installation folder.
    assert wine.msiexec("/i", packages["1.0.0"]) == 0
    assert sorted(path.name for path in folder.iterdir()) == [
        "Brenmark.jar", "TavlanPOS.exe", "TavlanPOS.version", "TavlanPOSc.exe", "TavlanPos.ini", "jfx", "jre",
        "splash.png"]
    assert (folder / "splash.png").read_bytes() == png(120, 60)  # beside the launcher, which shows it
    assert (folder / "TavlanPOS.version").read_bytes() == b"1.0.0\r\n"  # which the launcher's log names
    assert list(wine.uninstall_entries().values()) == ["1.0.0"]
    shortcuts = wine.shortcuts()
    assert [len(shortcuts["Start menu"]), len(shortcuts["desktop"])] == [1, 1], shortcuts
    for shortcut in shortcuts["Start menu"] + shortcuts["desktop"]:
        assert link_information(shortcut) == {"Local path": INSTALLED + r"\TavlanPOS.exe",
                                              "Working directory": INSTALLED + "\\"}
    assert wine.registry_values(EVENT_SOURCE_KEY) == {
        "EventMessageFile": ("REG_SZ", INSTALLED + r"\TavlanPOS.exe"), "TypesSupported": ("REG_DWORD", "0x7")}
    started = wine.run("start", "/wait", wine.windows_path(shortcuts["Start menu"][0]), cwd=wine.home)
    assert started.returncode == 0, started
    assert wait_for_line(folder / FAKE_LOG, "DestroyJavaVM")  # its log is where it ran
    (folder / FAKE_LOG).unlink()

    # The shop's own options survive a higher version, which replaces the installed one.
    edited = (folder / "TavlanPos.ini").read_bytes() + b"-Dtavlan.shop=Kad\xc4\xb1k\xc3\xb6y\r\n"
    (folder / "TavlanPos.ini").write_bytes(edited)
    assert wine.msiexec("/i", packages["1.1.0"]) == 0
    assert list(wine.uninstall_entries().values()) == ["1.1.0"]
    assert (folder / "TavlanPos.ini").read_bytes() == edited

    # A lower version refuses (1603, fatal error, seen modulo 256) and changes nothing.
    installed = snapshot(folder)
    assert wine.msiexec("/i", packages["0.9.0"]) == 1603 % 256
    assert list(wine.uninstall_entries().values()) == ["1.1.0"]
    assert snapshot(folder) == installed

    # Removed: the program and its shortcuts, but not the shop's option file.
    assert wine.msiexec("/x", packages["1.1.0"]) == 0
    assert wine.uninstall_entries() == {}
    assert wine.registry_values(EVENT_SOURCE_KEY) is None
    assert wine.shortcuts() == {"Start menu": [], "desktop": []}
    assert [path.name for path in folder.iterdir()] == ["TavlanPos.ini"]
    assert (folder / "TavlanPos.ini").read_bytes() == edited


def test_installation_folder_set_on_the_command_line_is_kept_by_an_upgrade(wine, packages):
    folder = wine.path(r"C:\Kasa")
    assert wine.msiexec("/i", packages["1.0.0"], r"INSTALLDIR=C:\Kasa") == 0
    assert (folder / "TavlanPOS.exe").is_file()
    assert wine.msiexec("/i", packages["1.1.0"]) == 0
    assert list(wine.uninstall_entries().values()) == ["1.1.0"]
    assert (folder / "TavlanPOS.exe").is_file() and not (wine.path(INSTALLED) / "TavlanPOS.exe").exists()
    for shortcut in wine.shortcuts()["Start menu"]:
        assert link_information(shortcut) == {"Local path": r"C:\Kasa\TavlanPOS.exe",
                                              "Working directory": "C:\\Kasa\\"}
    assert wine.msiexec("/x", packages["1.1.0"]) == 0
    assert not (folder / "TavlanPOS.exe").exists() and wine.uninstall_entries() == {}


OPENSSL_CONFIG = """
[req]
distinguished_name = name
prompt = no
[name]
CN = {name}
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[code_signing]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
authorityKeyIdentifier = keyid
[time_stamping]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
authorityKeyIdentifier = keyid
[tsa]
default_tsa = this_tsa
[this_tsa]
serial = {folder}/tsa.serial
signer_cert = {folder}/tsa.pem
signer_key = {folder}/tsa.key
certs = {folder}/ca.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256
ess_cert_id_alg = sha256
"""


def openssl(folder, *args):
    subprocess.run(["openssl", *map(str, args)], cwd=folder, check=True, capture_output=True)


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    """A throwaway CA with a code-signing certificate, as a PKCS#12 file and as PEM, and a
    time-stamping certificate."""
    folder = tmp_path_factory.mktemp("pki")
    for name, subject in (("ca", "Test CA"), ("code", "TAVLAN RADE Zuridid"), ("tsa", "Test TSA")):
        (folder / f"{name}.cnf").write_text(OPENSSL_CONFIG.format(name=subject, folder=folder))
    openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-config", "ca.cnf", "-extensions", "ca")
    for name, extensions in (("code", "code_signing"), ("tsa", "time_stamping")):
        openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
                "-config", f"{name}.cnf")
        openssl(folder, "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.cnf",
                "-extensions", extensions)
    (folder / "tsa.serial").write_text("01\n")
    (folder / "chain.pem").write_bytes((folder / "code.pem").read_bytes() + (folder / "ca.pem").read_bytes())
    (folder / "password").write_text("kasa şifresi")
    openssl(folder, "pkcs12", "-export", "-inkey", "code.key", "-in", "code.pem", "-certfile", "ca.pem",
            "-out", "code.p12", "-passout", "file:password")
    return folder


@pytest.fixture(scope="module")
def tsa(pki):
    """An RFC 3161 time-stamping authority on the loopback: openssl ts behind HTTP."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = pki / f"query-{threading.get_ident()}.tsq"
            query.write_bytes(self.rfile.read(int(self.headers["Content-Length"])))
            reply = subprocess.run(["openssl", "ts", "-reply", "-config", pki / "tsa.cnf", "-queryfile", query,
                                    "-out", "/dev/stdout"], capture_output=True).stdout
            self.send_response(200 if reply else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield f"http://127.0.0.1:{server.server_port}/"
    server.shutdown()


@pytest.fixture(scope="module")
def token(pki, tmp_path_factory):
    """A SoftHSM2 token holding the code-signing key; its PIN in a file."""
    if not Path("/usr/lib/softhsm/libsofthsm2.so").exists():
        pytest.skip("SoftHSM2 is not installed")
    folder = tmp_path_factory.mktemp("token")
    (folder / "tokens").mkdir()
    (folder / "softhsm2.conf").write_text(f"directories.tokendir = {folder}/tokens\nobjectstore.backend = file\n")
    env = dict(os.environ, SOFTHSM2_CONF=str(folder / "softhsm2.conf"))
    openssl(pki, "pkcs8", "-topk8", "-nocrypt", "-in", "code.key", "-out", folder / "code.p8")
    for command in (["--init-token", "--free", "--label", "tavlan", "--pin", "4711", "--so-pin", "0815"],
                    ["--import", folder / "code.p8", "--token", "tavlan", "--label", "code", "--id", "01",
                     "--pin", "4711"]):
        subprocess.run(["softhsm2-util", *map(str, command)], env=env, check=True, capture_output=True)
    (folder / "pin").write_text("4711")
    return env, ["--pkcs11-module", "/usr/lib/softhsm/libsofthsm2.so",
                 "--key", "pkcs11:token=tavlan;object=code;type=private", "--certs", pki / "chain.pem",
                 "--password-file", folder / "pin"]


def verify(pki, path):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", pki / "ca.pem", "-TSA-CAfile", pki / "ca.pem",
                           "-in", path], capture_output=True, text=True)


def test_program_files_without_a_signature_are_named_and_refused_or_signed(till, pki, tmp_path):
    """A driver's DLL named printer.dat, and the test runtime's jvm.dll, which nobody signed: App
    Control that allows only signed code would block both on every till."""
    folder = tmp_path / "TAVLAN POS"
    shutil.copytree(till, folder)
    (folder / "drivers").mkdir()
    shutil.copy(folder / "jre/bin/server/jvm.dll", folder / "drivers/printer.dat")
    before = snapshot(folder)
    key = ["--pkcs12", pki / "code.p12", "--password-file", pki / "password"]

    refused = make_msi(*key, "--require-signed", folder, tmp_path / "refused.msi")
    assert refused.returncode == 1 and refused.stderr.count("\n") == 1, refused
    assert "drivers\\printer.dat" in refused.stderr and "jre\\bin\\server\\jvm.dll" in refused.stderr, refused
    assert not list(tmp_path.glob("refused.msi*"))
    named = make_msi(folder, tmp_path / "named.msi")
    assert named.returncode == 0 and "drivers\\printer.dat" in named.stderr, named

    package = tmp_path / "signed.msi"
    made = make_msi(*key, "--sign-unsigned", "--require-signed", folder, package)
    assert made.returncode == 0, made
    assert snapshot(folder) == before  # the copies were signed, not the vendor's folder
    subprocess.run(["msiextract", "-C", tmp_path / "extracted", package], check=True, capture_output=True)
    for name in ("drivers/printer.dat", "jre/bin/server/jvm.dll", "TavlanPOS.exe"):
        verified = verify(pki, tmp_path / "extracted" / "TAVLAN POS" / name)
        assert verified.returncode == 0 and "Signature verification: ok" in verified.stdout, (name, verified)


@pytest.mark.parametrize("key", ["PKCS#12 file", "SoftHSM2 token"])
def test_signed_package_and_launcher(flavour, till, pki, tsa, token, tmp_path, key):
    env, key_options = token if key == "SoftHSM2 token" else (
        None, ["--pkcs12", pki / "code.p12", "--password-file", pki / "password"])
    launcher = snapshot(till)["TavlanPOS.exe"]
    package = tmp_path / "signed.msi"
    run = make_msi("--version", "1.2.0", *key_options, "--timestamp", tsa, till, package, env=env)

    assert run.returncode == 0, run
    assert run.stdout == f"{package}: TAVLAN POS 1.2.0, signed, with a timestamp\n", run
    assert snapshot(till)["TavlanPOS.exe"] == launcher  # the copy was signed, not the folder's
    assert verify(pki, till / "TavlanPOS.exe").returncode != 0
    subprocess.run(["msiextract", "-C", tmp_path / "extracted", package], check=True, capture_output=True)
    installed = tmp_path / "extracted" / "TAVLAN POS"
    (tmp_path / "TavlanHandover.dll").write_bytes(
        subprocess.run(["msiinfo", "extract", package, "Binary.TavlanHandover"], capture_output=True, check=True).stdout)
    for signed in (package, installed / "TavlanPOS.exe", installed / "TavlanPOSc.exe", tmp_path / "TavlanHandover.dll"):
        verified = verify(pki, signed)
        assert verified.returncode == 0 and "Signature verification: ok" in verified.stdout, verified
        assert "Timestamp Server Signature verification: ok" in verified.stdout, verified

    # Its streams to files: the Wine desktop process that its splash starts here would inherit pipes
    # and keep them open.
    with open(tmp_path / "stdout", "w+b") as stdout:
        started = subprocess.run(flavour.command(installed / "TavlanPOS.exe", []), cwd=installed, stdout=stdout,
                                 stderr=subprocess.DEVNULL, timeout=120)
        stdout.seek(0)
        assert (started.returncode, stdout.read()) == (0, b"calisti"), started


def test_signed_package_of_a_real_jvm_installs_and_runs(flavour, avian, avian_jars, wine, pki, tmp_path):
    """The application, started through the Start-menu shortcut of a signed package, runs on
    Avian in the installation folder."""
    app = lay_out_avian_app(flavour, avian, avian_jars["app"], tmp_path / "TAVLAN POS",
                            [f"-Dtavlan.where={WHERE}".encode()])
    shutil.copy(flavour.launcher, app.folder / "TavlanPOS.exe")
    shutil.copy(flavour.launcher.with_name("TavlanPOSc.exe"), app.folder / "TavlanPOSc.exe")
    package = tmp_path / "avian.msi"
    made = make_msi("--pkcs12", pki / "code.p12", "--password-file", pki / "password", app.folder, package)
    assert made.returncode == 0, made
    installed = r"C:\Avian"

    assert wine.msiexec("/i", package, f"INSTALLDIR={installed}") == 0
    started = wine.run("start", "/wait", wine.windows_path(wine.shortcuts()["Start menu"][0]), cwd=wine.home)
    assert started.returncode == 0, started
    assert wait_for(wine.path(installed) / WHERE) == installed
    assert verify(pki, wine.path(installed) / "TavlanPOS.exe").returncode == 0
    assert wine.msiexec("/x", package) == 0


def test_the_vendors_option_file_follows_every_upgrade_and_the_shops_stays(wine, till, tmp_path):
    """Version 1 and 2 each with a vendor's file of their own and a TavlanPos.ini; the shop edits
    its file in between."""
    made = {}
    for version, vendor in (("2.0.0", b"-Xmx60m\r\n"), ("2.1.0", b"-Xmx60m\r\n--add-modules=javafx.media\r\n")):
        folder = tmp_path / version / "TAVLAN POS"
        shutil.copytree(till, folder)
        (folder / "TavlanPos.vendor.ini").write_bytes(vendor)
        made[version] = (tmp_path / f"{version}.msi", vendor)
        run = make_msi("--version", version, folder, made[version][0])
        assert run.returncode == 0, run
        assert "installed tills keep theirs" in run.stderr and "TavlanPos.vendor.ini" in run.stderr, run
    installed = wine.path(INSTALLED)
    vendor_file, shop_file = installed / "TavlanPos.vendor.ini", installed / "TavlanPos.ini"

    assert wine.msiexec("/i", made["2.0.0"][0]) == 0
    assert vendor_file.read_bytes() == made["2.0.0"][1]
    edited = b"-Xmx512m\r\n"
    shop_file.write_bytes(edited)
    assert wine.msiexec("/i", made["2.1.0"][0]) == 0
    assert (vendor_file.read_bytes(), shop_file.read_bytes()) == (made["2.1.0"][1], edited)
    # The technician's way back: the vendor's file restored by a repair, the shop's kept.
    vendor_file.write_bytes(b"-Xmx60m \r\n")
    assert wine.msiexec("/i", made["2.1.0"][0], "REINSTALL=ALL", "REINSTALLMODE=amus") == 0
    assert (vendor_file.read_bytes(), shop_file.read_bytes()) == (made["2.1.0"][1], edited)
    assert wine.msiexec("/x", made["2.1.0"][0]) == 0
    assert [path.name for path in installed.iterdir()] == ["TavlanPos.ini"]
    assert shop_file.read_bytes() == edited
    shop_file.unlink()


# The roll-out's handover: tills running while a package replaces their folder.
SESSION_MANAGER = r"SYSTEM\CurrentControlSet\Control\Session Manager"


def installation_log(path):
    """Its lines: Windows writes it in UTF-16 with a byte-order mark, Wine in the ANSI code page."""
    raw = path.read_bytes()
    return (raw.decode("utf-16") if raw[:2] == b"\xff\xfe" else raw.decode("utf-8", "replace")).splitlines()


def task_definition(xml):
    """What a task of the Task Scheduler's XML says of whom it runs as, what, and when."""
    namespace = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"
    task = ElementTree.fromstring(xml.replace('encoding="UTF-16"', ""))
    said = {name: task.find(f".//{namespace}{name}").text for name in (
        "UserId", "LogonType", "RunLevel", "Command", "WorkingDirectory", "ExecutionTimeLimit",
        "DeleteExpiredTaskAfter", "MultipleInstancesPolicy", "Priority")}
    [trigger] = task.find(f"{namespace}Triggers")
    assert trigger.find(f"{namespace}EndBoundary") is not None  # after which Windows deletes it
    return dict(said, Trigger=trigger.tag.removeprefix(namespace))


class RunningTill:
    """A till of the test double whose main waits, holding its jar, started from `folder` (a Windows path) in
    `wine`'s prefix, logging to a file of its own."""

    def __init__(self, wine, folder, name):
        self.folder, self.log = wine.path(folder), wine.path(folder) / f"{name}.log"
        env = dict(wine.env, FAKEJVM="main=waits,jars=held", FAKEJVM_LOG=f"{folder}\\{name}.log")
        self.stderr = wine.prefix / f"{name}.stderr"
        with open(self.stderr, "wb") as stderr:
            self.process = subprocess.Popen(["/usr/lib/wine/wine64", f"{folder}\\TavlanPOS.exe"], cwd=self.folder,
                                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)
        waits = wait_until(lambda: self.log.exists() and re.search(r"main waits pid=(\d+)", self.log.read_text()))
        assert waits, name
        self.pid = int(waits[1])

    def ended(self, timeout=60):
        return self.process.wait(timeout=timeout)

    def release(self):
        (self.folder / "release").touch()
        return self.ended()


def jar_of(version):
    """An empty jar whose comment names the version."""
    comment = version.encode()
    return b"PK\x05\x06" + bytes(16) + len(comment).to_bytes(2, "little") + comment


@pytest.fixture
def rollout(flavour, till, tmp_path):
    """A prefix of its own, and packages 1.0.0 and 1.1.0 of a folder whose tills may run side by
    side (the shop's TavlanPos.ini, which an upgrade keeps)."""
    folder = tmp_path / "TAVLAN POS"
    shutil.copytree(till, folder)
    (folder / "splash.png").unlink()  # no display here to show it on
    with open(folder / "TavlanPos.ini", "ab") as ini:
        ini.write(b"-Dtavlan.singleInstance=false\r\n")
    made = {}
    for version in ("1.0.0", "1.1.0"):
        (folder / "Brenmark.jar").write_bytes(jar_of(version))  # a file that a running till holds
        made[version] = tmp_path / f"{version}.msi"
        assert make_msi("--version", version, folder, made[version]).returncode == 0
    wine = Wine(tmp_path / "wine")
    assert wine.run("wineboot", "--init").returncode == 0
    yield wine, made
    for path in wine.prefix.glob("drive_c/**/release"):
        path.touch()
    wine.stop()


def test_a_rollout_closes_the_folders_tills_with_their_hooks_and_replaces_every_file(rollout):
    wine, packages = rollout
    folder = wine.path(INSTALLED)
    assert wine.msiexec("/i", packages["1.0.0"]) == 0
    other = wine.path(r"C:\Other")
    shutil.copytree(folder, other)  # a till of another folder, which the package leaves alone
    tills = [RunningTill(wine, INSTALLED, name) for name in ("first", "second")]
    stranger = RunningTill(wine, r"C:\Other", "other")

    log = wine.path(r"C:\upgrade.log")
    assert wine.msiexec("/i", packages["1.1.0"], "/l*v", wine.windows_path(log)) == 0
    assert [till.ended() for till in tills] == [143, 143]
    for till in tills:
        assert "shutdown hooks ran" in till.log.read_text()
        assert till.stderr.read_bytes() == b"TavlanPOS: closed for an update of its folder by the installation of its package\r\n"
    assert stranger.process.poll() is None
    assert (folder / "TavlanPOS.version").read_bytes() == b"1.1.0\r\n"
    assert (folder / "Brenmark.jar").read_bytes() == jar_of("1.1.0")
    assert "PendingFileRenameOperations" not in (wine.registry_values(SESSION_MANAGER) or {})
    said = [line.split("TAVLAN POS handover: ", 1)[1] for line in installation_log(log) if "TAVLAN POS handover: " in line]
    said = [re.sub(r"\(session \d+\)", "(session S)", line) for line in said]  # Wine's session, 1
    assert said[0] == f"2 till(s) running from {INSTALLED}\\", said
    assert sorted(said[1:5]) == sorted([f"till {till.pid} (session S): asked to close" for till in tills] +
                                       [f"till {till.pid} (session S): closed, exit status 143" for till in tills])

    # Their user, once, gets a task that starts the till again in the installed folder, as them in
    # their own session; Wine's Task Scheduler cannot run one, so its definition is what is read.
    user, task = said[5].removeprefix("task for ").split(": ", 1)
    assert re.fullmatch(r"S-1-5-21-[-\d]+", user), said[5]
    assert said[6] == f"task for {user}: registered" or said[6].startswith(f"task for {user}: not registered"), said
    assert len(said) == 7, said
    assert task_definition(task) == {
        "UserId": user, "LogonType": "InteractiveToken", "RunLevel": "LeastPrivilege",
        "Command": INSTALLED + "\\TavlanPOS.exe", "WorkingDirectory": INSTALLED + "\\",
        "ExecutionTimeLimit": "PT0S", "DeleteExpiredTaskAfter": "PT0S", "MultipleInstancesPolicy": "IgnoreNew",
        "Priority": "5", "Trigger": "RegistrationTrigger"}
    assert stranger.release() == 0


def test_a_double_click_upgrade_with_the_users_filtered_token_closes_that_users_till(flavour, rollout):
    """As UAC runs the immediate custom actions of a package started by a double-click: with the
    user's filtered token, in which the administrators' group only denies."""
    wine, packages = rollout
    assert wine.msiexec("/i", packages["1.0.0"]) == 0
    till = RunningTill(wine, INSTALLED, "filtered")

    log = wine.path(r"C:\filtered.log")
    probe = "Z:" + str(flavour.probe.resolve()).replace("/", "\\")
    package = "Z:" + str(packages["1.1.0"]).replace("/", "\\")
    upgrade = f'msiexec /i "{package}" /qn /l*v "{wine.windows_path(log)}"'
    assert wine.run(probe, "filtered", upgrade).returncode == 0
    assert till.ended() == 143
    said = [line.split("TAVLAN POS handover: ", 1)[1] for line in installation_log(log) if "TAVLAN POS handover: " in line]
    assert f"till {till.pid} (session 1): asked to close" in said, said
    assert [line for line in said if line.startswith("task for S-1-5-21-")], said  # brought back too
    assert (wine.path(INSTALLED) / "Brenmark.jar").read_bytes() == jar_of("1.1.0")


def test_a_removal_closes_the_till_and_brings_nothing_back(rollout):
    wine, packages = rollout
    assert wine.msiexec("/i", packages["1.0.0"]) == 0
    till = RunningTill(wine, INSTALLED, "removed")

    log = wine.path(r"C:\removal.log")
    assert wine.msiexec("/x", packages["1.0.0"], "/l*v", wine.windows_path(log)) == 0
    assert till.ended() == 143
    said = [line.split("TAVLAN POS handover: ", 1)[1] for line in installation_log(log) if "TAVLAN POS handover: " in line]
    assert said and not [line for line in said if line.startswith("task for")], said
    assert not (wine.path(INSTALLED) / "TavlanPOS.exe").exists()


def test_tavlanclose_0_leaves_the_tills_running_and_the_files_to_a_restart(rollout, tmp_path):
    """From a package of before the close action, as tills have it installed today: Wine's
    msiexec does not tell an upgrade's removal of the old package by UPGRADINGPRODUCTCODE, as
    Windows does, and the old package's own action would close the till there."""
    wine, packages = rollout
    earlier = tmp_path / "earlier.msi"
    shutil.copyfile(packages["1.0.0"], earlier)
    subprocess.run(["msibuild", earlier, "-q", "DELETE FROM `InstallExecuteSequence` WHERE `Action` = 'CloseTills'"],
                   check=True)
    assert wine.msiexec("/i", earlier) == 0
    running = RunningTill(wine, INSTALLED, "running")

    assert wine.msiexec("/i", packages["1.1.0"], "TAVLANCLOSE=0") == 3010 % 256
    assert running.process.poll() is None
    assert "PendingFileRenameOperations" in wine.registry_values(SESSION_MANAGER)
    assert (wine.path(INSTALLED) / "Brenmark.jar").read_bytes() == jar_of("1.0.0")  # until the restart
    assert running.release() == 0
