// check_wine_dlls.js - checks the behaviours of WScript.Shell and
// Scripting.FileSystemObject that the setup script relies on: SpecialFolders
// names, IconLocation without an index, the Description and TargetPath
// getters, CreateShortcut opening an existing shortcut, a shortcut's paths
// taken through the system's ANSI code page, and Folder.ShortPath and
// File.ShortPath.  Run with Wine's cscript.exe (see check-wine-dlls.sh) in a
// prefix whose ANSI code page is 1252.
//
// Prints one line per failed check and a closing "N passed, N failed" line;
// the exit status is 0 only when every check passed.

var shell = new ActiveXObject("WScript.Shell");
var shellApp = new ActiveXObject("Shell.Application");
var fso = new ActiveXObject("Scripting.FileSystemObject");

var passed = 0, failed = 0;

function fail(what, detail)
{
    failed++;
    WScript.Echo("FAIL " + what + ": " + detail);
}

function check(what, cond, detail)
{
    if (cond) passed++;
    else fail(what, detail);
}

function show(v)
{
    return typeof v == "string" ? "\"" + v + "\"" : String(v);
}

// Runs fn; gives { ok: true, v: result } or { ok: false, err: text }.
function attempt(fn)
{
    try
    {
        return { ok: true, v: fn() };
    }
    catch (e)
    {
        return { ok: false, err: "error 0x" + (e.number >>> 0).toString(16) +
                 (e.description ? " (" + e.description + ")" : "") };
    }
}

// Checks that fn runs and returns expected; gives the value or null.
function checkEq(what, fn, expected)
{
    var r = attempt(fn);
    if (!r.ok)
    {
        fail(what, r.err);
        return null;
    }
    check(what, r.v === expected, "got " + show(r.v) + ", expected " + show(expected));
    return r.v;
}

function checkRuns(what, fn)
{
    var r = attempt(fn);
    if (!r.ok) fail(what, r.err);
    return r.ok;
}

// IconLocation reads back as "path,index"; Windows documents no spacing
// after the comma, so both "p,0" and "p, 0" are taken.
function checkIcon(what, fn, path, index)
{
    var r = attempt(fn);
    if (!r.ok)
    {
        fail(what, r.err);
        return;
    }
    var m = /^(.*?),\s*(-?\d+)$/.exec(r.v);
    check(what, m && m[1] === path && Number(m[2]) === index,
          "got " + show(r.v) + ", expected path " + show(path) + " and index " + index);
}

// Checks that special folder inner lies directly in special folder outer.
function checkIn(inner, outer)
{
    if (folderPath[inner] === undefined || folderPath[outer] === undefined)
        return;    /* already a failure */
    check("SpecialFolders(\"" + inner + "\") lies in " + outer,
          fso.GetParentFolderName(folderPath[inner]) === folderPath[outer],
          show(folderPath[inner]) + " is not in " + show(folderPath[outer]));
}

// Runs one group of checks; an error it does not expect is a failure too.
function section(name, fn)
{
    var r = attempt(fn);
    if (!r.ok) fail(name + " stopped", r.err);
}

// ---- SpecialFolders ----------------------------------------------------

// Each documented name with the ShellSpecialFolderConstants value of the
// same folder, to compare with what shell32 itself gives.
var folders = [
    [ "AllUsersDesktop",   25 ],    // ssfCOMMONDESKTOPDIR
    [ "AllUsersStartMenu", 22 ],    // ssfCOMMONSTARTMENU
    [ "AllUsersPrograms",  23 ],    // ssfCOMMONPROGRAMS
    [ "AllUsersStartup",   24 ],    // ssfCOMMONSTARTUP
    [ "Desktop",            0 ],    // ssfDESKTOP
    [ "Favorites",          6 ],    // ssfFAVORITES
    [ "Fonts",             20 ],    // ssfFONTS
    [ "MyDocuments",        5 ],    // ssfPERSONAL
    [ "NetHood",           19 ],    // ssfNETHOOD
    [ "PrintHood",         27 ],    // ssfPRINTHOOD
    [ "Programs",           2 ],    // ssfPROGRAMS
    [ "Recent",             8 ],    // ssfRECENT
    [ "SendTo",             9 ],    // ssfSENDTO
    [ "StartMenu",         11 ],    // ssfSTARTMENU
    [ "Startup",            7 ],    // ssfSTARTUP
    [ "Templates",         21 ]     // ssfTEMPLATES
];
var folderPath = {};

function checkSpecialFolders()
{
    for (var i = 0; i < folders.length; i++)
    {
        var name = folders[i][0], ssf = folders[i][1];
        var what = "SpecialFolders(\"" + name + "\")";
        var r = attempt(function () { return shell.SpecialFolders(name); });
        if (!r.ok)
        {
            fail(what, r.err);
            continue;
        }
        folderPath[name] = r.v;
        var ns = attempt(function () { return shellApp.NameSpace(ssf).Self.Path; });
        check(what + " is shell32's folder " + ssf, ns.ok && r.v === ns.v,
              "got " + show(r.v) + ", shell32 gives " + (ns.ok ? show(ns.v) : ns.err));
        check(what + " exists", typeof r.v == "string" && r.v != "" && fso.FolderExists(r.v),
              "got " + show(r.v));
    }

    var programs = folderPath.Programs;
    if (programs !== undefined)
    {
        checkEq("SpecialFolders(\"Programs\") is the registry's Shell Folders\\Programs",
                function () { return shell.RegRead("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\Programs"); },
                programs);
        check("SpecialFolders(\"Programs\") is not the desktop", programs !== folderPath.Desktop,
              "both are " + show(programs));
        check("SpecialFolders(\"Programs\") is not the all-users Programs", programs !== folderPath.AllUsersPrograms,
              "both are " + show(programs));
        checkEq("SpecialFolders.Item(\"Programs\")",
                function () { return shell.SpecialFolders.Item("Programs"); }, programs);
        checkEq("SpecialFolders(\"pRoGrAmS\") (names are case-insensitive)",
                function () { return shell.SpecialFolders("pRoGrAmS"); }, programs);
    }
    checkIn("Programs", "StartMenu");
    checkIn("Startup", "Programs");
    checkIn("AllUsersPrograms", "AllUsersStartMenu");
    checkIn("AllUsersStartup", "AllUsersPrograms");

    var unknown = attempt(function () { return shell.SpecialFolders("NoSuchFolder"); });
    check("SpecialFolders(\"NoSuchFolder\") is an error", !unknown.ok, "got " + show(unknown.v));
}

// ---- shortcuts ---------------------------------------------------------

// fso's temporary folder: Wine's ExpandEnvironmentStrings gives a string
// with a NUL at its end, which would cut off whatever is appended to it.
var dir = fso.GetSpecialFolder(2).Path + "\\wine-dlls-check";
var appDir = dir + "\\app dir";
var appExe = appDir + "\\app.exe";

// A new shortcut: the getters give what was set; IconLocation without
// ",index" takes the whole text as the path and index 0.
function checkNewShortcut()
{
    var lnk = shell.CreateShortcut(dir + "\\new.lnk");

    checkEq("new shortcut Description",
            function () { lnk.Description = "Tirvanta app"; return lnk.Description; }, "Tirvanta app");
    checkEq("new shortcut Description, non-ASCII",
            function () { lnk.Description = "Caf\u00e9 \u00fc\u4e2d"; return lnk.Description; }, "Caf\u00e9 \u00fc\u4e2d");
    checkEq("new shortcut Description set empty",
            function () { lnk.Description = ""; return lnk.Description; }, "");
    checkEq("new shortcut TargetPath",
            function () { lnk.TargetPath = appExe; return lnk.TargetPath; }, appExe);
    checkEq("new shortcut TargetPath to a missing file",
            function () { lnk.TargetPath = dir + "\\missing\\tool.exe"; return lnk.TargetPath; },
            dir + "\\missing\\tool.exe");

    checkRuns("IconLocation = \"C:\\x\\app.ico\" (no index)",
              function () { lnk.IconLocation = "C:\\x\\app.ico"; });
    checkIcon("IconLocation read back after \"C:\\x\\app.ico\"",
              function () { return lnk.IconLocation; }, "C:\\x\\app.ico", 0);
    checkRuns("IconLocation = path with spaces, no index",
              function () { lnk.IconLocation = "C:\\Program Files\\Tirvanta\\app.ico"; });
    checkIcon("IconLocation read back after a path with spaces",
              function () { return lnk.IconLocation; }, "C:\\Program Files\\Tirvanta\\app.ico", 0);
    checkIcon("IconLocation \"C:\\x\\app.dll,3\"",
              function () { lnk.IconLocation = "C:\\x\\app.dll,3"; return lnk.IconLocation; }, "C:\\x\\app.dll", 3);
    checkIcon("IconLocation \"notepad.exe, 2\"",
              function () { lnk.IconLocation = "notepad.exe, 2"; return lnk.IconLocation; }, "notepad.exe", 2);

    check("CreateShortcut alone writes no file", !fso.FileExists(dir + "\\new.lnk"), "new.lnk exists before Save");
}

// A saved shortcut opened again with CreateShortcut reads back as saved,
// and changing one property of it keeps the others.
function checkSavedShortcut()
{
    var saved = dir + "\\Tirvanta App.lnk";
    var args = "--profile \"Work Profile\" --app=https://example.invalid/";
    var desc = "Tirvanta web app \u00e9";
    var icon = appDir + "\\app.ico";

    var lnk = shell.CreateShortcut(saved);
    checkRuns("set TargetPath", function () { lnk.TargetPath = appExe; });
    checkRuns("set Arguments", function () { lnk.Arguments = args; });
    checkRuns("set Description", function () { lnk.Description = desc; });
    checkRuns("set WorkingDirectory", function () { lnk.WorkingDirectory = appDir; });
    checkRuns("set IconLocation without index", function () { lnk.IconLocation = icon; });
    checkRuns("Save", function () { lnk.Save(); });
    check("saved shortcut file exists", fso.FileExists(saved), show(saved) + " is missing");

    var r = attempt(function () { return shell.CreateShortcut(saved); });
    if (!r.ok)
    {
        fail("CreateShortcut of the saved shortcut", r.err);
        return;
    }
    var back = r.v;
    checkEq("reopened TargetPath", function () { return back.TargetPath; }, appExe);
    checkEq("reopened Arguments", function () { return back.Arguments; }, args);
    checkEq("reopened Description", function () { return back.Description; }, desc);
    checkEq("reopened WorkingDirectory", function () { return back.WorkingDirectory; }, appDir);
    checkIcon("reopened IconLocation (saved without index)", function () { return back.IconLocation; }, icon, 0);

    checkRuns("saving the reopened shortcut with a new Description",
              function () { back.Description = "changed"; back.Save(); });
    r = attempt(function () { return shell.CreateShortcut(saved); });
    if (!r.ok)
    {
        fail("CreateShortcut of the changed shortcut", r.err);
        return;
    }
    var again = r.v;
    checkEq("changed shortcut Description", function () { return again.Description; }, "changed");
    checkEq("changed shortcut keeps TargetPath", function () { return again.TargetPath; }, appExe);
    checkEq("changed shortcut keeps Arguments", function () { return again.Arguments; }, args);
    checkEq("changed shortcut keeps WorkingDirectory", function () { return again.WorkingDirectory; }, appDir);
    checkIcon("changed shortcut keeps IconLocation", function () { return again.IconLocation; }, icon, 0);
}

// A path with no file gives an empty shortcut, also in a missing folder.
function checkMissingShortcut(file)
{
    var what = "CreateShortcut(" + show(file) + ")";
    var r = attempt(function () { return shell.CreateShortcut(file); });
    check(what, r.ok, r.err);
    if (!r.ok)
        return;
    var lnk = r.v;
    checkEq(what + " TargetPath", function () { return lnk.TargetPath; }, "");
    checkEq(what + " Arguments", function () { return lnk.Arguments; }, "");
    checkEq(what + " Description", function () { return lnk.Description; }, "");
    checkEq(what + " WorkingDirectory", function () { return lnk.WorkingDirectory; }, "");
    checkIcon(what + " IconLocation", function () { return lnk.IconLocation; }, "", 0);
    check(what + " writes no file", !fso.FileExists(file), "the file exists");
}

// ---- the ANSI code page --------------------------------------------------

// Folders named in letters that code page 1252 cannot write ("\u674e\u660e",
// two Chinese letters) and in letters that it can ("Ren\u00e9e").
var outside = dir + "\\\u674e\u660e";
var inside = dir + "\\Ren\u00e9e";
var E_INVALIDARG = "error 0x80070057";

// A shortcut keeps its paths in the ANSI code page: a TargetPath that would
// lose a letter is refused, the icon's path and the working directory keep
// '?' for it, and a shortcut whose own path lost one cannot be saved.
function checkAnsiPaths()
{
    checkEq("the prefix's ANSI code page",
            function () { return shell.RegRead("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage\\ACP"); },
            "1252");

    var lnk = shell.CreateShortcut(outside + "\\app.lnk");
    var r = attempt(function () { lnk.TargetPath = outside + "\\app.exe"; });
    check("TargetPath with a letter outside the code page is refused", !r.ok && r.err.indexOf(E_INVALIDARG) == 0,
          r.ok ? "it was taken" : r.err);
    checkIcon("IconLocation with a letter outside the code page",
              function () { lnk.IconLocation = outside + "\\app.ico"; return lnk.IconLocation; },
              dir + "\\??\\app.ico", 0);
    checkEq("WorkingDirectory with a letter outside the code page",
            function () { lnk.WorkingDirectory = outside; return lnk.WorkingDirectory; }, dir + "\\??");
    lnk.Description = "saved in the wrong place";
    r = attempt(function () { lnk.Save(); });
    var message = "(Unable to save shortcut \"" + dir + "\\??\\app.lnk\".)";
    check("Save to a path with a letter outside the code page fails with Windows' message",
          !r.ok && r.err.indexOf(message) > 0, r.ok ? "it was saved" : r.err);
    check("the failed Save writes no file", !fso.FileExists(outside + "\\app.lnk"), "app.lnk exists");

    var same = shell.CreateShortcut(inside + "\\app.lnk");
    checkEq("TargetPath with letters of the code page",
            function () { same.TargetPath = inside + "\\app.exe"; return same.TargetPath; }, inside + "\\app.exe");
    checkIcon("IconLocation with letters of the code page",
              function () { same.IconLocation = inside + "\\app.ico"; return same.IconLocation; },
              inside + "\\app.ico", 0);
    checkEq("WorkingDirectory with letters of the code page",
            function () { same.WorkingDirectory = inside; return same.WorkingDirectory; }, inside);
    checkRuns("Save to a path with letters of the code page", function () { same.Save(); });
    check("the shortcut is saved under its own name", fso.FileExists(inside + "\\app.lnk"), "app.lnk is missing");
}

// ---- short paths ---------------------------------------------------------

// The short 8.3 form of a path in letters outside the code page: ASCII, the
// same folder, and a path the shell object saves a shortcut to and opens it
// from, one that keeps its long name.
function checkShortPaths()
{
    checkEq("Folder.ShortPath of a folder with 8.3 names",
            function () { return fso.GetFolder("C:\\windows\\system32").ShortPath; }, "C:\\windows\\system32");
    var r = attempt(function () { return fso.GetFolder(outside).ShortPath; });
    if (!r.ok)
    {
        fail("Folder.ShortPath of a folder outside the code page", r.err);
        return;
    }
    var short = r.v;
    check("Folder.ShortPath of a folder outside the code page is ASCII 8.3",
          /^[\x21-\x7e]+$/.test(short.substring(dir.length)) && /^\\[^\\.]{1,8}$/.test(short.substring(short.lastIndexOf("\\"))),
          "got " + show(short));
    check("Folder.ShortPath names the same folder", fso.FileExists(short + "\\app.exe"), show(short));
    checkEq("File.ShortPath", function () { return fso.GetFile(outside + "\\app.exe").ShortPath; },
            short + "\\app.exe");

    var lnk = shell.CreateShortcut(short + "\\app.lnk");
    checkRuns("a shortcut through the short path",
              function ()
              {
                  lnk.TargetPath = short + "\\app.exe";
                  lnk.IconLocation = short + "\\app.ico";
                  lnk.WorkingDirectory = short;
                  lnk.Description = "through the short path";
                  lnk.Save();
              });
    check("the shortcut keeps its long name", fso.FileExists(outside + "\\app.lnk"), "app.lnk is missing");
    r = attempt(function () { return shell.CreateShortcut(short + "\\app.lnk"); });
    if (!r.ok)
    {
        fail("CreateShortcut of the shortcut through the short path", r.err);
        return;
    }
    var back = r.v;
    checkEq("reopened through the short path: Description", function () { return back.Description; },
            "through the short path");
    checkEq("reopened through the short path: TargetPath", function () { return back.TargetPath; },
            short + "\\app.exe");
}

section("SpecialFolders", checkSpecialFolders);

if (fso.FolderExists(dir))
    fso.DeleteFolder(dir, true);
fso.CreateFolder(dir);
fso.CreateFolder(appDir);
fso.CreateTextFile(appExe, true).Close();
fso.CreateFolder(outside);
fso.CreateFolder(inside);
fso.CreateTextFile(outside + "\\app.exe", true).Close();

section("new shortcut", checkNewShortcut);
section("saved shortcut", checkSavedShortcut);
section("missing shortcut", function () { checkMissingShortcut(dir + "\\missing.lnk"); });
section("missing shortcut", function () { checkMissingShortcut(dir + "\\no such folder\\missing.lnk"); });
section("ANSI code page", checkAnsiPaths);
section("short paths", checkShortPaths);

fso.DeleteFolder(dir, true);

WScript.Echo("check_wine_dlls: " + passed + " passed, " + failed + " failed");
WScript.Quit(failed ? 1 : 0);
