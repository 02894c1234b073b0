// Filled in by the runtime subsystem.
