/* Never searched: it lies below a dailysrc directory. */
static void *stale_buffer;
static void stale_free(void) { stale_buffer = 0; }
