#!/usr/bin/env python3
"""The structure check on small trees made here: each case writes a few files and expects the lines
the check prints (or none)."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.dirname(HERE)
CHECK = os.path.join(SCRIPTS, "check-structure.py")
SOURCE = os.path.dirname(SCRIPTS)


def write(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))


def run(root, *args):
    r = subprocess.run([sys.executable, CHECK, "--source", root, *args], capture_output=True, text=True)
    return r.returncode, r.stdout.splitlines()


MODEL_H = {"quendal/model/include/model/object.h": "#pragma once\n"}
FRAME_H = {"quendal/app/include/app/mainframe.h": "#pragma once\n",
           "quendal/app/shell/include/shell/frame.h": "#pragma once\n"}

# name, files, the lines expected (the summary line left out)
CASES = [
    ("a lower floor's header", {**MODEL_H, "quendal/document/src/doc.cpp": '#include "model/object.h"\n'}, []),
    ("a higher floor's header from today's app folder", {
        **FRAME_H, "quendal/document/dialogs/dlg.cpp": '#include "app/mainframe.h"\n'},
     ["include: quendal/document/dialogs/dlg.cpp (floor 7) includes app/mainframe.h (floor 9)"]),
    ("a higher floor's header from the coming shell folder", {
        **FRAME_H, "quendal/app/base/include/app/paths.h": '#pragma once\n#include "shell/frame.h"\n'},
     ["include: quendal/app/base/include/app/paths.h (floor 3) includes shell/frame.h (floor 9)"]),
    ("a test may include anything", {**FRAME_H, "quendal/model/tests/t.cpp": '#include "app/mainframe.h"\n'}, []),
    ("an include in a comment", {**FRAME_H, "quendal/model/src/a.cpp": '// #include "app/mainframe.h"\n'}, []),
    ("a static initialiser that installs", {"quendal/sending/src/s.cpp": """\
        namespace {
        const bool kInstalled = [] {
          SetDocumentServices(&services);
          return true;
        }();
        }  // namespace
        """}, ["static-install: quendal/sending/src/s.cpp initialises kInstalled by installing at load"]),
    ("a static initialiser that is a direct call", {
        "quendal/views/ui/v.cpp": "static bool registered = nbx::RegisterPropertySheetFactory(7, &Make);\n"
                                  "const bool g_runner = (InstallPollingRunner(), true);\n"},
     ["static-install: quendal/views/ui/v.cpp initialises g_runner by installing at load",
      "static-install: quendal/views/ui/v.cpp initialises registered by installing at load"]),
    ("a function's static and a system's message number are not installers", {"quendal/app/src/a.cpp": """\
        unsigned g_message = win::RegisterWindowMessage("Activate");
        void Install() {
          static const bool once = [] { SetHook(nullptr); return true; }();
        }
        int f() { return 1; }
        const int kValue = Compute();
        """}, []),
    ("bare ids passed as command, control and string ids", {"quendal/views/ui/popups.cpp": """\
        auto menu = {item(33197, "Update"), item(ID_VIEW_REMOVE, "Remove"), separator(62344)};
        const Button kButtons[] = {{33106, "Send CIK"}, {0, ""}, {3600, "hour"}};
        void f() { MessageBoxId(224); GetDlgItem(99); Resize(300, 200); RemoveIds(popup, {33112, ID_X}); }
        """}, ["bare-id: quendal/views/ui/popups.cpp lists 33106 with a caption",
               "bare-id: quendal/views/ui/popups.cpp passes 224 to MessageBoxId",
               "bare-id: quendal/views/ui/popups.cpp passes 33112 to RemoveIds",
               "bare-id: quendal/views/ui/popups.cpp passes 33197 to item",
               "bare-id: quendal/views/ui/popups.cpp passes 62344 to separator"]),
    ("bare ids in platform/ are its own; the console's tests and benchmarks name theirs", {
        "platform/ui/a.cpp": "void f() { item(33197, \"x\"); }\n",
        "platform/ui/tests/t.cpp": "void f() { MessageBoxId(224); }\n",
        "quendal/views/ui/tests/t.cpp": "void f() { MessageBoxId(224); MessageBoxId(IDS_X); EXPECT_EQ(2, Count(224)); }\n",
        "bench/views/b.cpp": "void f() { OnCommand(33106); }\n"},
     ["bare-id: bench/views/b.cpp passes 33106 to OnCommand",
      "bare-id: quendal/views/ui/tests/t.cpp passes 224 to MessageBoxId"]),
    ("a command number named twice", {
        "quendal/app/include/app/mainframe.h": "#define ID_FILE_NEW 57600\n#define ID_TOOLS_RUN 33100\n",
        "quendal/views/include/views/viewids.h": "enum : unsigned {\n  ID_NEW_FILE = 57600,\n  IDS_RUN = 33100,\n};\n",
        "quendal/views/ui/cik.cpp": "inline constexpr unsigned kCommandRun = 33100;\n"},
     ["command-twice: 33100 is named ID_TOOLS_RUN (quendal/app/include/app/mainframe.h), "
      "kCommandRun (quendal/views/ui/cik.cpp)",
      "command-twice: 57600 is named ID_FILE_NEW (quendal/app/include/app/mainframe.h), "
      "ID_NEW_FILE (quendal/views/include/views/viewids.h)"]),
]


class StructureCheck(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="structure-")
        self.addCleanup(shutil.rmtree, self.root)

    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name):
                shutil.rmtree(self.root)
                write(self.root, files)
                code, out = run(self.root, "--baseline", os.path.join(self.root, "none.txt"))
                self.assertEqual(expected, out[:-1])
                self.assertEqual(1 if expected else 0, code)
                self.assertEqual(f"structure: {len(expected)} new, 0 of 0 baseline lines still present", out[-1])

    def test_baseline_keeps_known_lines_quiet_and_counts_them(self):
        write(self.root, {**FRAME_H, "quendal/sending/src/a.cpp": '#include "app/mainframe.h"\n',
                          "quendal/sending/src/b.cpp": '#include "app/mainframe.h"\n'})
        baseline = os.path.join(self.root, "baseline.txt")
        write(self.root, {"baseline.txt": "include: quendal/sending/src/a.cpp (floor 6) includes app/mainframe.h (floor 9)\n"
                                          "include: quendal/sending/src/gone.cpp (floor 6) includes app/mainframe.h (floor 9)\n"})
        code, out = run(self.root, "--baseline", baseline)
        self.assertEqual(["include: quendal/sending/src/b.cpp (floor 6) includes app/mainframe.h (floor 9)",
                          "structure: 1 new, 1 of 2 baseline lines still present"], out)
        self.assertEqual(1, code)
        self.assertEqual(0, run(self.root, "--baseline", baseline, "--write-baseline")[0])
        self.assertEqual((0, ["structure: 0 new, 2 of 2 baseline lines still present"]), run(self.root, "--baseline", baseline))

    def test_an_empty_or_comment_only_baseline_reports_every_line(self):
        write(self.root, {**FRAME_H, "quendal/sending/src/a.cpp": '#include "app/mainframe.h"\n'})
        line = "include: quendal/sending/src/a.cpp (floor 6) includes app/mainframe.h (floor 9)"
        for name, text in (("empty", ""), ("comments", "# known lines\n\n")):
            with self.subTest(name):
                baseline = os.path.join(self.root, name + ".txt")
                write(self.root, {name + ".txt": text})
                self.assertEqual((1, [line, "structure: 1 new, 0 of 0 baseline lines still present"]),
                                 run(self.root, "--baseline", baseline))

    @unittest.skipUnless(shutil.which("cmake"), "cmake")
    def test_links_read_from_a_configured_tree(self):
        write(self.root, {
            "CMakeLists.txt": f"""\
                cmake_minimum_required(VERSION 3.25)
                project(t LANGUAGES NONE)
                list(APPEND CMAKE_MODULE_PATH {SOURCE}/cmake)
                foreach(dir quendal/model quendal/app/shell quendal/document quendal/sending)
                  add_subdirectory(${{dir}})
                endforeach()
                include(StructureTargets)
                nbx_write_structure_targets(${{CMAKE_BINARY_DIR}}/structure-targets.txt)
                """,
            "quendal/model/CMakeLists.txt": "add_library(model INTERFACE)\n",
            "quendal/app/shell/CMakeLists.txt": "add_library(frame INTERFACE)\n",
            "quendal/document/CMakeLists.txt": "add_library(doc INTERFACE)\ntarget_link_libraries(doc INTERFACE model frame)\n",
            "quendal/sending/CMakeLists.txt": "add_library(run INTERFACE)\ntarget_link_libraries(run INTERFACE doc)\n"})
        build = os.path.join(self.root, "build")
        subprocess.run(["cmake", "-S", self.root, "-B", build], check=True, capture_output=True)
        code, out = run(self.root, "--build", build, "--baseline", os.path.join(self.root, "none.txt"))
        # The document's own link is named; the run reaches the frame only through the document.
        self.assertEqual(["link: doc (floor 5) links frame (floor 9)",
                          "structure: 1 new, 0 of 0 baseline lines still present"], out)
        self.assertEqual(1, code)


if __name__ == "__main__":
    unittest.main()
