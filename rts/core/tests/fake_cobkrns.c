/* Stands in for the single-threaded run time: only its presence in the process matters. */
int cobkrns_present(void) { return 1; }
