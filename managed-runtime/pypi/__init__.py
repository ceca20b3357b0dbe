"""Stand-in for the managed runtime package `managed_cindrals` (Python flavour)."""

from .runtime import (  # noqa: F401
    MemoryLayer,
    auth,
    channels,
    connection,
    define_cindral,
    define_identity,
    define_mcp,
    define_memory,
    define_sandbox,
    define_schedule,
)
