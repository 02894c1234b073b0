// Filled in by the selection subsystem.
