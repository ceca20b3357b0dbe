"""Stand-in for `managed_cindrals._static_entry`."""


def assert_static_agent_definition(_definition):
    return None
