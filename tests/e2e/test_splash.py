"""The splash: splash.png of the application folder on the screen from the click until the
application's window appears. The real launcher under Wine with a display of Xvfb's; its JVM the
test double, which takes its time in JNI_CreateJavaVM (create=waits, until a file "go") and shows
a window as a toolkit does (main=shows, until a file "release"). tests/probe looks at the screen."""
import re
import subprocess

import pytest
from conftest import CREATING, INNER, OUTER, Start, png, probe, wait_until

CANNOT_SHOW = "TavlanPOS: splash.png cannot be shown ("


def numbers(line):
    return [int(value) for value in line.split()[1:]]


@pytest.fixture
def splash_app(app, windows_display):
    app.install()
    yield app
    for name in ("go", "release"):
        (app.folder / name).touch()  # whatever a failed case left waiting ends


def screenshot(env, path):
    from PIL import Image
    subprocess.run(["import", "-display", env["DISPLAY"], "-window", "root", str(path)], check=True, timeout=60)
    return Image.open(path).convert("RGB")


@pytest.mark.windows
def test_the_splash_shows_while_the_jvm_starts_and_goes_when_the_application_shows(splash_app, flavour,
                                                                                  windows_display, tmp_path):
    (splash_app.folder / "splash.png").write_bytes(png(400, 240))
    start = Start(splash_app, windows_display, "create=waits,main=shows")
    pid = start.pid()
    shown = probe(flavour, windows_display, "splash", pid, 30)
    assert shown, start.errors()
    placed, work, styles, _ = shown.splitlines()
    left, top, right, bottom = numbers(placed)
    work_left, work_top, work_right, work_bottom = numbers(work)

    assert (right - left, bottom - top) == (400, 240)
    assert (left, top) == (work_left + (work_right - work_left - 400) // 2, work_top + (work_bottom - work_top - 240) // 2)
    assert styles == "layered=1 toolwindow=1 noactivate=1 topmost=0 foreground=0"
    screen = screenshot(windows_display, tmp_path / "splash.png")
    assert screen.getpixel((left + 200, top + 120)) == INNER and screen.getpixel((left + 10, top + 10)) == OUTER

    (splash_app.folder / "go").touch()
    replaced = probe(flavour, windows_display, "replaced", pid, 30)
    assert replaced, start.errors()
    gone, foreground, _ = replaced.splitlines()
    assert numbers(gone)[0] <= 500 and foreground == "foreground=1", replaced
    assert start.finish("release") == (0, b"calisti") and start.errors() == ""


@pytest.mark.windows
def test_the_splash_stays_while_the_jvm_waits_for_the_applications_threads(splash_app, flavour, windows_display):
    """A Swing application returns from main before its window shows; DestroyJavaVM then waits."""
    (splash_app.folder / "splash.png").write_bytes(png(200, 100))
    start = Start(splash_app, windows_display, "create=waits,destroy=waits")
    pid = start.pid()
    assert probe(flavour, windows_display, "splash", pid, 30), start.errors()
    (splash_app.folder / "go").touch()
    assert wait_until(lambda: "destroy waits" in splash_app.log())

    assert probe(flavour, windows_display, "splash", pid, 1)
    assert start.finish("release") == (0, b"calisti")
    assert probe(flavour, windows_display, "splash", pid, 1) is None


@pytest.mark.windows
def test_the_splash_goes_before_a_failures_box(splash_app, flavour, windows_display):
    (splash_app.folder / "splash.png").write_bytes(png(200, 100))
    start = Start(splash_app, windows_display, "create=waits,create=unrecognized", windowed=True)
    assert probe(flavour, windows_display, "splash", start.pid(), 30)
    (splash_app.folder / "go").touch()
    boxed = probe(flavour, windows_display, "box", 60)

    assert boxed and boxed.splitlines()[2] == "splash 0", boxed
    assert "the Java VM could not be created" in boxed.splitlines()[3]
    assert start.finish()[0] == 1


@pytest.mark.windows
def test_a_second_start_brings_the_splash_forward(splash_app, flavour, windows_display, tmp_path):
    (splash_app.folder / "splash.png").write_bytes(png(200, 100))
    start = Start(splash_app, windows_display, "create=waits")
    pid = start.pid()
    assert "foreground=0\n" in probe(flavour, windows_display, "splash", pid, 30)
    second = subprocess.run([flavour.wine, flavour.launcher], cwd=splash_app.folder, capture_output=True, timeout=120,
                            env=dict(windows_display, FAKEJVM="", FAKEJVM_LOG=str(tmp_path / "second.log")))

    assert (second.returncode, second.stdout) == (2, b""), second
    assert second.stderr.replace(b"\r\n", b"\n").decode() == \
        f"TavlanPOS: TAVLAN POS is already running in this folder (process {pid})\n"
    assert wait_until(lambda: "foreground=1\n" in (probe(flavour, windows_display, "splash", pid, 1) or ""),
                      seconds=30)
    assert start.finish("go") == (0, b"calisti")


def cut_short():
    whole = png(300, 200)
    return whole[:len(whole) // 2]


# What is said of each: Wine takes a PNG cut short for no image at all; its words for error 5 are
# "Access denied.", Windows' "Access is denied.".
BAD_FILES = [
    ("empty", b"", r"the file is empty"),
    ("not an image", b"TAVLAN POS\r\n", r"it is not an image that Windows can decode"),
    ("cut short", cut_short(), r"it is not an image that Windows can decode|it is damaged or cut short: error 0x\w+"),
    ("too large", png(9000, 10, inner=False), r"it is 9000 x 10 pixels, more than 8192 on a side"),
    ("a folder", None, r"Access (is )?denied\. \(error 5\)"),
]


@pytest.mark.windows
@pytest.mark.parametrize("content, reason", [case[1:] for case in BAD_FILES], ids=[case[0] for case in BAD_FILES])
def test_a_splash_that_cannot_be_shown_changes_nothing_but_one_line(splash_app, flavour, windows_display, content,
                                                                     reason):
    without = Start(splash_app, windows_display, "create=waits")
    without.pid()
    expected = without.finish("go")
    calls = [call for call in splash_app.log() if not CREATING.match(call)]
    (splash_app.folder / "go").unlink()
    if content is None:
        (splash_app.folder / "splash.png").mkdir()
    else:
        (splash_app.folder / "splash.png").write_bytes(content)
    start = Start(splash_app, windows_display, "create=waits")
    pid = start.pid()
    said = wait_until(lambda: start.errors())

    assert re.fullmatch(re.escape(CANNOT_SHOW) + f"({reason})\\)\n", said or ""), said
    assert probe(flavour, windows_display, "splash", pid, 1) is None
    assert start.finish("go") == expected == (0, b"calisti")
    assert [call for call in splash_app.log() if not CREATING.match(call)] == calls


@pytest.mark.windows
def test_a_wide_splash_is_scaled_to_fit_the_work_area(splash_app, flavour, windows_display):
    (splash_app.folder / "splash.png").write_bytes(png(2000, 300))
    start = Start(splash_app, windows_display, "create=waits")
    shown = probe(flavour, windows_display, "splash", start.pid(), 30)
    assert shown, start.errors()
    left, top, right, bottom = numbers(shown.splitlines()[0])
    work_left, _, work_right, _ = numbers(shown.splitlines()[1])

    assert (left, right) == (work_left, work_right)
    assert bottom - top == 300 * (work_right - work_left) // 2000
    assert start.finish("go") == (0, b"calisti")


def set_dpi(flavour, env, dpi):
    """The display's DPI in the prefix's registry, which Wine reads at each process's start."""
    subprocess.run([flavour.wine, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                    "REG_DWORD", "/d", str(dpi), "/f"], env=env, capture_output=True, check=True, timeout=120)


DRAWN_FOR_150 = (30, 60, 200)  # the colour of the variant the vendor drew for 150 %

# (what, DPI, whether splash@150pct.png is beside splash.png, the size on the screen, its colour):
# splash.png is 200 x 100, the variant 300 x 150.
SCALES = [
    ("96 DPI", 96, True, (200, 100), OUTER),
    ("144 DPI takes its variant", 144, True, (300, 150), DRAWN_FOR_150),
    ("192 DPI takes the nearest variant below, scaled", 192, True, (400, 200), DRAWN_FOR_150),
    ("192 DPI without a variant scales splash.png", 192, False, (400, 200), OUTER),
]


@pytest.mark.windows
@pytest.mark.parametrize("dpi, variant, size, colour", [case[1:] for case in SCALES], ids=[case[0] for case in SCALES])
def test_the_splash_shows_at_the_monitors_scale(splash_app, flavour, windows_display, tmp_path, dpi, variant, size,
                                                 colour):
    (splash_app.folder / "splash.png").write_bytes(png(200, 100))
    if variant:
        (splash_app.folder / "splash@150pct.png").write_bytes(png(300, 150, outer=DRAWN_FOR_150))
    set_dpi(flavour, windows_display, dpi)
    try:
        start = Start(splash_app, windows_display, "create=waits")
        shown = probe(flavour, windows_display, "splash", start.pid(), 30)
        assert shown, start.errors()
        left, top, right, bottom = numbers(shown.splitlines()[0])
        screen = screenshot(windows_display, tmp_path / "scaled.png")
        assert start.finish("go") == (0, b"calisti")
    finally:
        set_dpi(flavour, windows_display, 96)

    assert (right - left, bottom - top) == size
    assert screen.getpixel((left + 4, top + 4)) == colour and screen.getpixel(((left + right) // 2, (top + bottom) // 2)) == INNER


@pytest.mark.windows
def test_alt_f4_and_the_system_menu_leave_the_splash_until_the_application_shows(splash_app, flavour,
                                                                                windows_display):
    """A second start brings the splash forward, and so activates it: Alt+F4 then reaches it."""
    (splash_app.folder / "splash.png").write_bytes(png(200, 100))
    start = Start(splash_app, windows_display, "create=waits,main=shows")
    pid = start.pid()

    assert probe(flavour, windows_display, "close", pid) == "shown=1\n", start.errors()
    (splash_app.folder / "go").touch()
    replaced = probe(flavour, windows_display, "replaced", pid, 30)
    assert replaced and numbers(replaced.splitlines()[0])[0] <= 500, replaced
    assert start.finish("release") == (0, b"calisti") and start.errors() == ""


@pytest.mark.windows
def test_no_splash_without_the_file(splash_app, flavour, windows_display):
    start = Start(splash_app, windows_display, "create=waits")
    assert probe(flavour, windows_display, "splash", start.pid(), 2) is None
    assert start.finish("go") == (0, b"calisti") and start.errors() == ""


SHOW_WINDOW = re.compile(r"trace:win:show_window hwnd=0x([0-9a-f]+), cmd=(\d+)")


@pytest.mark.windows
def test_the_first_show_window_and_the_dpi_awareness_are_left_to_the_application(splash_app, flavour,
                                                                                  windows_display):
    """The first ShowWindow of a process takes the shortcut's "Run" setting, and a process's DPI
    awareness is the manifest's: with a splash as without one. Wine's trace of the win channel
    names every ShowWindow; its process is per-monitor aware from the start and refuses a change
    with or without a splash, so the test compares the two."""
    seen = {}
    for splash in (False, True):
        if splash:
            (splash_app.folder / "splash.png").write_bytes(png(200, 100))
        env = dict(windows_display, WINEDEBUG="trace+win")
        start = Start(splash_app, env, "create=waits,main=shows")
        start.pid()
        if splash:
            assert probe(flavour, windows_display, "splash", start.pid(), 30), start.errors()
        assert start.finish("go", "release") == (0, b"calisti")
        log = splash_app.log()
        window = int(next(line for line in log if line.startswith("window shown")).split()[2])
        shown = {int(hwnd, 16) for hwnd, command in SHOW_WINDOW.findall(start.errors()) if command != "0"}
        seen[splash] = (shown == {window}, [line for line in log if line.startswith("dpi awareness")])
        for name in ("go", "release"):
            (splash_app.folder / name).unlink()

    assert seen[True] == seen[False] and seen[True][0], seen


@pytest.mark.linux
def test_the_linux_launcher_shows_no_splash_and_says_nothing(app):
    app.install()
    (app.folder / "splash.png").write_bytes(b"not a picture")
    run = app.run()
    assert (run.status, run.stdout, run.stderr) == (0, b"calisti", b""), run
