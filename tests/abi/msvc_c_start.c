/* The start of a C program of the Microsoft toolchain, which its C runtime's startup object
 * gives and which this build, without the Windows SDK, does not have: the arguments come from
 * the universal C runtime (ucrtbase.dll), main's result is the exit status. */
#include <stdlib.h>

int main(int argc, char** argv);

/* ucrtbase.dll's own entry points for it; the Windows SDK declares them in its startup
 * headers. 1 is _crt_argv_unexpanded_arguments. */
int __cdecl _configure_narrow_argv(int mode);
int* __cdecl __p___argc(void);
char*** __cdecl __p___argv(void);

void mainCRTStartup(void) {
    _configure_narrow_argv(1);
    exit(main(*__p___argc(), *__p___argv()));
}
