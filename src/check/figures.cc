// Filled in by the check subsystem.
