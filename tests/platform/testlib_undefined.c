// A library with a reference that nothing defines: loading it binds every symbol at once and
// fails on this one.
int ks_testlib_nowhere(void);

int ks_testlib_broken(void) {
    return ks_testlib_nowhere();
}
