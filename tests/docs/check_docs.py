#!/usr/bin/python3
"""Checks the documentation as a reader meets it: every relative link and anchor in README.md and
docs/ resolves, and every command of the project quoted there exists with the options shown.
Usage: tests/docs/check_docs.py PROJECT_FOLDER; says each fault on a line and exits 1 where any."""
import re
import sys
from pathlib import Path

LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*$", re.M)
# A command of the project's own, and the rest of its line.
COMMAND = re.compile(r"(?<![\w/.-])((?:scripts|resources|demo|bench|tests)/[\w.-]+)((?:[^`\n])*)")
OPTION = re.compile(r"(?<!\S)(--[a-z][\w-]*)")


def slug(heading):
    """The anchor a Markdown renderer (GitHub's) gives a heading."""
    text = re.sub(r"[`*_]|\[([^\]]*)\]\([^)]*\)", r"\1", heading).strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(path):
    return {slug(heading) for heading in HEADING.findall(path.read_text())}


def link_faults(document, project):
    for target in LINK.findall(document.read_text()):
        if re.match(r"[a-z]+:", target):
            continue  # a web address: not this project's to check
        file_part, _, anchor = target.partition("#")
        resolved = (document.parent / file_part).resolve() if file_part else document
        where = f"{document.relative_to(project)}: {target}"
        if not resolved.exists():
            yield f"{where}: no such file"
        elif anchor and resolved.suffix == ".md" and anchor not in anchors(resolved):
            yield f"{where}: no heading with the anchor #{anchor}"


def command_faults(document, project):
    for command, rest in COMMAND.findall(document.read_text()):
        script = project / command
        if not script.is_file() or script.suffix in (".md", ".png", ".java", ".py", ".cpp", ".ico", ".svg"):
            if not script.exists():
                yield f"{document.relative_to(project)}: {command}: no such command"
            continue
        text = script.read_text(errors="replace")
        for option in OPTION.findall(rest):
            if option not in text:
                yield f"{document.relative_to(project)}: {command} has no option {option}"


def main(project):
    project = Path(project).resolve()
    documents = [project / "README.md", *sorted((project / "docs").glob("*.md"))]
    faults = [fault for document in documents
              for fault in (*link_faults(document, project), *command_faults(document, project))]
    for fault in faults:
        print(fault)
    print(f"{len(documents)} documents read, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
