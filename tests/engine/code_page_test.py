"""The ANSI code page of the processes, not the one the registry names: on
a machine whose user has just chosen another system locale and not restarted
Windows, the registry names the new code page while every process keeps the
one it started with. The engine's script host gives that one as code page 0,
as Windows PowerShell does, and the setup's whole road (install, read back,
open, remove) goes through the shell object in it.

    code_page_test.py --machine MACHINE --setups SLUG
"""
import base64

import install_test
from engine_case import main
from tirvanta.wine_rig import POWERSHELL, WAIT_SECONDS

# What the script host's .NET gives as the process's ANSI code page, and as its default encoding.
READ_CODE_PAGES = r"""
$codePages = '{0} {1}' -f [Text.Encoding]::GetEncoding(0).CodePage, [Text.Encoding]::Default.CodePage
[IO.File]::WriteAllText('C:\code-pages.txt', $codePages)
"""


class CodePageBeforeRestartTest(install_test.WholeRoadTest):
    def test_the_script_host_gives_the_processs_code_page_as_code_page_0(self):
        machine = self.machine
        self.assertNotEqual(machine.code_page(), machine.registry_code_page(), "the registry names another code page")
        result = machine.path(r"C:\code-pages.txt")
        result.unlink(missing_ok=True)
        encoded = base64.b64encode(READ_CODE_PAGES.encode("utf-16-le")).decode("ascii")
        status = machine.rig.run(["wine", "start", "/wait", "/min", POWERSHELL, "-NoProfile", "-NonInteractive",
                                  "-EncodedCommand", encoded], seconds=3 * WAIT_SECONDS)
        self.assertEqual(0, status, machine.rig.log_tail())
        code_page, default = map(int, result.read_text(encoding="ascii").split())
        self.assertEqual(machine.code_page(), code_page, "code page 0")
        # PowerShell 7's .NET takes UTF-8 as its default encoding, unlike Windows PowerShell 5.1's.
        self.assertEqual(65001, default, "the default encoding")


if __name__ == "__main__":
    main()
