"""Fetches the tests' packages from NuGet and npm into TOOLS_DIR, each checked against the SHA-512 that
packages.json beside this file keeps for it (tirvanta/packages.py does the work).

    fetch_packages.py TOOLS_DIR GROUP...
"""
import sys

from tirvanta.packages import main

if __name__ == "__main__":
    main(sys.argv)
