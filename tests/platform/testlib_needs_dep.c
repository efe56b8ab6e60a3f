// A library that cannot load without ks_testlib_dep.
int ks_testlib_dep_value(void);

int ks_testlib_needs_dep(void) {
    return ks_testlib_dep_value() + 1;
}
