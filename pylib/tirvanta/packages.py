"""Fetches the packages that the tests need and Debian does not package into TOOLS_DIR, with no .NET SDK and
no npm on the machine: each a plain HTTPS download from its registry, checked against the SHA-512 that
tools/packages/packages.json keeps for it (whose groups name them), and unpacked as its own client does.
A package already unpacked with the same SHA-512 is left as it is; one whose SHA-512 differs is refused, and
nothing of it is kept.

    tools/packages/fetch_packages.py TOOLS_DIR GROUP...   (tools/install-deps.sh runs it)
"""
import base64
import hashlib
import http.client
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import urllib.error
import urllib.parse
import urllib.request
import zipfile
from pathlib import Path, PurePosixPath

from tirvanta.refusal import Refusal

PACKAGES = Path(__file__).resolve().parents[2] / "tools" / "packages" / "packages.json"
# The registries' package downloads: TIRVANTA_NUGET_SOURCE names another NuGet feed's package base address (v3
# "flat container"), TIRVANTA_NPM_REGISTRY another npm registry; a mirror must still serve the SHA-512 that
# packages.json holds.
NUGET_SOURCE = os.environ.get("TIRVANTA_NUGET_SOURCE", "https://api.nuget.org/v3-flatcontainer").rstrip("/")
NPM_REGISTRY = os.environ.get("TIRVANTA_NPM_REGISTRY", "https://registry.npmjs.org").rstrip("/")
# Generous for one read of a socket; a download has no bound of its own, as a slow line still ends.
READ_TIMEOUT_SECONDS = 60
# What a NuGet package holds for NuGet itself, not for its users.
NUGET_PACKAGING_PARTS = ("_rels/", "package/", "[Content_Types].xml")
RUNTIME_NAME = "Microsoft.NETCore.App"


def describe(package):
    return f"{package['id']} {package['version']}"


def package_folder(tools, package):
    if package["registry"] == "npm":
        return tools / "npm" / "node_modules" / package["id"]
    return tools / "nuget" / package["id"].lower() / package["version"].lower()


def hash_file(folder, package):
    """The file that keeps a package's SHA-512 beside what was unpacked: where NuGet's own restore keeps it."""
    if package["registry"] == "npm":
        return folder / ".package.sha512"
    return folder / f"{package['id'].lower()}.{package['version'].lower()}.nupkg.sha512"


def is_unpacked(tools, package):
    marker = hash_file(package_folder(tools, package), package)
    return marker.is_file() and marker.read_text().strip() == package["sha512"]


def download_url(package):
    if package["registry"] == "npm":
        return f"{NPM_REGISTRY}/{package['id']}/-/{package['id']}-{package['version']}.tgz"
    name = package["id"].lower()
    version = package["version"].lower()
    return f"{NUGET_SOURCE}/{name}/{version}/{name}.{version}.nupkg"


def download(package, out):
    """Writes the package to the open file `out` and gives its SHA-512, base64 as both registries give it."""
    url = download_url(package)
    digest = hashlib.sha512()
    try:
        with urllib.request.urlopen(url, timeout=READ_TIMEOUT_SECONDS) as response:
            while block := response.read(1 << 20):
                digest.update(block)
                out.write(block)
        out.flush()
    except (urllib.error.URLError, http.client.HTTPException, OSError) as error:
        raise Refusal(f"{describe(package)}: {url} could not be downloaded: {error}") from None
    return base64.b64encode(digest.digest()).decode("ascii")


def member_path(name):
    """Where an archive member goes inside the package's folder; NuGet escapes names as in URIs."""
    path = PurePosixPath(urllib.parse.unquote(name))
    if path.is_absolute() or ".." in path.parts or "\\" in name:
        raise Refusal(f"the package holds a member outside its folder: {name!r}")
    return path


def nuget_members(archive_path, package):
    """(path in the folder, readable file) of each file of a NuGet package."""
    with zipfile.ZipFile(archive_path) as archive:
        for member in archive.infolist():
            if member.is_dir() or member.filename.startswith(NUGET_PACKAGING_PARTS):
                continue
            path = member_path(member.filename)
            # NuGet names the manifest after the package in lower case, as it names the folders.
            if len(path.parts) == 1 and path.suffix == ".nuspec":
                path = PurePosixPath(f"{package['id'].lower()}.nuspec")
            with archive.open(member) as source:
                yield path, source


def npm_members(archive_path):
    """(path in the folder, readable file) of each file of an npm package, whose files lie under package/."""
    with tarfile.open(archive_path, "r:gz") as archive:
        for member in archive:
            if not member.isfile():
                continue
            path = member_path(member.name)
            if len(path.parts) < 2:
                raise Refusal(f"the package holds a member outside its package/ folder: {member.name!r}")
            with archive.extractfile(member) as source:
                yield PurePosixPath(*path.parts[1:]), source


def unpack(archive_path, package, folder):
    """Unpacks the package beside `folder` and renames it into place, so that a folder that is there is
    whole; the SHA-512 kept in it makes it count as fetched."""
    folder.parent.mkdir(parents=True, exist_ok=True)
    staging = Path(tempfile.mkdtemp(prefix=f".{folder.name}.", dir=folder.parent))
    members = npm_members(archive_path) if package["registry"] == "npm" else nuget_members(archive_path, package)
    try:
        for path, source in members:
            target = staging / path
            target.parent.mkdir(parents=True, exist_ok=True)
            with open(target, "wb") as out:
                shutil.copyfileobj(source, out)
            # As NuGet unpacks on Linux: programs such as the .NET host must run.
            target.chmod(0o755)
        hash_file(staging, package).write_text(package["sha512"])
        staging.chmod(0o755)
        shutil.rmtree(folder, ignore_errors=True)
        staging.rename(folder)
    except (zipfile.BadZipFile, tarfile.TarError, EOFError) as error:
        shutil.rmtree(staging, ignore_errors=True)
        raise Refusal(f"{describe(package)}: not a package: {error}") from None
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise


def fetch(tools, package):
    if is_unpacked(tools, package):
        return
    print(f"Fetching {describe(package)} from {package['registry']} into {package_folder(tools, package).parent}",
          flush=True)
    downloads = tools / ".downloads"
    downloads.mkdir(parents=True, exist_ok=True)
    with tempfile.NamedTemporaryFile(dir=downloads) as archive:
        sha512 = download(package, archive)
        if sha512 != package["sha512"]:
            raise Refusal(f"{describe(package)}: the download's SHA-512 is {sha512}, not the {package['sha512']} "
                          f"that {PACKAGES.relative_to(PACKAGES.parents[2])} names: refused")
        unpack(archive.name, package, package_folder(tools, package))


def lay_out_pwsh(tools, packages):
    """TOOLS_DIR/pwsh: the .NET runtime pack as a .NET installation (host/fxr and shared/), and `pwsh`,
    which starts PowerShell's own Linux host on it. Laid out beside and renamed into place."""
    powershell, runtime = (next(p for p in packages if p["id"] == name)
                           for name in ("PowerShell", f"{RUNTIME_NAME}.Runtime.linux-x64"))
    layout = json.dumps([f"{p['id']}/{p['version']}/{p['sha512']}" for p in (powershell, runtime)])
    pwsh_dir = tools / "pwsh"
    stamp = pwsh_dir / "layout.json"
    if stamp.is_file() and stamp.read_text() == layout:
        return
    print(f"Laying out PowerShell {powershell['version']} on .NET {runtime['version']} in {pwsh_dir}", flush=True)
    staging = Path(tempfile.mkdtemp(prefix=".pwsh.", dir=tools))
    try:
        packs = package_folder(tools, runtime) / "runtimes" / "linux-x64"
        framework = staging / "dotnet" / "shared" / RUNTIME_NAME / runtime["version"]
        fxr = staging / "dotnet" / "host" / "fxr" / runtime["version"]
        framework.mkdir(parents=True)
        fxr.mkdir(parents=True)
        # The assemblies and the native files of a framework share its folder; hostfxr is the host's.
        for source in [*(packs / "lib").glob("*/*"), *(packs / "native").iterdir()]:
            if source.is_file():
                shutil.copy2(source, fxr if source.name == "libhostfxr.so" else framework)
        apphosts = sorted(package_folder(tools, powershell).glob("tools/*/any/unix/pwsh"))
        if not apphosts:
            raise Refusal(f"{describe(powershell)} holds no tools/*/any/unix/pwsh")
        apphost = os.path.relpath(apphosts[-1], pwsh_dir)
        launcher = staging / "pwsh"
        # Not a shell script: a shell drops the variables whose names it cannot hold, such as
        # ProgramFiles(x86), from what it passes on.
        launcher.write_text(
            "#!/usr/bin/python3\n"
            "# PowerShell's Linux host from its NuGet package, on the .NET runtime in dotnet/ beside this file.\n"
            "import os, sys\n"
            "here = os.path.dirname(os.path.realpath(__file__))\n"
            'os.environ["DOTNET_ROOT"] = os.path.join(here, "dotnet")\n'
            f"apphost = os.path.join(here, {apphost!r})\n"
            "os.execv(apphost, [apphost, *sys.argv[1:]])\n")
        launcher.chmod(0o755)
        (staging / "layout.json").write_text(layout)
        staging.chmod(0o755)
        shutil.rmtree(pwsh_dir, ignore_errors=True)
        staging.rename(pwsh_dir)
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise
    check_pwsh_starts(pwsh_dir / "pwsh")


def check_pwsh_starts(pwsh):
    started = subprocess.run([pwsh, "-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                              "$PSVersionTable.PSVersion.ToString()"], capture_output=True, text=True, timeout=300)
    if started.returncode != 0:
        said = (started.stderr or started.stdout).strip().splitlines()
        raise Refusal(f"{pwsh} does not start: {said[0] if said else f'status {started.returncode}'}")


def main(argv):
    if len(argv) < 3:
        sys.exit(f"usage: {argv[0]} TOOLS_DIR GROUP...")
    tools = Path(argv[1]).resolve()
    groups = argv[2:]
    packages = json.loads(PACKAGES.read_text())["packages"]
    known = {group for package in packages for group in package["for"]}
    try:
        for group in groups:
            if group not in known:
                raise Refusal(f"no group {group!r} in {PACKAGES.name}: {', '.join(sorted(known))}")
        for package in packages:
            if set(package["for"]) & set(groups):
                fetch(tools, package)
        if "pwsh" in groups:
            lay_out_pwsh(tools, packages)
    except Refusal as refusal:
        sys.exit(f"fetch-packages: {refusal}")
