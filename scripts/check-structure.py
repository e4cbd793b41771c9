#!/usr/bin/env python3
"""The tree's structure check: one line for each target that links a higher floor, file that includes a
higher floor's header, static initialiser that installs something, bare id number passed as a command,
control or string id, and command number named twice.

Lines listed in the baseline file are known and only counted; any other line fails the check.

  check-structure.py [--source DIR] [--build DIR] [--baseline FILE] [--write-baseline]

--build names a configured CMake tree; the targets' folders, sources and direct links are read from
the "structure-targets.txt" that its configuration writes. Without --build the link rule is skipped.
"""
import argparse
import os
import re
import subprocess
import sys

# Longest matching prefix wins; an entry may name a single file.
FLOORS = [
    ("platform/", 0),
    ("dravit/", 1), ("VQ_Kelvet/", 1), ("journal/", 1), ("rq7300tools/", 1), ("quendaltask/", 1),
    ("ambrel/", 1), ("nbxtrap/", 1), ("sim/", 1),
    ("quendal/model/", 2),
    ("quendal/model/ui/", 7),
    # The application: base/ (and today's src/ and non-window headers), dialogs/, shell/ (today's
    # frame/ and startup/ with their headers).
    ("quendal/app/", 3),
    ("quendal/app/base/", 3),
    ("quendal/app/src/", 3),
    ("quendal/app/include/", 3),
    ("quendal/app/dialogs/", 7),
    ("quendal/app/include/app/addressddx.h", 7),
    ("quendal/app/include/app/controls.h", 7),
    ("quendal/app/include/app/ddv.h", 7),
    ("quendal/app/include/app/migrationdlg.h", 7),
    ("quendal/app/include/app/resizable.h", 7),
    ("quendal/app/include/app/sheetbases.h", 7),
    ("quendal/app/shell/", 9),
    ("quendal/app/frame/", 9),
    ("quendal/app/startup/", 9),
    ("quendal/app/include/app/frameparts.h", 9),
    ("quendal/app/include/app/mainframe.h", 9),
    ("quendal/app/include/app/options.h", 9),
    ("quendal/app/include/app/shellwindows.h", 9),
    ("quendal/app/include/app/startup.h", 9),
    ("quendal/journal/", 4),
    ("quendal/document/", 5),
    ("quendal/sending/", 6), ("quendal/registration/", 6), ("quendal/scripts/", 6), ("quendal/keys/", 6),
    ("quendal/certificates/", 6), ("quendal/network/", 6), ("quendal/sheets/", 6),
    ("quendal/document/dialogs/", 7), ("quendal/sending/dialogs/", 7), ("quendal/registration/dialogs/", 7),
    ("quendal/scripts/dialogs/", 7), ("quendal/keys/dialogs/", 7), ("quendal/certificates/dialogs/", 7),
    ("quendal/network/dialogs/", 7), ("quendal/sheets/dialogs/", 7), ("quendal/scripts/profiles/dialogs/", 7),
    # The document's script commands and their confirmation dialog.
    ("quendal/scripts/document/", 7),
    ("quendal/views/", 8),
    # Handlers of the tree views' commands kept beside their module, and windows opened by commands.
    ("quendal/registration/cikregister/views/", 8),
    ("quendal/scripts/console/", 8),
    ("quendal/registration/pending/", 8),
    ("quendal/nbx/", 10),
    # The console test world: nothing but tests and benchmarks links it.
    ("quendal/testing/", 11),
]
# Test code: never checked as the one that links or includes.
TEST_PARTS = {"tests", "testing", "fuzz", "bench"}
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".cxx")
SKIP_DIRS = {".git", "build", "build-nounity", "build-fuzz", "build-run", "node_modules"}
LIBRARY_TYPES = {"SHARED_LIBRARY", "STATIC_LIBRARY", "OBJECT_LIBRARY", "MODULE_LIBRARY", "INTERFACE_LIBRARY"}

# Calls whose first argument is a command, control or string id.
ID_CALLS = (
    "item separator button radio check edit combo label listBox group tree tabs progress report hline "
    "OnCommand onCommand OnCmdMsg UpdateCommand SendCommand PressButton CmdUI SubclassDlgItem ShowDlgItem "
    "SetDlgItemText SetDlgItemInt GetDlgItemText GetDlgItemInt GetDlgItem GetDlgItemRect IsDlgItemVisible "
    "IsDlgItemEnabled IsDlgButtonChecked CheckDlgButton GotoDlgCtrl MoveDlgItem EnableDlgItem PrepareCtrl "
    "SetDefID messageBoxId loadString LoadString LoadAppString MessageBoxId MessageBoxId1 MessageBoxId2 "
    "MessageBoxId3 MessageBoxId4 MessageBoxIdNumber MessageBoxIdNumberPair ShowSheetMessageId "
    "ShowSheetMessageId1 ShowSheetMessageIdNumber ON_COMMAND ON_UPDATE_COMMAND_UI ON_BN_CLICKED"
).split()
ID_CALL_RE = re.compile(r"(?<![\w.>:])(?:[A-Za-z_]\w*::)*(" + "|".join(ID_CALLS) + r")\s*\(\s*(\d{3,})\s*[,)]")
# An id of the command and string range (32768 to 65535) with its caption or text in a table:
# {33106, "Send CIK"}.
CAPTION_ENTRY_RE = re.compile(r"\{\s*(\d{3,})\s*,\s*\"")
# Commands taken out of a menu: RemoveIds(popup, {33106, 33125}).
REMOVE_IDS_RE = re.compile(r"\bRemoveIds\s*\([^,()]*,\s*\{([^{}]*)\}")
INSTALLER_RE = re.compile(r"\b(?:Install|Register|Set|install|register|set)[A-Z]\w*\s*\(|\b(?:Install|Register)\s*\(")
# Names the system asks for (a message number, say), not installs.
OS_NAMES = ("RegisterWindowMessage", "RegisterClipboardFormat")
# A command's name given a number: "#define ID_X 32771", "ID_X = 32771," in an enum, a constant
# "kCommandX = 32771".
COMMAND_DEFINE_RE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(ID_[A-Z0-9_]+)[ \t]+(\d+)\b"
                               r"|\b(ID_[A-Z0-9_]+|kCommand[A-Z]\w*)[ \t]*=[ \t]*(\d+)\b", re.M)
INCLUDE_RE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)


def floor_of(rel):
    best, floor = -1, None
    for prefix, f in FLOORS:
        if (rel == prefix or rel.startswith(prefix)) and len(prefix) > best:
            best, floor = len(prefix), f
    return floor


def is_test(rel):
    return bool(TEST_PARTS.intersection(rel.split("/")[:-1])) or rel.startswith("bench/")


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith("."))
        for name in sorted(filenames):
            if name.endswith(SOURCE_EXT):
                yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def strip_code(text):
    """Comments removed and string and character literals emptied; line breaks kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = ")" + text[i + 2:k] + '"'
            j = text.find(delim, k)
            j = n if j < 0 else j + len(delim)
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


class Tree:
    def __init__(self, root):
        self.root = root
        self.files = list(source_files(root))
        self.by_include = {}  # "app/startup.h" -> files under an include/ folder
        self.by_name = {}
        for rel in self.files:
            parts = rel.split("/")
            if "include" in parts[:-1]:
                k = len(parts) - 1 - parts[::-1].index("include")
                self.by_include.setdefault("/".join(parts[k + 1:]), []).append(rel)
            self.by_name.setdefault(parts[-1], []).append(rel)
        self.texts = {}

    def text(self, rel):
        if rel not in self.texts:
            with open(os.path.join(self.root, rel), encoding="utf-8", errors="replace") as f:
                self.texts[rel] = f.read()
        return self.texts[rel]

    def resolve(self, rel, name, quoted):
        here = os.path.normpath(os.path.join(os.path.dirname(rel), name)).replace(os.sep, "/")
        if quoted and here in self.texts or (quoted and os.path.isfile(os.path.join(self.root, here))):
            return [here]
        if name in self.by_include:
            return self.by_include[name]
        for up in ("..", "../src", "src"):
            p = os.path.normpath(os.path.join(os.path.dirname(rel), up, name)).replace(os.sep, "/")
            if os.path.isfile(os.path.join(self.root, p)):
                return [p]
        if quoted and "/" not in name and len(self.by_name.get(name, [])) == 1:
            return self.by_name[name]
        return []


def check_includes(tree):
    lines = []
    for rel in tree.files:
        if is_test(rel):
            continue
        floor = floor_of(rel)
        if floor is None:
            continue
        for m in INCLUDE_RE.finditer(tree.text(rel)):
            targets = tree.resolve(rel, m.group(2), m.group(1) == '"')
            floors = [floor_of(t) for t in targets]
            if targets and all(f is not None and f > floor for f in floors):
                lines.append(f"include: {rel} (floor {floor}) includes {m.group(2)} (floor {min(floors)})")
    return lines


def namespace_scope_statements(code):
    """(start, end) of each statement at namespace scope: the braces of namespaces and extern "C"
    blocks are looked through, those of functions, classes and initialisers are not."""
    stack = []  # True for a namespace brace
    start = 0
    opened_in = ""
    depth_other = 0
    i = 0
    while i < len(code):
        c = code[i]
        if c == "{":
            head = code[start:i]
            is_ns = depth_other == 0 and re.search(r'(\bnamespace\b[\w:\s]*|\bextern\s*""\s*)$', head) is not None
            stack.append(is_ns)
            if is_ns:
                start = i + 1
            else:
                if depth_other == 0:
                    opened_in = code[start:i]
                depth_other += 1
        elif c == "}":
            if stack:
                if stack.pop():
                    start = i + 1
                else:
                    depth_other -= 1
                    if depth_other == 0 and "=" not in opened_in and not re.match(
                            r"\s*(?:typedef\s+)?(?:template\s*<.*>\s*)?(?:struct|class|enum|union)\b", opened_in, re.S):
                        start = i + 1  # the end of a function body
        elif c == ";" and depth_other == 0:
            yield start, i
            start = i + 1
        elif c == "#" and depth_other == 0 and (i == 0 or code[i - 1] == "\n"):
            j = code.find("\n", i)
            while j > 0 and code[j - 1] == "\\":
                j = code.find("\n", j + 1)
            i = len(code) if j < 0 else j
            start = i
            continue
        i += 1


def check_static_installers(tree):
    lines = []
    for rel in tree.files:
        code = strip_code(tree.text(rel))
        for start, end in namespace_scope_statements(code):
            stmt = code[start:end]
            m = re.match(r"\s*(?:\[\[[^\]]*\]\]\s*)?(?:(?:static|const|constexpr|inline|volatile)\s+)*"
                         r"[\w:<>,\s*&]*?\b(\w+)\s*=\s*(.*)$", stmt, re.S)
            if not m or stmt.lstrip().startswith(("using", "typedef", "template", "return")):
                continue
            init = m.group(2).strip()
            lam = re.match(r"\[[^\]]*\]\s*(?:\([^)]*\)\s*)?(?:->\s*[\w:]+\s*)?\{(.*)\}\s*\(\s*\)$", init, re.S)
            body = lam.group(1) if lam else None
            # A call, or a comma expression that opens with one: "(InstallX(), true)".
            direct = re.match(r"[(\s]*(?:[\w:]+::)?(?:Install|Register|Set|install|register|set)([A-Z]\w*)?\s*\(", init)
            if direct and re.match(r"[(\s]*(?:[\w:]+::)?(" + "|".join(OS_NAMES) + r")\s*\(", init):
                direct = None
            if direct or (body is not None and INSTALLER_RE.search(body)):
                lines.append(f"static-install: {rel} initialises {m.group(1)} by installing at load")
    return lines


def check_bare_ids(tree):
    # The console's tests and benchmarks too: they pass and assert ids by name. The stand-ins keep
    # their own numbers.
    lines = []
    for rel in tree.files:
        if rel.startswith("platform/"):
            continue
        code = strip_code(tree.text(rel))
        for m in ID_CALL_RE.finditer(code):
            if int(m.group(2)) >= 100:
                lines.append(f"bare-id: {rel} passes {m.group(2)} to {m.group(1)}")
        for m in CAPTION_ENTRY_RE.finditer(code):
            if 32768 <= int(m.group(1)) <= 65535:
                lines.append(f"bare-id: {rel} lists {m.group(1)} with a caption")
        for m in REMOVE_IDS_RE.finditer(code):
            for number in re.findall(r"(?<!\w)\d+(?!\w)", m.group(1)):
                if int(number) >= 100:
                    lines.append(f"bare-id: {rel} passes {number} to RemoveIds")
    return lines


def check_command_names(tree):
    names = {}
    for rel in tree.files:
        if is_test(rel):
            continue
        for m in COMMAND_DEFINE_RE.finditer(strip_code(tree.text(rel))):
            name, number = (m.group(1), m.group(2)) if m.group(1) else (m.group(3), m.group(4))
            names.setdefault(int(number), {}).setdefault(name, rel)
    lines = []
    for number in sorted(names):
        if len(names[number]) > 1:
            both = ", ".join(f"{n} ({rel})" for n, rel in sorted(names[number].items()))
            lines.append(f"command-twice: {number} is named {both}")
    return lines


def read_targets(source, build):
    """The targets of a configured tree, as the build writes them to "structure-targets.txt"."""
    path = os.path.join(build, "structure-targets.txt")
    if not os.path.exists(path):
        subprocess.run(["cmake", build], check=True, stdout=subprocess.DEVNULL)
    source = os.path.realpath(source)
    targets = {}
    with open(path) as f:
        for row in f:
            name, kind, folder, sources, links = (row.rstrip("\n").split("\t") + [""] * 5)[:5]
            folder = os.path.realpath(folder)

            def rel(p):
                p = os.path.realpath(p if os.path.isabs(p) else os.path.join(folder, p))
                return os.path.relpath(p, source).replace(os.sep, "/")

            places = [rel(p) for p in sources.split(";") if p and "$<" not in p]
            places = [p for p in places if not p.startswith("../")] or [rel(".") + "/"]
            names = [re.sub(r"^\$<LINK_ONLY:(.*)>$", r"\1", lib) for lib in links.split(";") if lib]
            targets[name] = {"type": kind, "places": places, "links": [n for n in names if "$<" not in n]}
    return targets


def check_links(source, build):
    targets = read_targets(source, build)
    for t in targets.values():
        floors = [floor_of(p) for p in t["places"] if floor_of(p) is not None]
        t["floor"] = max(floors) if floors else None
        t["test"] = t["type"] not in LIBRARY_TYPES or all(is_test(p) for p in t["places"])
    lines = []
    for name, t in sorted(targets.items()):
        if t["test"] or t["floor"] is None:
            continue
        for lib in sorted(set(t["links"])):
            dep = targets.get(lib)
            if dep and dep["floor"] is not None and dep["floor"] > t["floor"]:
                lines.append(f"link: {name} (floor {t['floor']}) links {lib} (floor {dep['floor']})")
    return lines


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--source", default=os.path.dirname(here))
    p.add_argument("--build")
    p.add_argument("--baseline", default=os.path.join(here, "structure-baseline.txt"))
    p.add_argument("--write-baseline", action="store_true")
    a = p.parse_args(argv)
    tree = Tree(a.source)
    found = check_includes(tree) + check_static_installers(tree) + check_bare_ids(tree) + check_command_names(tree)
    if a.build:
        found += check_links(a.source, a.build)
    found = sorted(set(found))
    if a.write_baseline:
        with open(a.baseline, "w") as f:
            f.write("".join(line + "\n" for line in found))
        print(f"structure: {len(found)} lines written to {a.baseline}")
        return 0
    baseline = []
    if os.path.exists(a.baseline):
        with open(a.baseline) as f:
            baseline = [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]
    known = set(baseline)
    new = [line for line in found if line not in known]
    for line in new:
        print(line)
    present = sum(1 for line in baseline if line in set(found))
    print(f"structure: {len(new)} new, {present} of {len(baseline)} baseline lines still present")
    return 1 if new else 0


if __name__ == "__main__":
    sys.exit(main())
