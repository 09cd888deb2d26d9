"""The Linux launcher starts the JavaFX demo till in a real window under Xvfb."""
import os
import struct
import subprocess
import time
import zlib
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCREEN = (1024, 768)
BACKGROUND = (0xE6, 0xF2, 0xF0)  # the demo's window colour
OPTIONS = (b"--module-path=./jfx\n-Xms30m\n-Xmx60m\n--add-modules=javafx.controls\n"
           b"-Dprism.order=sw\n-Dtavlan.demo.closeAfterMs=6000\n")


@pytest.fixture
def display(tmp_path):
    """An Xvfb server whose screen is kept in a file, so it can be read at any moment."""
    framebuffer = tmp_path / "fb"
    framebuffer.mkdir()
    read, write = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
         "-fbdir", str(framebuffer), "-nolisten", "tcp"], pass_fds=[write],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as announced:
        number = announced.readline().strip()
    yield f":{number}", framebuffer / "Xvfb_screen0"
    server.terminate()
    server.wait(timeout=10)


def screen_pixels(xwd):
    """RGB rows of Xvfb's screen file (XWD, ZPixmap, 32 bits per pixel, least significant byte first)."""
    data = xwd.read_bytes()
    fields = struct.unpack_from(">25I", data)
    header_size, width, height, bytes_per_line, colours = fields[0], fields[4], fields[5], fields[12], fields[19]
    start = header_size + 12 * colours
    return [[(data[start + y * bytes_per_line + 4 * x + 2], data[start + y * bytes_per_line + 4 * x + 1],
              data[start + y * bytes_per_line + 4 * x]) for x in range(width)] for y in range(height)]


def write_png(path, rows):
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def drawn(rows):
    """The till's window is on the screen: its background, and the many colours of its controls."""
    pixels = [pixel for row in rows for pixel in row]
    return pixels.count(BACKGROUND) > 20000 and len(set(pixels)) > 50


def test_demo_till_opens_its_window_and_the_launcher_waits_for_it(flavour, display, tmp_path, request):
    if flavour.windows:
        pytest.skip("runs the Linux launcher only")
    app = tmp_path / "app"
    subprocess.run([ROOT / "demo/make-app", app, ROOT / "demo/javafx/TavlanPOS.java"], check=True)
    (app / "TavlanPos.ini").write_bytes(OPTIONS)
    name, framebuffer = display

    process = subprocess.Popen([flavour.launcher], cwd=app, env=dict(os.environ, DISPLAY=name),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    rows = screen_pixels(framebuffer)
    while not drawn(rows) and time.monotonic() < deadline and process.poll() is None:
        time.sleep(0.3)
        rows = screen_pixels(framebuffer)
    artefacts = Path(request.config.getoption("--artefacts") or tmp_path)
    artefacts.mkdir(parents=True, exist_ok=True)
    write_png(artefacts / "javafx-window.png", rows)
    stdout, stderr = process.communicate(timeout=60)

    assert drawn(rows), f"no window on the screen; stderr: {stderr!r}"
    assert (process.returncode, stdout) == (0, b"calisti"), stderr
