"""The Linux launcher starts the JavaFX demo till in a real window under Xvfb."""
import os
import subprocess
import time
from pathlib import Path

import pytest
from conftest import xvfb
from PIL import Image

ROOT = Path(__file__).resolve().parents[2]
SCREEN = (1024, 768)
BACKGROUND = (0xE6, 0xF2, 0xF0)  # the demo's window colour
OPTIONS = (b"--module-path=./jfx\n-Xms30m\n-Xmx60m\n--add-modules=javafx.controls\n"
           b"-Dprism.order=sw\n-Dtavlan.demo.closeAfterMs=6000\n")


@pytest.fixture
def display():
    """An Xvfb server of the test's own."""
    yield from xvfb(*SCREEN)


def screenshot(display, path):
    """The whole screen as a PNG file, taken with ImageMagick, and its pixels."""
    subprocess.run(["import", "-display", display, "-window", "root", f"png:{path}"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    with Image.open(path) as image:
        return image.convert("RGB")


def drawn(screen):
    """The till's window is on the screen: its background, and the many colours of its controls."""
    colours = screen.getcolors(maxcolors=screen.width * screen.height)
    background = sum(count for count, colour in colours if colour == BACKGROUND)
    return background > 20000 and len(colours) > 50


def test_demo_till_opens_its_window_and_the_launcher_waits_for_it(flavour, display, tmp_path, request):
    if flavour.windows:
        pytest.skip("runs the Linux launcher only")
    app = tmp_path / "app"
    subprocess.run([ROOT / "demo/make-app", app, ROOT / "demo/javafx/TavlanPOS.java"], check=True)
    (app / "TavlanPos.ini").write_bytes(OPTIONS)
    artefacts = Path(request.config.getoption("--artefacts") or tmp_path)
    artefacts.mkdir(parents=True, exist_ok=True)
    picture = artefacts / "javafx-window.png"

    process = subprocess.Popen([flavour.launcher], cwd=app, env=dict(os.environ, DISPLAY=display),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    screen = screenshot(display, picture)
    while not drawn(screen) and time.monotonic() < deadline and process.poll() is None:
        time.sleep(0.3)
        screen = screenshot(display, picture)
    stdout, stderr = process.communicate(timeout=60)

    assert drawn(screen), f"no window on the screen; stderr: {stderr!r}"
    assert (process.returncode, stdout) == (0, b"calisti"), stderr
