"""Makes the table of Windows PowerShell 5.1's cmdlets that the scripts' syntax check
(tests/script/ScriptSyntax.psm1) holds the setup script and the Windows test kit to, from cmdlets.json:
5.1's cmdlets as Microsoft's reference for 5.1 documents them.

    tools/windows-powershell/make_cmdlet_table.py CMDLETS_JSON [--out TABLE]   (make cmdlet-table CMDLETS=...)

TABLE is tests/script/WindowsPowerShell51Cmdlets.json unless --out names another; it is written under
another name first and then moved into place. The table keeps facts only: names, aliases, parameter sets
with positions and whether required, whether a parameter is a switch, and the values the check reads.
It adds what the reference's data leaves out, each list below with its reason.
"""
import argparse
import json
import os
import re
import sys
from pathlib import Path

from tirvanta.refusal import Refusal

ROOT = Path(__file__).resolve().parents[2]
DEFAULT_TABLE = ROOT / "tests" / "script" / "WindowsPowerShell51Cmdlets.json"
ALL_SETS = "(All)"
SWITCH_TYPES = {"System.Management.Automation.SwitchParameter", "SwitchParameter"}

# Every cmdlet of 5.1 takes these (the reference lists them once, not per cmdlet); ProgressAction is 7.4's.
COMMON_PARAMETERS = {
    "Verbose": ("vb", True), "Debug": ("db", True), "ErrorAction": ("ea", False),
    "WarningAction": ("wa", False), "InformationAction": ("infa", False), "ErrorVariable": ("ev", False),
    "WarningVariable": ("wv", False), "InformationVariable": ("iv", False), "OutVariable": ("ov", False),
    "OutBuffer": ("ob", False), "PipelineVariable": ("pv", False),
}
COMMON_PARAMETER_TYPES = {"ErrorAction": "System.Management.Automation.ActionPreference",
                          "WarningAction": "System.Management.Automation.ActionPreference",
                          "InformationAction": "System.Management.Automation.ActionPreference"}

# The values of the enumerations whose names a script passes as text, as 5.1 has them: the file cmdlets'
# -Encoding (no utf8NoBOM, utf8BOM, ansi or code page numbers there), and the -*Action common parameters
# (no Break, which 7 added).
ENUMERATIONS = {
    "Microsoft.PowerShell.Commands.FileSystemCmdletProviderEncoding": [
        "Unknown", "String", "Unicode", "Byte", "BigEndianUnicode", "UTF8", "UTF7", "UTF32", "Ascii",
        "Default", "Oem", "BigEndianUTF32"],
    "System.Management.Automation.ActionPreference": [
        "SilentlyContinue", "Stop", "Continue", "Inquire", "Ignore", "Suspend"],
}

# -Encoding parameters that 5.1 types as a string with a fixed set of values, as its reference gives them
# ("Accepted values"); the other string-typed ones are held to the file cmdlets' values above, which hold
# every value any of them takes.
CSV_ENCODINGS = ["Unicode", "UTF7", "UTF8", "ASCII", "UTF32", "BigEndianUnicode", "Default", "OEM"]
STRING_VALUES = {
    ("Out-File", "Encoding"): ["Unknown", "String", "Unicode", "BigEndianUnicode", "UTF8", "UTF7", "UTF32",
                               "ASCII", "Default", "OEM"],
    ("Export-Csv", "Encoding"): CSV_ENCODINGS,
    ("Import-Csv", "Encoding"): CSV_ENCODINGS,
    ("Export-Clixml", "Encoding"): CSV_ENCODINGS,
    ("Export-PSSession", "Encoding"): CSV_ENCODINGS,
}
STRING_ENCODING_FALLBACK = "Microsoft.PowerShell.Commands.FileSystemCmdletProviderEncoding"

# The parameters that take the positional arguments left over (ValueFromRemainingArguments), which the
# reference's data does not say: those of the cmdlets that 5.1 and PowerShell 7 share, as PowerShell's own
# source declares them (Join-Path's -AdditionalChildPath is 7's alone).
REMAINING_ARGUMENTS = [
    ("Write-Host", "Object"), ("Write-Output", "InputObject"), ("Read-Host", "Prompt"),
    ("ForEach-Object", "RemainingScripts"), ("ForEach-Object", "ArgumentList"),
    ("Get-Command", "ArgumentList"), ("New-Module", "ArgumentList"), ("Trace-Command", "ArgumentList"),
]

# Microsoft Defender's module ships with Windows 10 and 11 but is documented apart from 5.1's reference.
# The cmdlets that read its state, with their parameters as Microsoft's documentation of the module gives
# them (learn.microsoft.com/powershell/module/defender, CC BY 4.0; facts only).
DEFENDER_SOURCE = "Microsoft's documentation of the Defender module (learn.microsoft.com/powershell/module/defender)"
_CIM = {
    "CimSession": {"type": "Microsoft.Management.Infrastructure.CimSession[]", "aliases": ["Session"]},
    "ThrottleLimit": {"type": "System.Int32", "aliases": []},
    "AsJob": {"type": "System.Management.Automation.SwitchParameter", "aliases": []},
}
_THREAT_ID = {"type": "System.Int64[]", "aliases": ["ID"]}


def _defender_cmdlet(sets, parameters):
    return {"module": "Defender", "parameterSets": sets,
            "parameters": {name: dict(parameter, sets={set_name: {"position": None, "required": False}
                                                       for set_name in parameter_sets})
                           for name, (parameter, parameter_sets) in parameters.items()}}


DEFENDER_CMDLETS = {
    "Get-MpComputerStatus": _defender_cmdlet(
        [ALL_SETS], {name: (parameter, [ALL_SETS]) for name, parameter in _CIM.items()}),
    "Get-MpPreference": _defender_cmdlet(
        [ALL_SETS], {name: (parameter, [ALL_SETS]) for name, parameter in _CIM.items()}),
    "Get-MpThreat": _defender_cmdlet(
        ["DefaultSet (Default)", "ById"],
        {"ThreatID": (_THREAT_ID, ["ById"]), **{name: (parameter, ["ById"]) for name, parameter in _CIM.items()}}),
    "Get-MpThreatDetection": _defender_cmdlet(
        ["DefaultSet (Default)", "ById"],
        {"ThreatID": (_THREAT_ID, ["ById"]), **{name: (parameter, ["ById"]) for name, parameter in _CIM.items()}}),
}

# Defender's cmdlets that change its settings: they need an administrator, which the kit never is, and their
# parameters (over a hundred, more with each of Defender's updates) are not held, so the check refuses them.
NOT_HELD = {
    name: "changes Microsoft Defender's settings, which needs an administrator; its parameters are not in "
          "the table"
    for name in ("Set-MpPreference", "Add-MpPreference", "Remove-MpPreference")
}


def set_name(written):
    """A parameter set's own name, as the parameters name it: without "(Default)" and the provider that a
    provider cmdlet's page adds."""
    if written in (ALL_SETS, "__AllParameterSets"):
        return ALL_SETS
    return re.sub(r"( \(Default\))?( - .* providers?)?$", "", written)


def cmdlet_entry(name, cmdlet, source, remaining, string_values):
    # Sets are named in any letter case; the first spelling stands for all.
    spellings = {}
    for written in cmdlet["parameterSets"] + [key for p in cmdlet["parameters"].values() for key in p["sets"]]:
        spellings.setdefault(set_name(written).lower(), set_name(written))
    spellings.pop(ALL_SETS.lower(), None)
    parameters = {}
    for parameter_name, parameter in sorted(cmdlet["parameters"].items(), key=lambda item: item[0].lower()):
        entry = {}
        if parameter["aliases"]:
            entry["aliases"] = parameter["aliases"]
        if parameter["type"] in SWITCH_TYPES:
            entry["switch"] = True
        if (name, parameter_name) in string_values:
            entry["values"] = string_values[(name, parameter_name)]
        elif parameter["type"] in ENUMERATIONS:
            entry["type"] = parameter["type"]
        elif parameter_name == "Encoding" and parameter["type"] == "System.String":
            entry["type"] = STRING_ENCODING_FALLBACK
        if (name, parameter_name) in remaining:
            entry["remainingArguments"] = True
        entry["sets"] = {
            spellings.get(set_name(key).lower(), ALL_SETS): {"position": where["position"],
                                                              "required": where["required"]}
            for key, where in sorted(parameter["sets"].items())}
        parameters[parameter_name] = entry
    return {"module": cmdlet["module"], "source": source,
            "sets": sorted(spellings.values(), key=str.lower) or [ALL_SETS], "parameters": parameters}


def make_table(reference):
    """The table from cmdlets.json's contents; a Refusal where a list above no longer fits it."""
    cmdlets = reference.get("cmdlets")
    if not isinstance(cmdlets, dict) or not cmdlets or not reference.get("source"):
        raise Refusal("no cmdlets or no source line in the reference")
    for name, parameter in REMAINING_ARGUMENTS + list(STRING_VALUES):
        if parameter not in cmdlets.get(name, {}).get("parameters", {}):
            raise Refusal(f"the reference has no {name} -{parameter}, which a list of the table names")
    for name in list(DEFENDER_CMDLETS) + list(NOT_HELD):
        if name in cmdlets:
            raise Refusal(f"the reference now documents {name}; take it out of the Defender lists")
    remaining = set(REMAINING_ARGUMENTS)
    entries = {name: cmdlet_entry(name, cmdlet, "reference", remaining, STRING_VALUES)
               for name, cmdlet in cmdlets.items()}
    entries.update({name: cmdlet_entry(name, cmdlet, "defender", remaining, STRING_VALUES)
                    for name, cmdlet in DEFENDER_CMDLETS.items()})
    return {
        "about": "Windows PowerShell 5.1's cmdlets for the scripts' syntax check (tests/script/ScriptSyntax.psm1), "
                 "made by tools/windows-powershell/make_cmdlet_table.py; facts only: names, aliases, parameter "
                 "sets, positions, values",
        "sources": {"reference": reference["source"], "defender": DEFENDER_SOURCE},
        "licence": "Microsoft's documentation is licensed CC BY 4.0; this table keeps facts of it only (names, "
                   "aliases, types, positions, values), none of its text",
        "commonParameters": {
            name: dict({"aliases": [alias]}, **({"switch": True} if switch else {}),
                       **({"type": COMMON_PARAMETER_TYPES[name]} if name in COMMON_PARAMETER_TYPES else {}))
            for name, (alias, switch) in COMMON_PARAMETERS.items()},
        "enumerations": ENUMERATIONS,
        "notHeld": NOT_HELD,
        "cmdlets": dict(sorted(entries.items(), key=lambda item: item[0].lower())),
    }


def table_text(table):
    """The table as JSON with one cmdlet to a line, so that a change to the reference shows cmdlet by cmdlet."""
    lines = ["{"]
    for key, value in table.items():
        if key != "cmdlets":
            lines.append(f"{json.dumps(key)}: {json.dumps(value, ensure_ascii=True)},")
    lines.append('"cmdlets": {')
    cmdlets = [f"{json.dumps(name)}: {json.dumps(entry, ensure_ascii=True)}"
               for name, entry in table["cmdlets"].items()]
    lines.append(",\n".join(cmdlets))
    lines.append("}}")
    return "\n".join(lines) + "\n"


def write_table(text, out):
    """The table under another name first, then moved over the old one: a reader sees one table or the other."""
    partial = out.with_name(out.name + ".partial")
    try:
        partial.write_text(text, encoding="ascii", newline="\n")
        os.replace(partial, out)
    except BaseException:
        partial.unlink(missing_ok=True)
        raise


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("cmdlets_json", type=Path)
    parser.add_argument("--out", type=Path, default=DEFAULT_TABLE)
    args = parser.parse_args()
    try:
        with open(args.cmdlets_json, encoding="utf-8") as source:
            reference = json.load(source)
        table = make_table(reference)
    except (OSError, ValueError, Refusal) as error:
        sys.exit(f"make-cmdlet-table: {args.cmdlets_json}: {error}")
    try:
        write_table(table_text(table), args.out)
    except OSError as error:
        sys.exit(f"make-cmdlet-table: {args.out}: {error}")
    print(f"make-cmdlet-table: {args.out}: {len(table['cmdlets'])} cmdlets")
