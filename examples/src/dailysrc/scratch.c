/* Files directly in a directory named dailysrc are still searched;
   everything in its subdirectories is skipped. */
static int scratch_buffer_size = 16;
