// The dependency of ks_testlib_needs_dep, built where no search finds it.
int ks_testlib_dep_value(void) {
    return 7;
}
