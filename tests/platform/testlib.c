// A minimal shared library for the module-loading tests.
int ks_testlib_answer(void) {
    return 42;
}
