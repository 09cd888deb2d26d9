"""The Windows executable's outer form, read with pefile: header, imports and resources; and its
console twin's, the same but for its subsystem and its FileDescription."""
import struct
import xml.etree.ElementTree as ET

import pefile
import pytest

RT_ICON, RT_MESSAGETABLE, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 11, 14, 16, 24
EN_US, NEUTRAL = 1033, 0
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
COMMON_CONTROLS = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                   "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}

SUPPORTED_OS = [
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10
]
VERSION_STRINGS = [
    ("CompanyName", "TAVLAN RADE Zuridid"),
    ("FileDescription", "TAVLAN POS"),
    ("FileVersion", "1.0.0.1"),
    ("InternalName", "TAVLAN POS"),
    ("LegalCopyright", "Copyright \u00a9 2026 TAVLAN RADE Zuridid"),
    ("OriginalFilename", "TAVLAN POS"),
    ("ProductName", "TAVLAN RADE Zuridid"),
    ("ProductVersion", "1.0.0."),
]


# What differs between the launcher and its console twin: the subsystem, and the FileDescription.
KINDS = {"windowed": ("--exe", 2, "TAVLAN POS"), "console": ("--console-exe", 3, "TAVLAN POS (console)")}


@pytest.fixture(scope="module", params=KINDS)
def kind(request):
    return request.param


@pytest.fixture(scope="module")
def pe(request, kind):
    return pefile.PE(request.config.getoption(KINDS[kind][0]))


def resources(pe, kind):
    """{(id, language): bytes} of one resource type."""
    found = {}
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id != kind:
            continue
        for name in type_entry.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found[(name.id, language.id)] = pe.get_data(data.OffsetToData, data.Size)
    return found


def test_header_and_imports(pe, kind):
    optional = pe.OPTIONAL_HEADER
    actual = {
        "machine": pe.FILE_HEADER.Machine,
        "magic": optional.Magic,
        "subsystem": optional.Subsystem,
        "stack reserve": optional.SizeOfStackReserve,
        "stack commit": optional.SizeOfStackCommit,
        "link time stamp": pe.FILE_HEADER.TimeDateStamp,
        "imports": sorted(entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT),
        "resource types": sorted(entry.id for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries),
    }
    assert actual == {
        "machine": 0x8664,
        "magic": 0x20B,  # PE32+
        "subsystem": KINDS[kind][1],  # 2 windowed, 3 console
        "stack reserve": 0x200000,
        "stack commit": 0x1000,
        "link time stamp": 0,
        "imports": ["kernel32.dll", "msvcrt.dll"],
        "resource types": [RT_ICON, RT_MESSAGETABLE, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST],
    }


def test_icon_group_and_images(pe):
    groups = resources(pe, RT_GROUP_ICON)
    assert list(groups) == [(2000, EN_US)]
    group = groups[(2000, EN_US)]
    reserved, kind, count = struct.unpack_from("<HHH", group)
    assert (reserved, kind, count) == (0, 1, 6)
    entries = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(count)]
    images = resources(pe, RT_ICON)

    actual = []
    for width, height, colours, _, planes, bits, size, icon_id in entries:
        image = images[(icon_id, EN_US)]
        if image.startswith(b"\x89PNG"):
            image_size, depth, colour_type = struct.unpack_from(">I4xBB", image, 16)
            form, image_bits = "png", depth * 4 if colour_type == 6 else depth  # 6: RGBA
        else:
            _, image_size, double_height, _, image_bits = struct.unpack_from("<IiiHH", image)
            form = "dib" if double_height == 2 * image_size else "bad dib"
        actual.append((icon_id, width or 256, height or 256, colours, planes, bits, len(image) == size,
                       form, image_size, image_bits))
    assert actual == [
        (1, 256, 256, 0, 1, 32, True, "png", 256, 32),
        (2, 128, 128, 0, 1, 32, True, "dib", 128, 32),
        (3, 64, 64, 0, 1, 32, True, "dib", 64, 32),
        (4, 48, 48, 0, 1, 32, True, "dib", 48, 32),
        (5, 32, 32, 0, 1, 32, True, "dib", 32, 32),
        (6, 16, 16, 0, 1, 32, True, "dib", 16, 32),
    ]


def test_manifest(pe):
    """Windows refuses to start an image whose manifest it cannot read (error 14001) where Wine
    starts it: each element is read back with its namespace."""
    manifests = resources(pe, RT_MANIFEST)
    assert list(manifests) == [(1, NEUTRAL)]
    text = manifests[(1, NEUTRAL)]
    assert text.startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>')
    root = ET.fromstring(text)
    level = root.find(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                      f"{ASM_V3}requestedExecutionLevel")
    application = root.find(f"{COMPAT}compatibility/{COMPAT}application")
    controls = root.findall(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
    settings = root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
    actual = {
        "root": root.tag,
        "manifestVersion": root.get("manifestVersion"),
        "children": [child.tag for child in root],
        "level": level.attrib if level is not None else None,
        "supportedOS": [os.get("Id") for os in application] if application is not None else None,
        "dependencies": [identity.attrib for identity in controls],
        "windowsSettings": [(child.tag, child.attrib, child.text) for child in settings]
        if settings is not None else None,
    }
    assert actual == {
        "root": f"{ASM_V1}assembly",
        "manifestVersion": "1.0",
        "children": [f"{ASM_V1}dependency", f"{ASM_V3}trustInfo", f"{ASM_V3}application", f"{COMPAT}compatibility"],
        "level": {"level": "asInvoker"},
        "supportedOS": SUPPORTED_OS,
        "dependencies": [COMMON_CONTROLS],
        "windowsSettings": [(f"{SETTINGS_2005}dpiAware", {}, "true/PM"),
                            (f"{SETTINGS_2016}dpiAwareness", {}, "PerMonitorV2, PerMonitor, system")],
    }


def test_version_block(pe, kind):
    assert list(resources(pe, RT_VERSION)) == [(1, EN_US)]
    fixed = pe.VS_FIXEDFILEINFO[0]
    actual = {field: getattr(fixed, field) for field in (
        "FileVersionMS", "FileVersionLS", "ProductVersionMS", "ProductVersionLS", "FileFlagsMask",
        "FileFlags", "FileOS", "FileType", "FileSubtype", "FileDateMS", "FileDateLS")}
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            tables.append((table.LangID.decode(),
                           [(k.decode(), v.decode("utf-8")) for k, v in table.entries.items()]))
        for var in getattr(info, "Var", []):
            translations.append(var.entry)
    actual.update(strings=tables, translations=translations)
    assert actual == {
        "FileVersionMS": 0x00010000, "FileVersionLS": 0x00000001,
        "ProductVersionMS": 0x00010000, "ProductVersionLS": 0x00000001,
        "FileFlagsMask": 0x3F, "FileFlags": 0, "FileOS": 0x00040004, "FileType": 1,
        "FileSubtype": 0, "FileDateMS": 0, "FileDateLS": 0,
        "strings": [("0000fde9", [(key, KINDS[kind][2] if key == "FileDescription" else value)
                                  for key, value in VERSION_STRINGS])],
        "translations": [{b"Translation": "0x0000 0xfde9"}],
    }


def message_table(data):
    """{message ID: text} of a MESSAGE_RESOURCE_DATA block."""
    texts = {}
    (blocks,) = struct.unpack_from("<I", data)
    for block in range(blocks):
        low, high, offset = struct.unpack_from("<III", data, 4 + 12 * block)
        for message_id in range(low, high + 1):
            length, flags = struct.unpack_from("<HH", data, offset)
            text = data[offset + 4:offset + length]
            texts[message_id] = text.decode("utf-16-le" if flags & 1 else "cp1252").rstrip("\0")
            offset += length
    return texts


def test_message_table_of_the_events(pe):
    tables = resources(pe, RT_MESSAGETABLE)
    assert list(tables) == [(1, EN_US)]
    # Event IDs 1 to 5 and 10 with the error severity bits, 6 to 9 with the warning's and 11 to 13
    # with information's, each with the one string the launcher gives.
    assert {message_id: text.rstrip("\r\n") for message_id, text in message_table(tables[(1, EN_US)]).items()} == {
        **{0xC0000000 | event_id: "%1" for event_id in (1, 2, 3, 4, 5)}, 0x80000006: "%1", 0x80000007: "%1",
        0x80000008: "%1", 0x80000009: "%1",
        0xC000000A: "%1", 0x4000000B: "%1", 0x4000000C: "%1", 0x4000000D: "%1"}
