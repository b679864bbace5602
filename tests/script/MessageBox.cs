// Test-only stand-in for the Windows Forms message box, which Linux lacks. The names and numbers of
// the enumerations are those of the documented Windows Forms API; every call is handed to Handler,
// which the stand-in layer (StandIns.ps1) sets to record the box and return the scripted answer.
namespace System.Windows.Forms
{
    public enum MessageBoxButtons
    {
        OK = 0, OKCancel = 1, AbortRetryIgnore = 2, YesNoCancel = 3, YesNo = 4, RetryCancel = 5
    }

    public enum MessageBoxIcon
    {
        None = 0, Hand = 16, Stop = 16, Error = 16, Question = 32,
        Exclamation = 48, Warning = 48, Asterisk = 64, Information = 64
    }

    public enum MessageBoxDefaultButton { Button1 = 0, Button2 = 256, Button3 = 512 }

    public enum DialogResult { None = 0, OK = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 }

    public interface IWin32Window
    {
        IntPtr Handle { get; }
    }

    public static class MessageBox
    {
        public static Func<string, string, MessageBoxButtons, MessageBoxIcon, DialogResult> Handler;

        public static DialogResult Show(string text)
        {
            return Call(text, "", MessageBoxButtons.OK, MessageBoxIcon.None);
        }

        public static DialogResult Show(string text, string caption)
        {
            return Call(text, caption, MessageBoxButtons.OK, MessageBoxIcon.None);
        }

        public static DialogResult Show(string text, string caption, MessageBoxButtons buttons)
        {
            return Call(text, caption, buttons, MessageBoxIcon.None);
        }

        public static DialogResult Show(string text, string caption, MessageBoxButtons buttons,
            MessageBoxIcon icon)
        {
            return Call(text, caption, buttons, icon);
        }

        public static DialogResult Show(string text, string caption, MessageBoxButtons buttons,
            MessageBoxIcon icon, MessageBoxDefaultButton defaultButton)
        {
            return Call(text, caption, buttons, icon);
        }

        public static DialogResult Show(IWin32Window owner, string text)
        {
            return Call(text, "", MessageBoxButtons.OK, MessageBoxIcon.None);
        }

        public static DialogResult Show(IWin32Window owner, string text, string caption)
        {
            return Call(text, caption, MessageBoxButtons.OK, MessageBoxIcon.None);
        }

        public static DialogResult Show(IWin32Window owner, string text, string caption, MessageBoxButtons buttons)
        {
            return Call(text, caption, buttons, MessageBoxIcon.None);
        }

        public static DialogResult Show(IWin32Window owner, string text, string caption, MessageBoxButtons buttons,
            MessageBoxIcon icon)
        {
            return Call(text, caption, buttons, icon);
        }

        private static DialogResult Call(string text, string caption, MessageBoxButtons buttons,
            MessageBoxIcon icon)
        {
            if (Handler == null)
            {
                throw new InvalidOperationException("The message box stand-in has no handler.");
            }
            return Handler(text, caption, buttons, icon);
        }
    }
}
