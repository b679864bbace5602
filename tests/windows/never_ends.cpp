// Stands in for a helper of the Windows test run that never ends, as any program may hang on a damaged
// Windows: whatever its command line, it waits for ever, showing nothing.
#include <windows.h>

int wmain() {
    Sleep(INFINITE);
    return 0;
}
