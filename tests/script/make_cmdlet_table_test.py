"""Tests of tools/windows-powershell/make_cmdlet_table.py (its code tirvanta/cmdlet_table.py), which makes the
syntax check's table of Windows PowerShell 5.1's cmdlets from cmdlets.json: parameter sets named as their
parameters name them, the lists the tool adds, a source that no longer fits them refused, the table replaced
whole or not at all, and `make cmdlet-table` replacing the tree's own."""
import copy
import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from tirvanta import cmdlet_table as make_cmdlet_table
from tirvanta.publisher_tree import run
from tirvanta.refusal import Refusal
from tirvanta.source_tree import copy_source_tree
from tirvanta.test_paths import BUILD

TOOL = Path(__file__).resolve().parents[2] / "tools" / "windows-powershell" / "make_cmdlet_table.py"


def parameter(type_name, sets, aliases=()):
    return {"type": type_name, "aliases": list(aliases),
            "sets": {name: {"position": position, "required": required}
                     for name, (position, required) in sets.items()}}


# A small reference in cmdlets.json's shape, with each form of set name that the reference's pages use.
REFERENCE = {
    "source": "reference/5.1 (CC BY 4.0), read 0123456 2026-01-01",
    "cmdlets": {
        "Set-Content": {
            "module": "Microsoft.PowerShell.Management",
            "parameterSets": ["Path (Default) - FileSystem provider", "LiteralPath - FileSystem provider",
                              "Path (Default) - All providers", "LiteralPath - All providers"],
            "parameters": {
                "Path": parameter("System.String[]", {"Path": (0, True)}),
                "LiteralPath": parameter("System.String[]", {"LiteralPath": (None, True)}, ["PSPath"]),
                "Value": parameter("System.Object[]", {"(All)": (1, True)}),
                "Encoding": parameter("Microsoft.PowerShell.Commands.FileSystemCmdletProviderEncoding",
                                      {"(All)": (None, False)}),
                "Force": parameter("System.Management.Automation.SwitchParameter", {"(All)": (None, False)}),
            },
        },
        "Write-Host": {
            "module": "Microsoft.PowerShell.Utility", "parameterSets": ["__AllParameterSets"],
            "parameters": {"Object": parameter("System.Object", {"(All)": (0, False)})},
        },
        "Out-File": {
            "module": "Microsoft.PowerShell.Utility", "parameterSets": ["ByPath (Default)", "ByLiteralPath"],
            "parameters": {"FilePath": parameter("System.String", {"ByPath": (0, True)}),
                           "Encoding": parameter("System.String", {"(All)": (1, False)})},
        },
        "Select-String": {
            "module": "Microsoft.PowerShell.Utility", "parameterSets": ["File (Default)"],
            "parameters": {"Encoding": parameter("System.String", {"(All)": (None, False)})},
        },
        "Get-Help": {
            "module": "Microsoft.PowerShell.Core", "parameterSets": ["AllUsersView (Default)", "EXAMPLES"],
            "parameters": {"Examples": parameter("System.Management.Automation.SwitchParameter",
                                                 {"Examples": (None, True)})},
        },
    },
}


def reference_with_listed_cmdlets():
    """The reference with every cmdlet that the tool's own lists name, so that they fit it."""
    reference = copy.deepcopy(REFERENCE)
    for name, parameter_name in make_cmdlet_table.REMAINING_ARGUMENTS + list(make_cmdlet_table.STRING_VALUES):
        cmdlet = reference["cmdlets"].setdefault(
            name, {"module": "Microsoft.PowerShell.Utility", "parameterSets": ["(All)"], "parameters": {}})
        cmdlet["parameters"].setdefault(parameter_name, parameter("System.String", {"(All)": (None, False)}))
    return reference


class MakeTableTest(unittest.TestCase):
    def setUp(self):
        self.table = make_cmdlet_table.make_table(reference_with_listed_cmdlets())

    def test_sets_are_named_as_their_parameters_name_them(self):
        cases = [("Set-Content", ["LiteralPath", "Path"]), ("Write-Host", ["(All)"]),
                 ("Out-File", ["ByLiteralPath", "ByPath"]), ("Get-Help", ["AllUsersView", "EXAMPLES"])]
        for name, sets in cases:
            with self.subTest(name):
                self.assertEqual(self.table["cmdlets"][name]["sets"], sets)
        self.assertEqual(self.table["cmdlets"]["Get-Help"]["parameters"]["Examples"]["sets"],
                         {"EXAMPLES": {"position": None, "required": True}})

    def test_keeps_what_the_check_reads_of_each_parameter(self):
        set_content = self.table["cmdlets"]["Set-Content"]["parameters"]
        self.assertEqual(set_content["LiteralPath"], {"aliases": ["PSPath"],
                                                      "sets": {"LiteralPath": {"position": None, "required": True}}})
        self.assertTrue(set_content["Force"]["switch"])
        self.assertNotIn("switch", set_content["Value"])
        self.assertEqual(self.table["enumerations"][set_content["Encoding"]["type"]],
                         ["Unknown", "String", "Unicode", "Byte", "BigEndianUnicode", "UTF8", "UTF7", "UTF32",
                          "Ascii", "Default", "Oem", "BigEndianUTF32"])

    def test_adds_the_lists_that_the_reference_leaves_out(self):
        cmdlets = self.table["cmdlets"]
        cases = [
            ("Write-Host takes the remaining arguments",
             cmdlets["Write-Host"]["parameters"]["Object"].get("remainingArguments"), True),
            ("Out-File's own encodings", "Byte" in cmdlets["Out-File"]["parameters"]["Encoding"]["values"], False),
            ("another string encoding held to the file cmdlets'",
             cmdlets["Select-String"]["parameters"]["Encoding"]["type"],
             "Microsoft.PowerShell.Commands.FileSystemCmdletProviderEncoding"),
            ("Defender's reading", cmdlets["Get-MpThreatDetection"]["parameters"]["ThreatID"]["aliases"], ["ID"]),
            ("Defender's source", cmdlets["Get-MpComputerStatus"]["source"], "defender"),
            ("Defender's setting refused", "Set-MpPreference" in self.table["notHeld"], True),
            ("no ProgressAction, which 5.1 lacks", "ProgressAction" in self.table["commonParameters"], False),
            ("the reference's source line", self.table["sources"]["reference"], REFERENCE["source"]),
        ]
        for what, actual, expected in cases:
            with self.subTest(what):
                self.assertEqual(actual, expected)

    def test_refuses_a_reference_that_its_lists_no_longer_fit(self):
        without_remaining = reference_with_listed_cmdlets()
        del without_remaining["cmdlets"]["Write-Output"]
        with_defender = reference_with_listed_cmdlets()
        with_defender["cmdlets"]["Get-MpComputerStatus"] = with_defender["cmdlets"]["Write-Host"]
        cases = [
            ("a listed parameter gone", without_remaining, "no Write-Output -InputObject"),
            ("Defender documented there", with_defender, "now documents Get-MpComputerStatus"),
            ("no cmdlets", {"source": "x", "cmdlets": {}}, "no cmdlets"),
            ("no source line", {"cmdlets": REFERENCE["cmdlets"]}, "no source line"),
        ]
        for what, reference, message in cases:
            with self.subTest(what):
                with self.assertRaisesRegex(Refusal, message):
                    make_cmdlet_table.make_table(reference)


class ToolTest(unittest.TestCase):
    def run_tool(self, source_text, folder, out=None):
        source = Path(folder) / "cmdlets.json"
        source.write_text(source_text, encoding="utf-8")
        out = out or Path(folder) / "table.json"
        if out.parent.is_dir():
            out.write_text("the table before\n", encoding="ascii")
        result = subprocess.run([sys.executable, str(TOOL), str(source), "--out", str(out)],
                                capture_output=True, text=True, timeout=60)
        return result, out

    def test_writes_a_table_that_reads_back_one_cmdlet_to_a_line(self):
        with tempfile.TemporaryDirectory() as folder:
            result, out = self.run_tool(json.dumps(reference_with_listed_cmdlets()), folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            text = out.read_text(encoding="ascii")
            self.assertEqual(json.loads(text), make_cmdlet_table.make_table(reference_with_listed_cmdlets()))
            self.assertIn('\n"Set-Content": {', text)
            self.assertEqual(sorted(path.name for path in Path(folder).iterdir()), ["cmdlets.json", "table.json"])

    def test_leaves_the_table_as_it_was_on_a_source_it_refuses(self):
        for what, text in [("not JSON", '{"cmdlets": {'), ("no cmdlets", '{"source": "x", "cmdlets": {}}')]:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                result, out = self.run_tool(text, folder)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("make-cmdlet-table: "), result.stderr)
                self.assertEqual(out.read_text(encoding="ascii"), "the table before\n")
                self.assertEqual(sorted(path.name for path in Path(folder).iterdir()), ["cmdlets.json", "table.json"])

    def test_make_cmdlet_table_writes_the_trees_table(self):
        # As a maintainer runs it, in a copy of the tree: the copy's own table is replaced.
        with tempfile.TemporaryDirectory() as folder:
            tree = Path(folder) / "tree"
            copy_source_tree(BUILD.source, tree)
            source = Path(folder) / "cmdlets.json"
            source.write_text(json.dumps(reference_with_listed_cmdlets()), encoding="utf-8")
            made = run(tree, "make", "cmdlet-table", f"CMDLETS={source}", timeout=120)
            self.assertEqual(made.returncode, 0, made.stderr)
            table = tree / "tests" / "script" / "WindowsPowerShell51Cmdlets.json"
            self.assertEqual(json.loads(table.read_text(encoding="ascii")),
                             make_cmdlet_table.make_table(reference_with_listed_cmdlets()))

    def test_says_in_one_line_where_it_cannot_write(self):
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "missing" / "table.json"
            result, _ = self.run_tool(json.dumps(reference_with_listed_cmdlets()), folder, out)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr.strip().splitlines(), [result.stderr.strip()])
            self.assertIn(f"make-cmdlet-table: {out}: ", result.stderr)
            self.assertFalse(out.parent.exists())


if __name__ == "__main__":
    unittest.main()
