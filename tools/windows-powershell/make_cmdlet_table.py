"""Makes the syntax check's table of Windows PowerShell 5.1's cmdlets (tests/script/WindowsPowerShell51Cmdlets.json)
from cmdlets.json, Microsoft's reference for 5.1 as data; tirvanta/cmdlet_table.py does the work.

    make_cmdlet_table.py CMDLETS_JSON [--out TABLE]
"""
from tirvanta.cmdlet_table import main

if __name__ == "__main__":
    main()
