"""The machines of the engine tests, each described in one place: the Windows
it runs (its user, language and whether file permissions count, one prefix
each), its shell folders,
where its browsers are and where the setup is started from. Machines of one
Windows share its prefix; each test stages the rest of its machine there.

    field_machines.py cmake    the rigs and the machine tests, for CMake

The cmake listing has one line per rig, "rig|FOLDER|USER|LOCALE|PERMISSIONS"
(PERMISSIONS "count" where file permissions count, empty otherwise), and one
per test, "test|NAME|RIG FOLDER|SCRIPT|MACHINE|SLUG,SLUG".
"""
import sys
from dataclasses import dataclass

SLUGS = ("VimraSardenio", "VimraTobul")


@dataclass(frozen=True)
class Windows:
    """One Windows installation with its one user: a prefix of its own, in the engine's folder `rig`."""
    rig: str
    user: str = "Dewi"
    # The Linux locale that gives Wine's Windows its language and with it the ANSI code page, in which
    # Windows' shell object takes the paths of shortcuts.
    locale: str = "C.UTF-8"
    # Run without the capabilities by which root passes over file permissions: Wine backs the read-only
    # attribute with the write bits, which those let root ignore.
    permissions_count: bool = False


DEWI = Windows("rig")
NUR = Windows("rig-nur", user="Nur Ma'ruf")
RENEE = Windows("rig-renee", user="Renée Nuñez")
LI = Windows("rig-li", user="李明", locale="zh_CN.UTF-8")
# The same user on an Indonesian Windows, whose ANSI code page (1252) cannot write the user's name.
LI_LATIN = Windows("rig-li-latin", user="李明", locale="id_ID.UTF-8")
DEWI_OWN_FILES = Windows("rig-read-only", permissions_count=True)

DESKTOP = "Desktop"
PROGRAMS = r"AppData\Roaming\Microsoft\Windows\Start Menu\Programs"

# Where the user starts the removal from: Windows' list of installed programs; the installed Uninstall.exe
# with "--uninstall" from a prompt standing in the app's own folder, which the launcher then starts in;
# the setup with "--uninstall" from the folder it was downloaded to.
REMOVAL_WAYS = ("list of installed programs", "app folder", "download folder")


@dataclass(frozen=True)
class FieldMachine:
    """A user's machine. Folders are relative to the user's profile."""
    name: str
    windows: Windows = DEWI
    desktop: str = DESKTOP
    programs: str = PROGRAMS
    # (root of the browser search, browser): the stand-in browsers on the machine, the one that the
    # setup must choose first.
    browsers: tuple = (("ProgramFiles", "Edge"),)
    # Where the user starts the setup from, and the name it has there ({slug} stands for the app's).
    download_folder: str = "Downloads"
    download_name: str = "{slug}Setup.exe"
    # A browser marks what it downloads (its Zone.Identifier stream); a setup from a disc or a share has
    # no mark.
    marked_download: bool = True
    removal: str = "list of installed programs"
    # The ANSI code page that the registry names, when it is not the one of the processes: the user changed
    # the system locale (or ticked its UTF-8 option) and Windows has not restarted yet.
    registry_code_page: int = None
    # Whether the file system object gives short 8.3 paths: Wine's own scrrun.dll gives none.
    short_paths: bool = True

    def __post_init__(self):
        if self.removal not in REMOVAL_WAYS:
            raise ValueError(f"{self.name}: no removal from {self.removal!r}")


MACHINES = {machine.name: machine for machine in [
    # Chrome at the first root searched, Edge at the last: Edge still wins.
    FieldMachine("default", browsers=(("LOCALAPPDATA", "Edge"), ("ProgramFiles(x86)", "Chrome"))),
    # User names whose letters reach every path below the profile, the browser's among them.
    FieldMachine("user-blank-apostrophe", NUR, browsers=(("LOCALAPPDATA", "Edge"),)),
    FieldMachine("user-accented", RENEE, browsers=(("LOCALAPPDATA", "Chrome"),)),
    FieldMachine("user-chinese", LI, browsers=(("LOCALAPPDATA", "Edge"),)),
    FieldMachine("user-chinese-on-latin", LI_LATIN, browsers=(("LOCALAPPDATA", "Edge"),)),
    # ... who has just chosen Chinese (code page 936) for programs that are not Unicode, and not restarted.
    FieldMachine("user-chinese-on-latin-before-restart", LI_LATIN, browsers=(("LOCALAPPDATA", "Edge"),),
                 registry_code_page=936),
    # ... on a Windows whose file system object gives no short paths.
    FieldMachine("user-chinese-on-latin-without-short-paths", LI_LATIN, browsers=(("LOCALAPPDATA", "Edge"),),
                 short_paths=False),
    # OneDrive of a company moves the Desktop into its folder.
    FieldMachine("onedrive-desktop", desktop=r"OneDrive - PT Maju & Jaya (Persero)\Desktop"),
    # ... and a company named in letters that the code page (1252) cannot write.
    FieldMachine("onedrive-desktop-outside-code-page", desktop=r"OneDrive - 北京明远科技有限公司\Desktop"),
    FieldMachine("desktop-is-programs", programs=DESKTOP),
    FieldMachine("chrome-per-user", browsers=(("LOCALAPPDATA", "Chrome"),)),
    FieldMachine("edge-x86", browsers=(("ProgramFiles(x86)", "Edge"),)),
    # A browser's name for a second download of the same file, in a folder of awkward letters.
    FieldMachine("odd-download", download_folder=r"Downloads\Unduhan [lama] 100% Ma'ruf & Señor",
                 download_name="{slug}Setup (1).exe"),
    FieldMachine("read-only-setup", DEWI_OWN_FILES, marked_download=False),
    FieldMachine("removal-from-app-folder", removal="app folder"),
    FieldMachine("removal-from-download-folder", removal="download folder"),
]}

# The machine tests: (test name, script, machine, setups). The whole road of a user (install, read
# back, open, remove) runs in install_test.py.
MACHINE_TESTS = [
    *[(f"install-{slug}", "install", "default", (slug,)) for slug in SLUGS],
    *[(f"field-{name}", "install", name, SLUGS)
      for name in ("user-blank-apostrophe", "user-accented", "user-chinese")],
    ("field-user-chinese-on-latin", "install", "user-chinese-on-latin", ("VimraSardenio",)),
    ("field-code-page-before-restart", "code_page", "user-chinese-on-latin-before-restart", ("VimraTobul",)),
    ("field-without-short-paths", "short_path_refusal", "user-chinese-on-latin-without-short-paths",
     ("VimraSardenio",)),
    ("field-onedrive-desktop", "install", "onedrive-desktop", ("VimraTobul",)),
    ("field-onedrive-desktop-outside-code-page", "install", "onedrive-desktop-outside-code-page", ("VimraSardenio",)),
    ("field-desktop-is-programs", "install", "desktop-is-programs", ("VimraSardenio",)),
    ("field-chrome-per-user", "install", "chrome-per-user", ("VimraTobul",)),
    ("field-edge-x86", "install", "edge-x86", ("VimraSardenio",)),
    ("field-odd-download", "install", "odd-download", ("VimraSardenio",)),
    ("field-side-by-side", "side_by_side", "default", SLUGS),
    ("field-cut-off", "cut_off", "default", ("VimraTobul",)),
    ("field-read-only-setup", "read_only", "read-only-setup", ("VimraSardenio",)),
    ("field-removal-from-app-folder", "install", "removal-from-app-folder", SLUGS),
    ("field-removal-from-download-folder", "install", "removal-from-download-folder", ("VimraTobul",)),
    ("field-marked-download", "download_mark", "default", SLUGS),
    ("field-started-twice", "started_twice", "default", ("VimraTobul",)),
]


def cmake_listing():
    rigs = {machine.windows for machine in MACHINES.values()}
    lines = [f"rig|{w.rig}|{w.user}|{w.locale}|{'count' if w.permissions_count else ''}"
             for w in sorted(rigs, key=lambda w: w.rig)]
    lines += [f"test|{name}|{MACHINES[machine].windows.rig}|{script}|{machine}|{','.join(slugs)}"
              for name, script, machine, slugs in MACHINE_TESTS]
    return "\n".join(lines)


if __name__ == "__main__":
    if sys.argv[1:] != ["cmake"]:
        sys.exit(__doc__)
    print(cmake_listing())
