/* A shared object the loaded-object test loads by its path. */
int loaded_fixture_present(void) { return 1; }
