// Filled in by the fsinfo subsystem.
