// Test-only stand-in for the ANSI code page of a Windows process (GetACP), which Linux lacks. Code page 0 is
// that code page in Windows PowerShell 5.1 and in PowerShell 7 on Windows; registered in the setup's process,
// this provider makes it the code page of the case, whatever the registry of the case names.
namespace Tirvanta.StandIns
{
    using System.Text;

    public sealed class ProcessCodePage : EncodingProvider
    {
        private readonly int codePage;

        public ProcessCodePage(int codePage)
        {
            this.codePage = codePage;
        }

        // Every other code page stays with the providers registered before, as PowerShell 7 registers its own
        // at start-up.
        public override Encoding GetEncoding(int codepage)
        {
            return codepage == 0 ? Encoding.GetEncoding(this.codePage) : null;
        }

        public override Encoding GetEncoding(string name)
        {
            return null;
        }
    }
}
