"""The machines of the engine tests, each described in one place: the Windows it runs (its user, language and
whether file permissions count, one prefix each), its shell folders, where its browsers are and where the setup
is started from. Machines of one Windows share its prefix; each test stages the rest of its machine there. The
engine's tests name their machine in tests/engine/engine_tests.json.

    python3 -m tirvanta.field_machines json    the Windows and their machines, for the tests' registration
"""
import json
import sys
from dataclasses import dataclass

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

    @property
    def rig_name(self):
        """Its rig's name in the tests' registration (cmake/TirvantaTests.cmake)."""
        return f"engine-{self.rig}"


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

def listing():
    """The Windows and the machine of each, as the tests' registration reads them (JSON): each Windows' rig by
    its name, its folder under the engine's build folder, its user, locale and whether file permissions
    count."""
    windows = sorted({machine.windows for machine in MACHINES.values()}, key=lambda w: w.rig)
    return {"windows": [{"rig": w.rig_name, "folder": w.rig, "user": w.user, "locale": w.locale,
                         "permissionsCount": w.permissions_count} for w in windows],
            "machines": {name: machine.windows.rig_name for name, machine in MACHINES.items()}}


if __name__ == "__main__":
    if sys.argv[1:] != ["json"]:
        sys.exit(__doc__)
    print(json.dumps(listing(), ensure_ascii=False, indent=1))
