// Filled in by the extraopts subsystem.
